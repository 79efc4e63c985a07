// purgadb: build, dump, check, learn, identify and fake.
#include "tools/purgadb_commands.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/text.h"
#include "engine/database/datafile.h"
#include "engine/database/identify.h"
#include "engine/database/stamp_index.h"
#include "engine/run/run_state.h"
#include "platform/os.h"
#include "tools/dbjson.h"
#include "tools/dbread.h"
#include "tools/dbwrite.h"
#include "tools/help_content.h"

namespace fs = std::filesystem;

namespace {

const char usage_text[] =
    "usage: purgadb build SOURCE DIR      compile a game list into a database\n"
    "       purgadb dump DIR              print a database as a game list\n"
    "       purgadb check DIR             list every inconsistency of a database\n"
    "       purgadb learn SOURCE PROGRAM --description TEXT [--force]\n"
    "                                     add an installed game's program to a list\n"
    "       purgadb identify FILE...      identify files with the database beside\n"
    "                                     purgadb (or in $PURGATEX)\n"
    "       purgadb fake SOURCE DIR       make a directory of fake programs per game\n";

// The two streams a command writes to, passed along so that the tests can capture them. fail()
// returns 1, the exit code for a refusal, so a command can end with "return o.fail(err)". Text
// goes through db_shown first, which keeps a control byte in a name from cutting the message
// short.
struct io {
  std::FILE* out;
  std::FILE* err;
  int fail(const std::string& text) const {
    std::fprintf(err, "purgadb: %s\n", db_shown(text).c_str());
    return 1;
  }
};

int usage(const io& o) {
  std::fputs(usage_text, o.err);
  return 2;
}

int cmd_build(const io& o, const std::string& source, const std::string& dir) {
  db_list list;
  std::string err = db_load_source(source, &list);
  if (err.empty()) err = db_build(list, dir);
  if (!err.empty()) return o.fail(err);
  db_image image;
  db_load_image(dir, &image);
  db_list back;
  db_decode(image, &back);
  // The games list goes with the database, for purgatew's Help menu.
  err = write_games_list(back, dir);
  if (!err.empty()) return o.fail(err);
  unsigned deleted = 0, ovl = 0;
  for (const db_game& g : back) deleted += g.deleted ? 1 : 0;
  for (const db_file& f : image.ovl) ovl += f.present ? 1 : 0;
  std::fprintf(o.out, "%s: %zu game numbers, %u deleted, %u overlay files\n", dir.c_str(), back.size(), deleted, ovl);
  return 0;
}

// Lists a database's problems on `to`; returns how many there were.
size_t report_problems(const std::vector<std::string>& problems, const std::string& dir, std::FILE* to) {
  for (const std::string& p : problems) std::fprintf(to, "%s: %s\n", dir.c_str(), p.c_str());
  return problems.size();
}

int cmd_dump(const io& o, const std::string& dir) {
  db_image image;
  db_list list;
  std::string err = db_load_image(dir, &image);
  if (err.empty()) err = db_decode(image, &list);
  if (!err.empty()) return o.fail(err);
  // The list is printed before the check, so a damaged database still yields what could be
  // decoded. Problems go to err, which leaves out as a pure game list, and the exit code becomes
  // 1.
  std::fputs(db_format_source(list).c_str(), o.out);
  std::vector<std::string> problems = db_check(image);
  if (problems.empty()) return 0;
  report_problems(problems, dir, o.err);
  return o.fail(dir + ": the database is not sound, so this list may not build the same files");
}

int cmd_check(const io& o, const std::string& dir) {
  db_image image;
  std::string err = db_load_image(dir, &image);
  if (!err.empty()) return o.fail(err);
  // Here the problems are the result asked for, so they go to out. Only a database that cannot be
  // loaded is reported on err.
  size_t n = report_problems(db_check(image), dir, o.out);
  if (n) {
    std::fprintf(o.out, "%s: %zu problem%s\n", dir.c_str(), n, n == 1 ? "" : "s");
    return 1;
  }
  db_list list;
  db_decode(image, &list);
  std::fprintf(o.out, "%s: sound, %zu game numbers\n", dir.c_str(), list.size());
  return 0;
}

// Words for the nonzero codes of read_stamp; the caller deals with 0, success, before it gets
// here.
const char* stamp_failure(int code) {
  switch (code) {
    case 2: return "the file is shorter than one stamp";
    case 3: return "the file cannot be read there";
    case 12: return "only zero bytes at every place tried";
  }
  return "the stamp cannot be read";
}

// Filled by collect_name during a directory listing. Names that are not 8.3 are kept apart so that
// learn can tell the user what it left out.
struct name_list {
  std::vector<std::string> names, skipped;
};

// Callback for os_dir_list; ctx is the name_list given there. Anything but a plain file is dropped
// without a mention, so subdirectories do not show up among the skipped names.
void collect_name(void* ctx, const char* name, int kind) {
  if (kind != kind_file) return;
  name_list* l = static_cast<name_list*>(ctx);
  (is_83_name(name) ? l->names : l->skipped).push_back(name);
}

// Orders names without regard to ASCII case: "badger.dat" comes before "BADGER.EXE", as d comes
// before e. The casts matter where char is signed, since bytes above 127 would otherwise turn
// negative.
bool less_folded(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return ascii_lower(static_cast<unsigned char>(x)) < ascii_lower(static_cast<unsigned char>(y));
  });
}

// Reads a real program as identification does: its three stamps from the
// same reader, its length, and the names of the files beside it.
std::string learn_program(const std::string& program, db_game* g, name_list* names) {
  int status = 0;
  os_file* f = os_open_read(nullptr, program.c_str(), &status);
  if (!f) return program + ": cannot be opened";
  int64_t length = os_file_length(f);
  // The order counts: the loop below treats the first two entries as required and the third as
  // optional.
  struct {
    uint32_t start;
    uint8_t* to;
    const char* what;
  } stamps[] = {{0x300, g->main_stamp, "main stamp"}, {0x800, g->verify_stamp, "verify stamp"},
                {0xA000, g->second_stamp, "second stamp"}};
  std::string err;
  // Either error here also keeps the stamp loop from running, as its condition asks for an empty
  // err.
  if (length < 0) err = program + ": its length cannot be read";
  else if (length > 0xFFFFFFFFll) err = program + ": longer than 32 bits can hold";
  for (int i = 0; i < 3 && err.empty(); i++) {
    // A copy, because read_stamp takes the position by pointer and may move it.
    uint32_t pos = stamps[i].start;
    int r = read_stamp(f, length, &pos, stamp_size, stamps[i].to);
    if (r == 0) continue;
    // Identification goes on without a second stamp, and so does the game.
    std::memset(stamps[i].to, 0, stamp_size);
    if (i < 2) err = program + ": no " + stamps[i].what + ": " + stamp_failure(r);
  }
  // Reached on success and on failure alike, so the file is closed before any error is returned.
  os_close(f);
  if (!err.empty()) return err;
  g->file_length = static_cast<uint64_t>(length);

  fs::path p = fs::u8path(program);
  g->exe_name = p.filename().u8string();
  fs::path parent = p.parent_path();
  // A bare file name has no parent path; its neighbours are then those in the current directory.
  std::string dir = parent.empty() ? std::string(".") : parent.u8string();
  os_dir* d = nullptr;
  if (os_dir_open(nullptr, dir.c_str(), &d) != 0) return dir + ": cannot be opened";
  int listed = os_dir_list(d, collect_name, names);
  // Closed before the result is looked at, so a failed listing does not leave the directory open.
  os_dir_close(d);
  if (listed != 0) return dir + ": cannot be read";
  std::sort(names->names.begin(), names->names.end(), less_folded);
  // The program lies in this directory too, so its own name is in the list when it is an 8.3 name.
  g->files = names->names;
  return "";
}

bool has_stamp(const uint8_t* s) {
  for (int i = 0; i < stamp_size; i++)
    if (s[i]) return true;
  return false;
}

// The live game of the list that identification would take the learnt
// program for: equal main and verify stamps, a second stamp that does not
// tell them apart, a length within the slack. Of several, the one tried
// first, the highest number.
const db_game* game_identified(const db_list& list, const db_game& g) {
  const db_game* found = nullptr;
  for (const db_game& h : list) {
    if (h.deleted || std::memcmp(h.main_stamp, g.main_stamp, stamp_size) != 0 ||
        std::memcmp(h.verify_stamp, g.verify_stamp, stamp_size) != 0)
      continue;
    if (has_stamp(g.second_stamp) && has_stamp(h.second_stamp) && g.second_stamp[0] != h.second_stamp[0]) continue;
    int64_t diff = static_cast<int64_t>(g.file_length) - static_cast<int64_t>(h.file_length);
    if (diff > length_slack || diff < -length_slack) continue;
    if (!found || h.number > found->number) found = &h;
  }
  return found;
}

int cmd_learn(const io& o, const std::string& source, const std::string& program, const std::string& description,
              bool force) {
  db_list list;
  std::error_code ec;
  bool fresh = !fs::exists(fs::u8path(source), ec);
  if (!fresh) {
    std::string err = db_load_source(source, &list);
    if (!err.empty()) return o.fail(err);
  }
  db_game g;
  g.description = description;
  name_list names;
  std::string err = learn_program(program, &g, &names);
  if (!err.empty()) return o.fail("refused: " + err);
  // A program the list knows already would only come back as a second
  // number that hides the first.
  err = db_number_games(&list);
  if (!err.empty()) return o.fail("refused: " + err);
  std::string known;
  if (const db_game* h = game_identified(list, g)) known = db_game_name(*h);
  if (!known.empty() && !force)
    return o.fail("refused: " + program + " is " + known + " of the list already; --force adds it again");
  list.push_back(g);
  // Only a list that still builds is written back.
  db_image image;
  err = db_number_games(&list);
  if (err.empty()) err = db_encode(list, &image);
  if (err.empty()) err = db_save_source(source, list);
  if (!err.empty()) return o.fail("refused: " + err);
  for (const std::string& s : names.skipped)
    std::fprintf(o.err, "purgadb: left out \"%s\": not an 8.3 name\n", s.c_str());
  const db_game& added = list.back();
  if (!known.empty())
    std::fprintf(o.err, "purgadb: %s was %s already; it is now found as %s\n", db_shown(program).c_str(),
                 known.c_str(), db_game_name(added).c_str());
  std::fprintf(o.out, "%s: added %s, %zu files%s\n", source.c_str(), db_game_name(added).c_str(), added.files.size(),
               fresh ? " (new list)" : "");
  return 0;
}

int cmd_identify(const io& o, const char* argv0, int count, char** files) {
  program_dir = os_program_dir(argv0);
  read_environment(0);
  setup_data_paths();
  read_config(cfg_path.c_str(), &the_cfg);
  build_stamp_index();
  int all_found = 1;
  for (int i = 0; i < count; i++) {
    identified_game found;
    int r = identify_game(nullptr, files[i], &found);
    const verify_record& rec = found.record;
    if (r == match_found) {
      const char* end = std::find(rec.description, rec.description + sizeof rec.description, '\0');
      std::string desc(static_cast<const char*>(rec.description), end);
      std::fprintf(o.out, "%s: %d game %u \"%s\"\n", files[i], r, static_cast<unsigned>(found.number), desc.c_str());
    } else {
      std::fprintf(o.out, "%s: %d\n", files[i], r);
      all_found = 0;
    }
    std::fflush(o.out);
  }
  return all_found ? 0 : 1;
}

int cmd_fake(const io& o, const std::string& source, const std::string& dir) {
  db_list list;
  db_image image;
  std::string err = db_load_source(source, &list);
  if (err.empty()) err = db_number_games(&list);
  // Encoded only to refuse a list that could not be built; the image is not used after this.
  if (err.empty()) err = db_encode(list, &image);
  if (!err.empty()) return o.fail(err);
  unsigned made = 0;
  for (const db_game& g : list) {
    if (g.deleted) continue;
    char sub[16];
    // Number 2 becomes game0002. Numbers above 9999 simply take more digits.
    std::snprintf(sub, sizeof sub, "game%04u", g.number);
    err = fake_game_dir(g, (fs::u8path(dir) / sub).u8string());
    if (!err.empty()) return o.fail(err);
    made++;
  }
  std::fprintf(o.out, "%s: %u game directories\n", dir.c_str(), made);
  return 0;
}

}  // namespace

int purgadb_main(int argc, char** argv, std::FILE* out, std::FILE* err) {
  io o{out, err};
  if (argc < 2) return usage(o);
  std::string cmd = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (cmd == "--help" || cmd == "-h") {
    std::fputs(usage_text, out);
    return 0;
  }
  if (cmd == "build" && args.size() == 2) return cmd_build(o, args[0], args[1]);
  if (cmd == "dump" && args.size() == 1) return cmd_dump(o, args[0]);
  if (cmd == "check" && args.size() == 1) return cmd_check(o, args[0]);
  if (cmd == "fake" && args.size() == 2) return cmd_fake(o, args[0], args[1]);
  if (cmd == "identify" && !args.empty()) return cmd_identify(o, argv[0], argc - 2, argv + 2);
  if (cmd == "learn") {
    std::vector<std::string> plain;
    std::string description;
    bool have_description = false, force = false;
    for (size_t i = 0; i < args.size(); i++) {
      if (args[i] == "--force") {
        force = true;
      } else if (args[i] == "--description" && i + 1 < args.size()) {
        description = args[++i];
        have_description = true;
      } else if (args[i].rfind("--description=", 0) == 0) {
        description = args[i].substr(14);
        have_description = true;
      } else {
        plain.push_back(args[i]);
      }
    }
    if (plain.size() == 2 && have_description) return cmd_learn(o, plain[0], plain[1], description, force);
  }
  return usage(o);
}
