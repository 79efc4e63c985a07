// Whether a file is the main program of a known game: three stamps read
// near fixed places, the index, then the chain of games sharing the main
// stamp, each checked against its verify record.
#include "engine/database/identify.h"

#include <cstring>

#include "engine/database/stamp_index.h"

const uint8_t blank_stamp[6] = {0, 0, 0, 0, 0, 0};

namespace {

const uint32_t main_stamp_start = 0x300;
const uint32_t verify_stamp_start = 0x800;
const uint32_t second_stamp_start = 0xA000;
const uint32_t stamp_step = 512;
const int stamp_tries = 100;
// Room for every try of one search, 512 apart, and the stamp after the last.
const size_t stamp_window = (stamp_tries + 1) * stamp_step + 64;
// The usual stamp lies at its place: a short window serves it.
const size_t first_window = 4096;

bool all_zero(const uint8_t* b, int n) {
  for (int i = 0; i < n; i++)
    if (b[i]) return false;
  return true;
}

// What the stamps are read from: the first `have` bytes of a file, already
// in memory, and the file itself for what lies beyond them (none for an
// archive's member, whose bytes are all that was kept of it). The length
// is asked of the file only when a stamp lies past those bytes.
struct stamp_source {
  os_file* file;
  const uint8_t* bytes;
  size_t have;
  int64_t length;  // -1 until known
};

int64_t length_of(stamp_source& s) {
  if (s.length < 0 && s.file) s.length = os_file_length(s.file);
  return s.length;
}

int read_stamp_from(stamp_source& s, uint32_t* position, int length, uint8_t* buf) {
  if (length <= 0) return 2;
  // A stamp within the bytes at hand needs no length: the file holds them.
  int64_t file_length = -1;
  // The tries are served from one window read into memory: a short first
  // window for the usual stamp at its place, then room for all the tries
  // left, so that a long run of zero bytes costs two reads, not a hundred.
  uint8_t window[stamp_window];
  int64_t window_start = 0;
  long window_have = 0;
  int windows_read = 0;
  int tries = 0;
  for (;;) {
    tries++;
    int64_t at = static_cast<int64_t>(*position);
    if (file_length < 0 && at + length > static_cast<int64_t>(s.have)) {
      file_length = length_of(s);
      if (file_length < 0) return 3;
      if (file_length < length) return 2;
    }
    if (file_length >= 0) {
      // A start behind the end is pulled back by fifths until the stamp fits.
      uint64_t pos = *position;
      while (static_cast<int64_t>(pos) + length > file_length) pos = pos * 4 / 5;
      *position = static_cast<uint32_t>(pos);
      at = static_cast<int64_t>(pos);
    }
    if (at + length <= static_cast<int64_t>(s.have)) {
      std::memcpy(buf, s.bytes + at, static_cast<size_t>(length));
    } else {
      if (!s.file) return 3;
      if (at < window_start || at + length > window_start + window_have) {
        size_t want = windows_read++ == 0 ? first_window : sizeof window;
        if (want < static_cast<size_t>(length)) want = 0;  // a stamp longer than a window is read alone
        if (static_cast<int64_t>(want) > file_length - at) want = static_cast<size_t>(file_length - at);
        window_start = at;
        window_have = want ? os_pread(s.file, at, window, want) : 0;
        // A window that cannot be read whole may still hold this stamp: the
        // stamp alone is read, as a disk with a bad sector further on allows.
        if (window_have < length) {
          window_have = 0;
          if (os_pread(s.file, at, buf, static_cast<size_t>(length)) != length) return 3;
        }
      }
      if (window_have) std::memcpy(buf, window + (at - window_start), static_cast<size_t>(length));
    }
    *position += stamp_step;
    if (tries > stamp_tries) return 12;
    if (!all_zero(buf, length)) return 0;
  }
}

int identify_from(stamp_source& s, identified_game* found) {
  verify_record* record = &found->record;
  found->number = 0;
  uint8_t main_stamp[stamp_size], verify_stamp[stamp_size], second_stamp[stamp_size];
  uint32_t pos = main_stamp_start;
  if (read_stamp_from(s, &pos, stamp_size, main_stamp) != 0) return match_none;
  const uint8_t* data = static_cast<const uint8_t*>(index_find(the_stamp_index, main_stamp));
  if (!data) return match_unknown;
  uint16_t game = get_le16(data);
  // A file may be a game: its length and kind are asked of the system now,
  // and a length that the first read told wrong (a file system that reads
  // in parts) has the stamps read again.
  if (s.file && s.bytes) {
    int64_t told = s.length;
    s.length = -1;
    if (length_of(s) < 0) return match_none;
    if (told >= 0 && told != s.length) {
      stamp_source again = {s.file, nullptr, 0, s.length};
      s.file = nullptr;
      int r = identify_from(again, found);
      os_close(again.file);
      return r;
    }
  }

  pos = verify_stamp_start;
  if (read_stamp_from(s, &pos, stamp_size, verify_stamp) != 0) return match_none;
  pos = second_stamp_start;
  bool have_second = read_stamp_from(s, &pos, stamp_size, second_stamp) == 0;
  // The length is compared with the record's: a file is asked for it now,
  // and closed before the records are read (a bad one ends the program).
  int64_t length = length_of(s);
  os_close(s.file);
  s.file = nullptr;
  if (length < 0) return match_none;

  // A chain that comes back to a game already tried would never end; a
  // consistent one holds no more games than the database.
  uint32_t steps_left = the_cfg.game_count ? the_cfg.game_count : 1;
  int result = match_none;
  while (game != 0 && steps_left-- > 0) {
    read_verify_record(verify_path.c_str(), game, record);
    result = match_found;
    if (std::memcmp(verify_stamp, record->verify_stamp, stamp_size) != 0) result = match_verify;
    if (have_second && !is_blank_stamp(record->second_stamp) && second_stamp[0] != record->second_stamp[0])
      result = match_second;
    int64_t diff = length - static_cast<int64_t>(record->file_length);
    if (diff > length_slack || diff < -length_slack) result = match_length;
    if (result == match_found) {
      found->number = game;
      break;
    }
    game = record->next_linked;
  }
  return result;
}

}  // namespace

int read_stamp(os_file* f, int64_t file_length, uint32_t* position, int length, uint8_t* buf) {
  stamp_source s = {f, nullptr, 0, file_length};
  if (file_length < length) return 2;
  return read_stamp_from(s, position, length, buf);
}

const size_t identify_head_bytes = verify_stamp_start + first_window;
const size_t identify_reach = second_stamp_start + stamp_tries * stamp_step + 64;

int identify_game(os_dir* dir, const char* name, identified_game* found) {
  int status = 0;
  // A name the walk listed is opened without a look at what it is: the
  // first read tells, and only a file whose stamp is known is asked for
  // its length and kind.
  os_file* f = dir ? os_open_listed(dir, name) : os_open_read(nullptr, name, &status);
  if (!f || status != open_ok) {
    os_close(f);
    return match_none;
  }
  // The usual stamps lie in the file's first bytes: one read brings them,
  // and a short read tells the length of a short file.
  uint8_t head[identify_head_bytes];
  long have = os_pread_once(f, 0, head, sizeof head);
  stamp_source s = {f, head, have > 0 ? static_cast<size_t>(have) : 0,
                    have >= 0 && static_cast<size_t>(have) < sizeof head ? have : -1};
  int result = identify_from(s, found);
  os_close(s.file);
  return result;
}

int identify_bytes(const uint8_t* bytes, size_t have, int64_t length, identified_game* found) {
  stamp_source s = {nullptr, bytes, have < static_cast<uint64_t>(length) ? have : static_cast<size_t>(length), length};
  return identify_from(s, found);
}
