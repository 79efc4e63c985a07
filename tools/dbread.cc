// Loading, checking and decoding a database without trusting it.
#include "tools/dbread.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include "engine/database/records.h"

namespace fs = std::filesystem;

namespace {

// Returns "" or an error. A file that does not exist is no error: `present` stays unset, and
// db_check and db_decode decide what its absence means.
std::string load_file(const fs::path& p, db_file* out) {
  std::error_code ec;
  if (!fs::exists(p, ec)) return "";
  std::ifstream f(p, std::ios::binary);
  if (!f) return "cannot open " + p.u8string();
  std::ostringstream s;
  s << f.rdbuf();
  if (f.bad()) return "cannot read " + p.u8string();
  std::string bytes = s.str();
  // Set for an empty file too, so that "missing" and "zero bytes long" stay apart in the messages.
  out->present = 1;
  out->bytes.assign(bytes.begin(), bytes.end());
  return "";
}

// The database descrambled once, with the counts the files actually hold.
struct plain_db {
  // While this is false `cfg` is all zero, so its counts must not be taken as read from the file.
  bool cfg_ok = false;  // a whole record is there (the marker is checked apart)
  cfg_record cfg = {};
  std::vector<uint8_t> main, verify;
  std::vector<uint8_t> ovl[db_ovl_files];
  // Whole entries in main.ovl and whole records in verify.ovl; a partial one at the end is not
  // counted.
  size_t entries = 0, records = 0;
  unsigned games = 0;  // game numbers that both main.ovl and verify.ovl hold, up to game_count

  // Game numbers start at 1, so game n lies at (n - 1) entries from the start. There is no bounds
  // check: callers keep n between 1 and `games`. The same holds for raw_record and record.
  main_entry entry(unsigned n) const {
    main_entry e;
    unpack_main_entry(main.data() + (n - 1) * main_entry_size, &e);
    return e;
  }
  const char* raw_record(unsigned n) const {
    return reinterpret_cast<const char*>(verify.data() + (n - 1) * verify_record_size);
  }
  verify_record record(unsigned n) const {
    verify_record r;
    unpack_verify(verify.data() + (n - 1) * verify_record_size, &r);
    return r;
  }
  // Where the names of a record lie, if the overlay file holds all of them.
  const uint8_t* names(const verify_record& r) const {
    const ovl_locator& l = r.locator;
    // The number comes from the file, so it is checked before it is used as an index.
    if (l.ovl_number >= db_ovl_files) return nullptr;
    // Added up in 64 bits, so a large offset plus the names cannot wrap round to a small end. An
    // end equal to the file size is allowed.
    uint64_t end = static_cast<uint64_t>(l.name_offset) + static_cast<uint64_t>(l.name_count) * ovl_name_size;
    if (end > ovl[l.ovl_number].size()) return nullptr;
    return ovl[l.ovl_number].data() + l.name_offset;
  }
};

std::vector<uint8_t> descrambled(const db_file& f) {
  // Works on a copy: the image is const and keeps the scrambled bytes, so it can be opened again.
  std::vector<uint8_t> b = f.bytes;
  if (!b.empty()) descramble(b.data(), b.size());
  return b;
}

// Builds what both db_check and db_decode work from. It never fails: missing or short files give
// empty data and low counts.
plain_db open_image(const db_image& image) {
  plain_db d;
  std::vector<uint8_t> cfg = descrambled(image.cfg);
  if (cfg.size() >= static_cast<size_t>(cfg_record_size)) {
    unpack_cfg(cfg.data(), &d.cfg);
    d.cfg_ok = true;
  }
  d.main = descrambled(image.main);
  d.verify = descrambled(image.verify);
  for (int n = 0; n < db_ovl_files; n++) d.ovl[n] = descrambled(image.ovl[n]);
  d.entries = d.main.size() / main_entry_size;
  d.records = d.verify.size() / verify_record_size;
  // Without a usable config the files alone set the count. Otherwise the smallest of the three
  // wins: game_count 10 with 8 entries and 9 records gives 8 games, so no loop up to `games` reads
  // past either file.
  size_t games = d.cfg_ok ? d.cfg.game_count : std::min(d.entries, d.records);
  d.games = static_cast<unsigned>(std::min({games, d.entries, d.records}));
  return d;
}

// A fixed field up to its terminator, or whole when it has none.
std::string field_text(const char* b, size_t size) {
  size_t n = 0;
  while (n < size && b[n]) n++;
  return std::string(b, n);
}

// True if a zero byte lies anywhere in the field. field_text hides this difference, since it
// returns the whole field when there is none.
bool terminated(const char* b, size_t size) { return std::memchr(b, 0, size) != nullptr; }

// Collects the messages of the checks in the order they are found; the caller passes one reporter
// through all of them.
struct reporter {
  std::vector<std::string> lines;
  // Counted from 2 in the attribute because a member function's hidden `this` is argument 1.
  void operator()(const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
  {
    // A longer message is cut to 511 characters, not refused.
    char buf[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    lines.push_back(buf);
  }
};

// Compares the counts in purgatex.cfg with the files themselves. Without a whole config record
// there is nothing to compare, so it stops after one message; the other checks still run.
void check_counts(const db_image& image, const plain_db& d, reporter& say) {
  if (!image.cfg.present) {
    say("purgatex.cfg: missing");
    return;
  }
  if (!d.cfg_ok) {
    say("purgatex.cfg: %zu bytes, the record needs %d", image.cfg.bytes.size(), cfg_record_size);
    return;
  }
  const cfg_record& c = d.cfg;
  if (c.Ovl_verify != ovl_marker) say("purgatex.cfg: marker 0x%04x, not 0x%04x", c.Ovl_verify, ovl_marker);
  if (c.game_count > db_max_games) say("purgatex.cfg: game_count %u is above %d", c.game_count, db_max_games);
  // The order matters: last_ovl has to be in range before it can index the overlays, and the file
  // has to be present before its size means anything.
  if (c.last_ovl >= db_ovl_files) {
    say("purgatex.cfg: last_ovl %u is 70 or more", c.last_ovl);
  } else if (!image.ovl[c.last_ovl].present) {
    say("%s: missing, though last_ovl names it", db_ovl_file(c.last_ovl).c_str());
  } else if (d.ovl[c.last_ovl].size() != static_cast<size_t>(c.names_in_last_ovl) * ovl_name_size) {
    say("purgatex.cfg: names_in_last_ovl %u, but %s holds %zu bytes", c.names_in_last_ovl,
        db_ovl_file(c.last_ovl).c_str(), d.ovl[c.last_ovl].size());
  }
  if (!image.main.present) say("main.ovl: missing");
  else if (d.entries < c.game_count) say("main.ovl: %zu entries, game_count is %u", d.entries, c.game_count);
  if (!image.verify.present) say("verify.ovl: missing");
  else if (d.records < c.game_count) say("verify.ovl: %zu records, game_count is %u", d.records, c.game_count);
}

// Checks each game on its own; the links between games are left to check_chains. Only games up to
// d.games are looked at, which keeps entry and record within the files.
void check_records(const db_image& image, const plain_db& d, reporter& say) {
  if (image.verify.present && d.verify.size() % verify_record_size)
    say("verify.ovl: %zu bytes after the last whole record", d.verify.size() % verify_record_size);
  for (unsigned i = 1; i <= d.games; i++) {
    main_entry e = d.entry(i);
    verify_record r = d.record(i);
    // A deleted game has number 0 in main.ovl. The checks on stamps and on the stored number are
    // skipped for it, the rest are not.
    bool live = e.game_number != 0;
    if (live && e.game_number != i) say("main.ovl entry %u: game number %u", i, e.game_number);
    if (r.Ovl_verify != ovl_marker) say("verify.ovl record %u: marker 0x%04x, not 0x%04x", i, r.Ovl_verify, ovl_marker);
    if (live && std::memcmp(e.main_stamp, r.main_stamp, stamp_size) != 0)
      say("game %u: the main stamps of main.ovl and verify.ovl differ", i);
    if (live && is_blank_stamp(e.main_stamp)) say("game %u: the main stamp is all zero, so it is never found", i);
    if (live && is_blank_stamp(r.verify_stamp)) say("game %u: the verify stamp is all zero, so it is never found", i);
    // The record's reader cuts unterminated texts short, so look at the bytes.
    const char* raw = d.raw_record(i);
    // 20 here and 41 below are where the two texts start in the packed record.
    if (!terminated(raw + 20, sizeof r.description)) say("game %u: the description has no terminator", i);
    for (unsigned char ch : field_text(r.description, sizeof r.description))
      if (ch < 0x20 || ch > 0x7E) {
        say("game %u: the description holds the byte 0x%02x", i, ch);
        // One message for a game is enough, however many such bytes the description holds.
        break;
      }
    std::string exe = field_text(r.exe_name, sizeof r.exe_name);
    if (!terminated(raw + 41, sizeof r.exe_name)) say("game %u: the exe name has no terminator", i);
    else if (!exe.empty() && !is_83_name(exe)) say("game %u: the exe name \"%s\" is not an 8.3 name", i, exe.c_str());

    const ovl_locator& l = r.locator;
    if (l.ovl_number >= db_ovl_files) {
      say("game %u: overlay number %u is 70 or more", i, l.ovl_number);
      // Without a valid overlay number there is no file to look for names in, so the rest of this
      // game is skipped.
      continue;
    }
    // A game without names reads nothing from its overlay, so its number may lie above last_ovl.
    if (d.cfg_ok && d.cfg.last_ovl < db_ovl_files && l.ovl_number > d.cfg.last_ovl && l.name_count)
      say("game %u: overlay number %u is above last_ovl %u", i, l.ovl_number, d.cfg.last_ovl);
    if (l.name_count > db_max_names) say("game %u: %u names, more than %d", i, l.name_count, db_max_names);
    if (l.name_count == 0) continue;
    std::string ovl_name = db_ovl_file(l.ovl_number);
    const char* of = ovl_name.c_str();
    if (!image.ovl[l.ovl_number].present) {
      say("game %u: its names are in %s, which is missing", i, of);
      continue;
    }
    // The overlay number is already known to be in range, so a null here can only mean that the
    // names run past the end.
    const uint8_t* names = d.names(r);
    if (!names) {
      say("game %u: %u names at offset %u run past the end of %s (%zu bytes)", i, l.name_count, l.name_offset, of,
          d.ovl[l.ovl_number].size());
      continue;
    }
    for (unsigned k = 0; k < l.name_count; k++) {
      const char* n = reinterpret_cast<const char*>(names) + k * ovl_name_size;
      std::string name = field_text(n, ovl_name_size);
      // Names are counted from 1 in messages. An unterminated name gets only this message and is
      // not tested as an 8.3 name as well.
      if (!terminated(n, ovl_name_size)) say("game %u: file name %u in %s has no terminator", i, k + 1, of);
      else if (!is_83_name(name)) say("game %u: file name \"%s\" is not an 8.3 name", i, name.c_str());
    }
  }
}

// Looks at the next_linked chains in three passes: links and loops, then where each link leads,
// then which live games can be reached at all. The config's counts are compared last.
void check_chains(const plain_db& d, reporter& say) {
  unsigned n = d.games;
  // One longer than the number of games, so a game number is the index and 0 can mean the end of a
  // chain.
  std::vector<uint16_t> next(n + 1, 0);
  std::vector<bool> live(n + 1, false);
  for (unsigned i = 1; i <= n; i++) {
    live[i] = d.entry(i).game_number != 0;
    unsigned to = d.record(i).next_linked;
    if (to == 0) continue;
    // A link past the records is told apart from one that has a record but lies beyond the games
    // in use. Neither is stored, so the walks below never leave the arrays.
    if (to > d.records) {
      say("game %u: its chain names game %u, which verify.ovl lacks", i, to);
    } else if (to > n) {
      say("game %u: its chain names game %u, beyond game_count", i, to);
    } else {
      next[i] = static_cast<uint16_t>(to);
    }
  }
  // Every record has at most one link, so a loop is found by walking each
  // path once and noticing a game that is still on the path being walked.
  std::vector<uint8_t> state(n + 1, 0);  // 0 new, 1 on the path, 2 done
  for (unsigned s = 1; s <= n; s++) {
    std::vector<unsigned> path;
    unsigned at = s;
    // With links 1 to 2, 2 to 3 and 3 to 2, the walk from 1 puts 1, 2 and 3 on the path and stops
    // at 2, which is still on it: game 3 loops back to game 2.
    while (at && state[at] == 0) {
      state[at] = 1;
      path.push_back(at);
      at = next[at];
    }
    if (at && state[at] == 1) say("game %u: its chain loops back to game %u", path.back(), at);
    // Marked done only after the loop test. Later walks stop at these games without a message, so
    // a loop is reported once.
    for (unsigned p : path) state[p] = 2;
  }
  for (unsigned i = 1; i <= n; i++) {
    unsigned to = next[i];
    if (!to) continue;
    if (!live[to]) say("game %u: its chain leads to deleted game %u", i, to);
    else if (std::memcmp(d.entry(i).main_stamp, d.entry(to).main_stamp, stamp_size) != 0)
      say("game %u: its chain leads to game %u, whose main stamp differs", i, to);
  }

  // Which games identification reaches: the stamp index keeps, for each
  // main stamp, the live game with the highest number; the rest only
  // through its chain.
  std::map<std::vector<uint8_t>, unsigned> head;
  unsigned duplicates = 0, deleted = 0;
  // Goes down from the highest number, so the first game seen with a stamp becomes its head. If
  // live games 2, 5 and 7 share a stamp, 7 is the head and `duplicates` grows by 2.
  for (unsigned i = n; i >= 1; i--) {
    if (!live[i]) {
      deleted++;
      continue;
    }
    main_entry e = d.entry(i);
    std::vector<uint8_t> key(e.main_stamp, e.main_stamp + stamp_size);
    if (head.count(key)) duplicates++;
    else head[key] = i;
  }
  std::vector<bool> reached(n + 1, false);
  for (const auto& h : head) {
    unsigned at = h.second;
    // Stopping at a game already reached also ends the walk when the chain loops.
    while (at && !reached[at]) {
      reached[at] = true;
      at = next[at];
    }
  }
  for (unsigned i = 1; i <= n; i++) {
    if (!live[i] || reached[i]) continue;
    main_entry e = d.entry(i);
    // The lookup always finds an entry, since the pass above stored a head for the stamp of each
    // live game.
    unsigned top = head[std::vector<uint8_t>(e.main_stamp, e.main_stamp + stamp_size)];
    say("game %u: never reached, no chain from game %u leads to it", i, top);
  }

  // The totals are only comparable when the passes above covered every game the config counts;
  // with a shorter file they would be too low.
  if (!d.cfg_ok || d.cfg.game_count != n) return;
  if (d.cfg.deleted_count != deleted)
    say("purgatex.cfg: deleted_count %u, but main.ovl holds %u deleted numbers", d.cfg.deleted_count, deleted);
  if (d.cfg.duplicate_count != duplicates)
    say("purgatex.cfg: duplicate_count %u, but main.ovl holds %u", d.cfg.duplicate_count, duplicates);
  // The index is sized from these counts; too small an index drops stamps.
  uint16_t capacity = static_cast<uint16_t>(d.cfg.game_count - d.cfg.deleted_count - d.cfg.duplicate_count + 5);
  // With 10 games, 1 deleted and 2 duplicates the index has room for 10 - 1 - 2 + 5 = 12 stamps. A
  // duplicate_count of 9 would leave room for 5, too few for the 7 different stamps.
  if (capacity < head.size())
    say("purgatex.cfg: the counts size the stamp index for %u stamps, main.ovl holds %zu", capacity, head.size());
}

}  // namespace

// Reads the bytes only, without descrambling or judging them. An error means a directory or file
// that could not be read, not a missing file.
std::string db_load_image(const std::string& dir, db_image* out) {
  *out = db_image();
  fs::path d = fs::u8path(dir);
  std::error_code ec;
  if (!fs::is_directory(d, ec)) return dir + " is not a directory";
  // Must stay in the order of db_main_files, since both are indexed by the same i.
  db_file* files[] = {&out->cfg, &out->main, &out->verify};
  for (int i = 0; i < 3; i++) {
    std::string err = load_file(d / db_main_files[i], files[i]);
    if (!err.empty()) return err;
  }
  // Every possible overlay number is tried, so gaps between the files are no problem; those not
  // found stay absent in the image.
  for (int n = 0; n < db_ovl_files; n++) {
    std::string err = load_file(d / db_ovl_file(n), &out->ovl[n]);
    if (!err.empty()) return err;
  }
  return "";
}

// Runs all the checks even when an early one has complaints, and returns their messages; an empty
// list means nothing was found.
std::vector<std::string> db_check(const db_image& image) {
  plain_db d = open_image(image);
  reporter say;
  check_counts(image, d, say);
  check_records(image, d, say);
  check_chains(d, say);
  return say.lines;
}

// Turns the image back into a game list. Only an unusable config is an error; other damage is read
// as far as it goes, and db_check is what reports it.
std::string db_decode(const db_image& image, db_list* out) {
  out->clear();
  plain_db d = open_image(image);
  if (!d.cfg_ok) return image.cfg.present ? "purgatex.cfg: too short" : "purgatex.cfg: missing";

  // Replays the packing of the names: a game whose names sit where the
  // automatic packing would put them needs no overlay number in the list.
  uint32_t count[db_ovl_files] = {};
  // The overlay that automatic packing is filling now. count[] holds how many names the games so
  // far have put in each overlay.
  int cur = 0;
  for (unsigned i = 1; i <= d.games; i++) {
    main_entry e = d.entry(i);
    verify_record r = d.record(i);
    db_game g;
    g.number = static_cast<uint16_t>(i);
    // Deleted games stay in the list with their number and whatever their record still holds.
    g.deleted = e.game_number == 0;
    g.description = field_text(r.description, sizeof r.description);
    g.exe_name = field_text(r.exe_name, sizeof r.exe_name);
    g.file_length = r.file_length;
    // Only the main stamp and the deleted mark come from main.ovl; the other fields come from
    // verify.ovl.
    std::memcpy(g.main_stamp, e.main_stamp, stamp_size);
    std::memcpy(g.verify_stamp, r.verify_stamp, stamp_size);
    std::memcpy(g.second_stamp, r.second_stamp, stamp_size);
    // Null when the names do not lie wholly within their overlay; the game then gets an empty file
    // list.
    const uint8_t* names = d.names(r);
    if (names)
      for (unsigned k = 0; k < r.locator.name_count; k++)
        g.files.push_back(field_text(reinterpret_cast<const char*>(names) + k * ovl_name_size, ovl_name_size));

    uint32_t n = static_cast<uint32_t>(g.files.size());
    // Moves on to the first overlay, from `cur` up, where these names still fit under
    // db_max_names. It may end at db_ovl_files, which the next test rules out.
    int f = cur;
    while (f < db_ovl_files && count[f] + n > static_cast<uint32_t>(db_max_names)) f++;
    const ovl_locator& l = r.locator;
    // Both number and offset have to match. With 10 names already counted in overlay 0, the next
    // game is automatic only if its names start at 10 * ovl_name_size there.
    if (f < db_ovl_files && l.ovl_number == f && l.name_offset == count[f] * static_cast<uint32_t>(ovl_name_size)) {
      // Only an automatic placement moves `cur`; a game with its own overlay number leaves it
      // where it was.
      cur = f;
    } else {
      // A number out of range becomes -1, so the list names no overlay and nothing is counted for
      // it.
      f = l.ovl_number < db_ovl_files ? l.ovl_number : -1;
      g.ovl = f;
    }
    // Names in a chosen overlay count as well, since they take up room that later automatic games
    // have to be placed after.
    if (f >= 0) count[f] += n;
    out->push_back(g);
  }
  return "";
}
