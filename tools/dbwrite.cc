// Compiling a game list into the data files, and fake game programs.
#include "tools/dbwrite.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <system_error>

#include "base/text.h"
#include "engine/database/records.h"

namespace fs = std::filesystem;

namespace {

// Where the three stamps are meant to start in a program. fake_program passes them through
// first_stamp_position, which moves them back in short files; they have to agree with
// identification, or a fake carries its stamps where nothing reads them.
const int start_main = 0x300, start_verify = 0x800, start_second = 0xA000;

// Each byte is scrambled without regard to its position, so a file can be built by appending
// records of any size. The order of the calls is the layout of the file.
void scramble_into(db_file* f, const uint8_t* plain, size_t n) {
  for (size_t i = 0; i < n; i++) f->bytes.push_back(scramble_byte(plain[i]));
}

// A name that stays inside the directory it is made in.
bool plain_name(const std::string& n) {
  return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos &&
         n.find('\\') == std::string::npos;
}

// The names' places: overlay file and first entry, in game-number order.
// No file holds more than db_max_names names, so that each one stays within
// one 64 KiB read; automatic games fill the current file and then go on to
// the next.
struct name_place {
  int ovl = 0;
  uint32_t first = 0;  // entry index in that file
};

// Returns the first fault found. db_encode runs this on the whole list before it packs anything,
// and its fixed-size copies rely on the length limits checked here.
std::string check_fields(const db_game& g) {
  std::string who = db_game_name(g) + ": ";
  if (g.description.size() > static_cast<size_t>(db_max_description))
    return who + "description: " + std::to_string(g.description.size()) + " characters, at most " +
           std::to_string(db_max_description) + " fit";
  // The unsigned type makes a byte such as 0xE9 print as 0xE9 and not as a sign-extended number.
  for (unsigned char c : g.description)
    if (c < 0x20 || c > 0x7E) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", c);
      return who + "description: character " + hex + " is not printable ASCII";
    }
  if (!g.exe_name.empty() && !is_83_name(g.exe_name)) return who + "exe: \"" + g.exe_name + "\" is not an 8.3 name";
  if (g.file_length > 0xFFFFFFFFull)
    return who + "length: " + std::to_string(g.file_length) + " does not fit in 32 bits";
  if (g.files.size() > static_cast<size_t>(db_max_names))
    return who + "files: " + std::to_string(g.files.size()) + " names, at most " + std::to_string(db_max_names) +
           " fit";
  for (const std::string& n : g.files)
    if (!is_83_name(n)) return who + "files: \"" + n + "\" is not an 8.3 name";
  // -1 is let through because it asks for automatic packing.
  if (g.ovl < -1 || g.ovl >= db_ovl_files)
    return who + "overlay: " + std::to_string(g.ovl) + " is not 0 to " + std::to_string(db_ovl_files - 1);
  // A deleted game may lack stamps and a program name, since its number is merely kept free.
  if (!g.deleted) {
    // Identification skips all-zero bytes, so these stamps could never be read.
    if (is_blank_stamp(g.main_stamp)) return who + "main_stamp: missing or all zero";
    if (is_blank_stamp(g.verify_stamp)) return who + "verify_stamp: missing or all zero";
    if (g.exe_name.empty()) return who + "exe: missing";
  }
  return "";
}

}  // namespace

// db_write_image pairs these by index with the image's files and moves them in reverse, so the
// first entry is the one that arrives last.
const char* const db_main_files[3] = {"purgatex.cfg", "main.ovl", "verify.ovl"};

std::string db_ovl_file(int n) { return "files" + std::to_string(n) + ".ovl"; }

// Bytes from 0x80 up pass through unchanged, which keeps UTF-8 text readable. A backslash is not
// escaped, so the result is for display and cannot be turned back.
std::string db_shown(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02X", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string db_game_name(const db_game& game) {
  std::string who = game.number ? "game " + std::to_string(game.number) : std::string("unnumbered game");
  // Bytes that would cut a message short or upset a terminal are shown as escapes.
  return who + " \"" + db_shown(game.description) + "\"";
}

// The name is split at its first dot. A second dot lands in the extension and fails the character
// test, as in A.B.C, and a trailing dot fails because the extension is empty. The longest accepted
// name has 8 + 1 + 3 = 12 characters.
int is_83_name(const std::string& name) {
  static const char extra[] = "!#$%&'()-@^_`{}~";
  size_t dot = name.find('.');
  std::string base = name.substr(0, dot);
  std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8) return 0;
  if (dot != std::string::npos && (ext.empty() || ext.size() > 3)) return 0;
  for (const std::string* part : {&base, &ext})
    for (char c : *part) {
      // strchr also finds the terminator of its string, so a NUL inside the name has to be ruled
      // out first.
      bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                (c != 0 && std::strchr(extra, c) != nullptr);
      if (!ok) return 0;
    }
  return 1;
}

// The first pass checks the given numbers and finds the highest; the second hands out new ones
// from there, without filling gaps. Numbers 2, 0, 7, 0 become 2, 8, 7, 9. An error in the second
// pass can leave earlier games already numbered.
std::string db_number_games(db_list* list) {
  std::vector<int> used(db_max_games + 1, 0);
  unsigned top = 0;
  for (const db_game& g : *list) {
    if (g.number == 0) continue;
    if (g.number > db_max_games)
      return db_game_name(g) + ": number: " + std::to_string(g.number) + " is above " + std::to_string(db_max_games);
    if (used[g.number]) return db_game_name(g) + ": number: " + std::to_string(g.number) + " is given twice";
    used[g.number] = 1;
    top = std::max(top, static_cast<unsigned>(g.number));
  }
  for (db_game& g : *list) {
    if (g.number != 0) continue;
    // Tested before top is raised, so 8191 can still be given out but 8192 cannot.
    if (top >= static_cast<unsigned>(db_max_games))
      return db_game_name(g) + ": number: no number is left below " + std::to_string(db_max_games + 1);
    g.number = static_cast<uint16_t>(++top);
  }
  return "";
}

// Works in the order numbering, checking, chaining, placing and writing. Each error return comes
// before the first byte is stored, so a failed call leaves an empty image. The list is taken by
// value because numbering changes it.
std::string db_encode(db_list list, db_image* out) {
  *out = db_image();
  // Numbering comes first because the messages, the slots and the chains all use the final
  // numbers.
  std::string err = db_number_games(&list);
  if (!err.empty()) return err;
  for (const db_game& g : list) {
    err = check_fields(g);
    if (!err.empty()) return err;
  }

  unsigned game_count = 0;
  for (const db_game& g : list) game_count = std::max(game_count, static_cast<unsigned>(g.number));
  // Slot i holds the game numbered i; a number nobody has is a deleted game
  // with nothing else to it.
  db_game gap;
  gap.deleted = 1;
  // The slots point into list and at gap, so list must not grow or be reordered from here on. Slot
  // 0 is unused.
  std::vector<const db_game*> slot(game_count + 1, &gap);
  for (const db_game& g : list) slot[g.number] = &g;

  // Live games sharing a main stamp are chained from the highest number
  // down: the stamp index keeps the highest one, the rest hang off it.
  std::vector<uint16_t> next(game_count + 1, 0);
  std::map<std::vector<uint8_t>, unsigned> last_of_stamp;  // lowest number so far
  unsigned deleted_count = 0, duplicate_count = 0;
  // Suppose live games 2, 5 and 9 share a stamp. 9 enters the map first, then 5 sets next[9] = 5
  // and 2 sets next[5] = 2, while next[2] stays 0 and ends the chain. duplicate_count is then 2,
  // one for each game besides the highest.
  for (unsigned i = game_count; i >= 1; i--) {
    const db_game* g = slot[i];
    // A deleted game is counted but never linked, so no chain can lead to it.
    if (g->deleted) {
      deleted_count++;
      continue;
    }
    std::vector<uint8_t> key(g->main_stamp, g->main_stamp + stamp_size);
    auto it = last_of_stamp.find(key);
    if (it != last_of_stamp.end()) {
      next[it->second] = static_cast<uint16_t>(i);
      it->second = i;
      duplicate_count++;
    } else {
      last_of_stamp[key] = i;
    }
  }

  std::vector<name_place> place(game_count + 1);
  uint32_t count[db_ovl_files] = {};
  // cur only moves forward, so automatic games do not return to room left behind. With 5000 names
  // in files0.ovl, a game with 100 goes to files1.ovl, and so does a later one with 10, although
  // 41 places were free.
  int cur = 0, last_ovl = 0;
  for (unsigned i = 1; i <= game_count; i++) {
    const db_game* g = slot[i];
    uint32_t n = static_cast<uint32_t>(g->files.size());
    int f = g->ovl;
    if (f < 0) {
      while (cur < db_ovl_files && count[cur] + n > static_cast<uint32_t>(db_max_names)) cur++;
      if (cur >= db_ovl_files)
        return db_game_name(*g) + ": files: the " + std::to_string(db_ovl_files) + " overlay files are full";
      f = cur;
    } else if (count[f] + n > static_cast<uint32_t>(db_max_names)) {
      return db_game_name(*g) + ": overlay: files" + std::to_string(f) + ".ovl would hold more than " +
             std::to_string(db_max_names) + " names";
    }
    place[i].ovl = f;
    // The count before this game's names are added is the index of its first name.
    place[i].first = count[f];
    count[f] += n;
    // Games without names count here too, so an explicit overlay number raises last_ovl even when
    // nothing is stored in that file.
    last_ovl = std::max(last_ovl, f);
  }

  cfg_record cfg = {};
  cfg.game_count = static_cast<uint16_t>(game_count);
  cfg.last_ovl = static_cast<uint16_t>(last_ovl);
  cfg.names_in_last_ovl = static_cast<uint16_t>(count[last_ovl]);
  cfg.duplicate_count = static_cast<uint16_t>(duplicate_count);
  cfg.deleted_count = static_cast<uint16_t>(deleted_count);
  cfg.Ovl_verify = ovl_marker;
  // One buffer serves all three kinds of record, so it has the size of the verify record, which
  // must stay the largest.
  uint8_t buf[verify_record_size];
  pack_cfg(cfg, buf);
  out->cfg.present = 1;
  scramble_into(&out->cfg, buf, cfg_record_size);

  out->main.present = 1;
  out->verify.present = 1;
  // Overlay files up to the last are present even when they hold no names, which leaves no holes
  // in the numbering.
  for (int f = 0; f <= last_ovl; f++) out->ovl[f].present = 1;
  // Records carry no index of their own in verify.ovl, so game i must be the i-th record. Names
  // must also be appended in the order in which the placing loop counted them, or the offsets
  // would point at other games' names.
  for (unsigned i = 1; i <= game_count; i++) {
    const db_game& r = *slot[i];

    main_entry entry = {};
    std::memcpy(entry.main_stamp, r.main_stamp, stamp_size);
    entry.game_number = r.deleted ? 0 : static_cast<uint16_t>(i);
    pack_main_entry(entry, buf);
    scramble_into(&out->main, buf, main_entry_size);

    // Starting from zeros supplies the terminators and the padding behind the short texts copied
    // below.
    verify_record v = {};
    std::memcpy(v.main_stamp, r.main_stamp, stamp_size);
    std::memcpy(v.verify_stamp, r.verify_stamp, stamp_size);
    std::memcpy(v.second_stamp, r.second_stamp, stamp_size);
    // The fields were checked to fit with their terminators.
    std::memcpy(v.description, r.description.data(), r.description.size());
    std::memcpy(v.exe_name, r.exe_name.data(), r.exe_name.size());
    v.file_length = static_cast<uint32_t>(r.file_length);
    v.locator.name_count = static_cast<uint16_t>(r.files.size());
    v.locator.ovl_number = static_cast<uint8_t>(place[i].ovl);
    // The locator wants bytes, not entries: with 13-byte names, first = 10 gives 130. The limit of
    // 5041 names keeps a whole file at 65533 bytes.
    v.locator.name_offset = place[i].first * static_cast<uint32_t>(ovl_name_size);
    v.next_linked = next[i];
    v.Ovl_verify = ovl_marker;
    pack_verify(v, buf);
    scramble_into(&out->verify, buf, verify_record_size);

    for (const std::string& n : r.files) {
      // Zero filling ends and pads the name, which is at most 12 characters long after
      // check_fields.
      uint8_t entry[ovl_name_size] = {};
      std::memcpy(entry, n.data(), n.size());
      scramble_into(&out->ovl[place[i].ovl], entry, ovl_name_size);
    }
  }
  return "";
}

namespace {

// Replaces whatever the file held.
std::string write_whole(const fs::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  if (!f) return "cannot create " + p.u8string();
  // An empty vector may have a null data pointer, so there is no write for it and the file is
  // simply left empty.
  if (!bytes.empty()) f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffered bytes, so the stream is tested afterwards; a full disk may show
  // up only here.
  f.close();
  if (!f) return "cannot write " + p.u8string();
  return "";
}

// A new, empty directory beside `target`, named after it.
std::string make_temp_beside(const fs::path& target, fs::path* out) {
  fs::path parent = target.parent_path();
  std::error_code ec;
  // An error here needs no test of its own, because creating the temporary directory below then
  // fails and sets ec again.
  if (!parent.empty()) fs::create_directories(parent, ec);
  std::random_device rd;
  for (int tries = 0; tries < 100; tries++) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(rd()));
    fs::path p = parent / fs::u8path("." + target.filename().u8string() + ".tmp" + tag);
    // A false result without an error means the directory already exists, so another random tag is
    // tried. Other errors would come back on each try and end the loop.
    if (fs::create_directory(p, ec)) {
      *out = p;
      return "";
    }
    if (ec && ec != std::errc::file_exists) break;
  }
  return "cannot make a temporary directory beside " + target.u8string() + (ec ? ": " + ec.message() : "");
}

}  // namespace

std::string db_write_image(const db_image& image, const std::string& dir) {
  std::error_code ec;
  fs::path target = fs::absolute(fs::u8path(dir), ec).lexically_normal();
  if (ec) return "cannot use " + dir + ": " + ec.message();
  // A path with a trailing slash has an empty last part. For /data/games/ the parent path is
  // /data/games, and without this step the temporary directory would be made inside the target
  // instead of beside it.
  if (!target.has_filename()) target = target.parent_path();
  if (fs::exists(target, ec) && !fs::is_directory(target, ec)) return dir + " is not a directory";

  fs::path tmp;
  std::string err = make_temp_beside(target, &tmp);
  if (!err.empty()) return err;

  std::vector<std::string> names;
  const db_file* files[3] = {&image.cfg, &image.main, &image.verify};
  for (int i = 0; i < 3 && err.empty(); i++) {
    if (!files[i]->present) continue;
    names.push_back(db_main_files[i]);
    err = write_whole(tmp / db_main_files[i], files[i]->bytes);
  }
  int last_ovl = -1;
  for (int n = 0; n < db_ovl_files && err.empty(); n++) {
    if (!image.ovl[n].present) continue;
    names.push_back(db_ovl_file(n));
    err = write_whole(tmp / db_ovl_file(n), image.ovl[n].bytes);
    // Stays -1 when the image has no overlay files, in which case the clean-up at the end starts
    // with files0.ovl.
    last_ovl = n;
  }
  if (!err.empty()) {
    fs::remove_all(tmp, ec);
    return err;
  }

  // With no directory in the way, the complete temporary directory becomes the target in a single
  // rename. If that fails, the target is made and the files are moved one by one as for an
  // existing directory.
  if (!fs::exists(target, ec)) {
    fs::rename(tmp, target, ec);
    if (!ec) return "";
    fs::create_directories(target, ec);
    if (ec) {
      err = "cannot make " + dir + ": " + ec.message();
      fs::remove_all(tmp, ec);
      return err;
    }
  }
  // The overlay files first and purgatex.cfg last, so that a reader that
  // comes in between sees the counts of the old or of the new database.
  std::reverse(names.begin(), names.end());
  for (const std::string& n : names) {
    fs::rename(tmp / n, target / n, ec);
    if (ec) {
      err = "cannot move " + n + " into " + dir + ": " + ec.message();
      break;
    }
  }
  // Old overlay files go only after each new file has arrived, because until then the old
  // purgatex.cfg may still count on them. If the new database ends at files2.ovl, files3.ovl and
  // up are removed; those that do not exist cause no error.
  if (err.empty()) {
    for (int n = last_ovl + 1; n < db_ovl_files; n++) fs::remove(target / db_ovl_file(n), ec);
  }
  std::error_code ec2;
  fs::remove_all(tmp, ec2);
  return err;
}

std::string db_build(const db_list& list, const std::string& dir) {
  db_image image;
  std::string err = db_encode(list, &image);
  if (!err.empty()) return err;
  return db_write_image(image, dir);
}

// For start 0x800 and length 1000, p goes 2048, 1638, 1310, 1048, 838 and stops, since 838 + 6
// fits. Below 6 bytes nothing fits and the result is 0, so callers have to refuse such lengths
// themselves.
int64_t first_stamp_position(uint32_t start, uint64_t length) {
  uint64_t p = start;
  while (p + stamp_size > length && p > 0) p = p * 4 / 5;
  return static_cast<int64_t>(p);
}

std::string fake_program(const db_game& game, const std::string& path) {
  std::string who = db_game_name(game) + ": ";
  if (game.file_length < static_cast<uint64_t>(stamp_size))
    return who + "length: " + std::to_string(game.file_length) + " is too short to carry a stamp";
  if (game.file_length > 0xFFFFFFFFull) return who + "length: does not fit in 32 bits";
  struct piece {
    int64_t at;
    const uint8_t* bytes;
    const char* field;
  };
  std::vector<piece> pieces = {{first_stamp_position(start_main, game.file_length), game.main_stamp, "main_stamp"},
                               {first_stamp_position(start_verify, game.file_length), game.verify_stamp, "verify_stamp"}};
  if (!is_blank_stamp(game.second_stamp))
    pieces.push_back({first_stamp_position(start_second, game.file_length), game.second_stamp, "second_stamp"});
  // Two stamps overlap when each starts before the other ends; touching ones are fine. In a file
  // of 6 bytes the main and verify stamps are both pulled back to 0, and the second written would
  // destroy the first.
  for (size_t i = 0; i < pieces.size(); i++)
    for (size_t j = i + 1; j < pieces.size(); j++)
      if (pieces[i].at < pieces[j].at + stamp_size && pieces[j].at < pieces[i].at + stamp_size)
        return who + "length: " + std::to_string(game.file_length) + " puts " + pieces[i].field + " and " +
               pieces[j].field + " on the same bytes";

  fs::path p = fs::u8path(path);
  // Emptying the file first drops any earlier contents, so that growing it to the wanted length
  // yields zeros throughout.
  std::string err = write_whole(p, {});
  if (!err.empty()) return err;
  std::error_code ec;
  fs::resize_file(p, game.file_length, ec);
  if (ec) return "cannot set the length of " + path + ": " + ec.message();
  // Opening for both reading and writing keeps the length just set; opening for writing alone
  // would cut the file back to nothing.
  std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
  if (!f) return "cannot open " + path;
  int bad = 0;
  for (const piece& pc : pieces) {
    f.seekp(static_cast<std::streamoff>(pc.at));
    f.write(reinterpret_cast<const char*>(pc.bytes), stamp_size);
    if (!f) bad = 1;
  }
  f.close();
  if (!f) bad = 1;
  if (bad) return "cannot write " + path;
  return "";
}

std::string fake_game_dir(const db_game& game, const std::string& dir) {
  if (game.deleted) return db_game_name(game) + ": deleted games have no programs";
  // The game need not have passed check_fields, so the names are tested here, before anything is
  // made on disk. An empty exe_name is refused as well.
  if (!plain_name(game.exe_name)) return db_game_name(game) + ": exe: \"" + game.exe_name + "\" is no file name";
  for (const std::string& n : game.files)
    if (!plain_name(n)) return db_game_name(game) + ": files: \"" + n + "\" is no file name";
  std::error_code ec;
  fs::path d = fs::u8path(dir);
  fs::create_directories(d, ec);
  if (ec) return "cannot make " + dir + ": " + ec.message();
  std::string err = fake_program(game, (d / fs::u8path(game.exe_name)).u8string());
  if (!err.empty()) return err;
  for (const std::string& n : game.files) {
    // Writing a text file under this name would overwrite the program made above and lose its
    // stamps.
    if (same_ascii_text(n.c_str(), game.exe_name.c_str())) continue;  // the main program
    std::string text = n + " of " + game.description + "\n";
    err = write_whole(d / fs::u8path(n), std::vector<uint8_t>(text.begin(), text.end()));
    if (!err.empty()) return err;
  }
  return "";
}
