// purgadb's commands end to end, in-process: build, dump, check, fake,
// identify and learn on the demo list and on small lists of their own.
#include "tools/purgadb_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "engine/database/datafile.h"
#include "platform/os.h"
#include "tools/dbjson.h"
#include "tools/dbwrite.h"
#include "tools/help_content.h"

namespace fs = std::filesystem;

namespace {

struct result {
  int code;
  std::string out, err;
};

// The command leaves the position at the end of what it wrote, hence the rewind. Closing also
// deletes the temporary file, so each stream can be drained once.
std::string drain(std::FILE* f) {
  std::string s;
  std::rewind(f);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

// Runs a command as main would, with "purgadb" as argv[0]. The name is inserted before the
// pointers are gathered: argv points into the strings of args, and a later insertion could move
// them.
result run(std::vector<std::string> args) {
  args.insert(args.begin(), "purgadb");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  int code = purgadb_main(static_cast<int>(argv.size()), argv.data(), out, err);
  return {code, drain(out), drain(err)};
}

// Binary mode on reading and writing keeps line ends as they are, so comparisons are byte for
// byte.
std::string read_text(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_text(const fs::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary);
  f << text;
}

// Maps each relative path to the file's contents, with a mark for directories. Comparing two
// snapshots shows a file added, removed or changed anywhere below dir.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> m;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    m[e.path().lexically_relative(dir).u8string()] = e.is_regular_file() ? read_text(e.path()) : "<dir>";
  return m;
}

// Gives each test a directory with a random name. PURGATEX belongs to the whole process, so
// TearDown unsets it; otherwise a later test would still see this test's database.
struct purgadb_test : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    std::random_device rd;
    dir = fs::temp_directory_path() / ("purgadb_test_" + std::to_string(rd()));
    fs::create_directories(dir);
  }
  void TearDown() override {
    // The error code overload does not throw, so a leftover that cannot be removed does not fail
    // the test.
    std::error_code ec;
    fs::remove_all(dir, ec);
    os_setenv("PURGATEX", nullptr);
  }
  std::string p(const char* name) const { return (dir / name).u8string(); }
  // identify reads the database named by PURGATEX.
  result identify(const std::string& db, std::vector<std::string> files) {
    // Set before every run because the command works out its data paths anew each time it is
    // called.
    os_setenv("PURGATEX", db.c_str());
    files.insert(files.begin(), "identify");
    return run(files);
  }
};

TEST_F(purgadb_test, BuildThenDumpGivesTheSourceBack) {
  result b = run({"build", DEMO_SOURCE, p("db")});
  ASSERT_EQ(b.code, 0) << b.err;
  for (const char* f : {"purgatex.cfg", "main.ovl", "verify.ovl", "files0.ovl", "files1.ovl"})
    EXPECT_TRUE(fs::exists(dir / "db" / f)) << f;
  result d = run({"dump", p("db")});
  EXPECT_EQ(d.code, 0) << d.err;
  EXPECT_EQ(d.out, read_text(DEMO_SOURCE));
  // Beside it, the games list of what was built.
  db_list games;
  ASSERT_EQ(db_load_source(DEMO_SOURCE, &games), "");
  fs::create_directories(dir / "list");
  ASSERT_EQ(write_games_list(games, p("list")), "");
  EXPECT_EQ(read_text(dir / "db" / "gamelist.hlp"), read_text(dir / "list" / "gamelist.hlp"));
}

TEST_F(purgadb_test, CheckPassesOnABuiltDatabaseAndFailsOnABrokenOne) {
  ASSERT_EQ(run({"build", DEMO_SOURCE, p("db")}).code, 0);
  result good = run({"check", p("db")});
  EXPECT_EQ(good.code, 0) << good.out;
  EXPECT_NE(good.out.find("sound"), std::string::npos) << good.out;

  // One stored byte of verify.ovl's first marker changed.
  std::string v = read_text(dir / "db" / "verify.ovl");
  // Flipping a bit with XOR changes the byte whatever value it had.
  v[72] = static_cast<char>(v[72] ^ 0x10);
  write_text(dir / "db" / "verify.ovl", v);
  // A second, unrelated fault: the check must report both and not stop at the first.
  fs::remove(dir / "db" / "files1.ovl");
  result bad = run({"check", p("db")});
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.out.find("verify.ovl record 1: marker"), std::string::npos) << bad.out;
  EXPECT_NE(bad.out.find("files1.ovl, which is missing"), std::string::npos) << bad.out;

  result dump = run({"dump", p("db")});
  EXPECT_EQ(dump.code, 1);
  EXPECT_NE(dump.out.find("\"number\": 12"), std::string::npos);  // still printed
  EXPECT_NE(dump.err.find("marker"), std::string::npos) << dump.err;

  // A directory that cannot be loaded is an error of the run, so its message is expected on err,
  // unlike the problems above.
  result none = run({"check", p("nowhere")});
  EXPECT_EQ(none.code, 1);
  EXPECT_NE(none.err, "");
}

TEST_F(purgadb_test, RefusedSourceLeavesTheDatabaseAlone) {
  ASSERT_EQ(run({"build", DEMO_SOURCE, p("db")}).code, 0);
  auto before = snapshot(dir);
  std::string text = read_text(DEMO_SOURCE);
  // Each row spoils one field by a text replacement at its first occurrence: a description of 21
  // characters, a name that is not 8.3, a length of 2^32, which is one more than 32 bits hold, and
  // a stamp with a letter that is no hex digit.
  struct {
    std::string from, to, expect;
  } cases[] = {
      {"\"Mossy Marble Maze\"", "\"Mossy Marble Maze Two\"", "game 1 \"Mossy Marble Maze Two\": description:"},
      {"[\"BADGER.EXE\",", "[\"BADGER.EXE\", \"TOO-LONG-NAME.DAT\",", "game 2 \"Brass Badger Rally\": files:"},
      {"\"length\": 9874", "\"length\": 4294967296", "game 3 \"Quibble Quest\": length:"},
      {"\"verify_stamp\": \"", "\"verify_stamp\": \"q", "game 1 \"Mossy Marble Maze\": verify_stamp:"},
  };
  for (const auto& c : cases) {
    std::string spoilt = text;
    size_t at = spoilt.find(c.from);
    // Fails when the demo list no longer contains the text to be replaced; otherwise the case
    // would build an unspoilt list.
    ASSERT_NE(at, std::string::npos) << c.from;
    spoilt.replace(at, c.from.size(), c.to);
    write_text(dir / "bad.json", spoilt);
    result r = run({"build", p("bad.json"), p("db")});
    EXPECT_EQ(r.code, 1) << c.expect;
    EXPECT_NE(r.err.find(c.expect), std::string::npos) << r.err;
    // The snapshot covers the whole test directory, so the spoilt source has to go before the
    // comparison.
    fs::remove(dir / "bad.json");
    EXPECT_EQ(snapshot(dir), before) << c.expect;
  }
}

// A NUL byte in a name is shown as an escape: the message goes on past it.
TEST_F(purgadb_test, AControlByteInANameDoesNotCutTheMessageShort) {
  // The sources hold the six characters of a JSON escape, not a raw NUL, so the C++ literals are
  // not cut short. The byte comes into being when the JSON is parsed, and the message shows it as
  // \x00.
  struct {
    std::string source, expect;
  } cases[] = {
      {"{\"games\": [{\"number\": 5, \"description\": \"Nul\\u0000Game\", \"lenght\": 1}]}",
       "purgadb: " + p("bad.json") + ": game 5 \"Nul\\x00Game\": unknown field \"lenght\"\n"},
      {"{\"games\": [{\"number\": 5, \"description\": \"X\", \"bad\\u0000key\": 1}]}",
       "purgadb: " + p("bad.json") + ": game 5 \"X\": unknown field \"bad\\x00key\"\n"},
      {"{\"games\": [{\"number\": 5, \"description\": \"Esc\\u001b[2J\", \"length\": 1, \"length\": 1}]}",
       "purgadb: " + p("bad.json") + ": game 5 \"Esc\\x1B[2J\": field \"length\" is given twice\n"},
  };
  for (const auto& c : cases) {
    write_text(dir / "bad.json", c.source);
    result r = run({"build", p("bad.json"), p("db")});
    EXPECT_EQ(r.code, 1) << c.source;
    EXPECT_EQ(r.err, c.expect);
  }
  // All three sources were refused, so not even the database directory may have been created.
  EXPECT_FALSE(fs::exists(dir / "db"));
}

// Every live game of the demo is found in its fake directory, the two
// that share a main stamp included; the deleted number has no directory.
TEST_F(purgadb_test, FakeThenIdentifyFindsEveryLiveDemoGame) {
  ASSERT_EQ(run({"build", DEMO_SOURCE, p("db")}).code, 0);
  result f = run({"fake", DEMO_SOURCE, p("games")});
  ASSERT_EQ(f.code, 0) << f.err;
  db_list demo;
  ASSERT_EQ(db_load_source(DEMO_SOURCE, &demo), "");
  std::vector<std::string> files;
  std::vector<const db_game*> live;
  for (const db_game& g : demo) {
    // Must match the directory names that the fake command makes: number 2 is game0002.
    char sub[16];
    std::snprintf(sub, sizeof sub, "game%04u", g.number);
    // Tests both ways: a live game must have its directory, and a deleted one must not.
    EXPECT_EQ(fs::exists(dir / "games" / sub), !g.deleted) << sub;
    if (g.deleted) continue;
    files.push_back((dir / "games" / sub / g.exe_name).u8string());
    // The pointers stay valid because demo is not changed after loading.
    live.push_back(&g);
  }
  result r = identify(p("db"), files);
  EXPECT_EQ(r.code, 0) << r.out;
  std::istringstream lines(r.out);
  for (size_t i = 0; i < files.size(); i++) {
    std::string line;
    std::getline(lines, line);
    // 11 is the code for a match. Results come in the order of the arguments, one line each, so
    // line i belongs to files[i].
    std::string want = files[i] + ": 11 game " + std::to_string(live[i]->number) + " \"" + live[i]->description + "\"";
    EXPECT_EQ(line, want);
  }
}

TEST_F(purgadb_test, IdentifyTellsWhyAFileIsNoGame) {
  db_game g;
  g.number = 1;
  g.description = "Only";
  g.exe_name = "ONLY.EXE";
  g.file_length = 4000;
  const uint8_t m[6] = {1, 2, 3, 4, 5, 6}, v[6] = {7, 8, 9, 10, 11, 12};
  std::memcpy(g.main_stamp, m, 6);
  std::memcpy(g.verify_stamp, v, 6);
  ASSERT_EQ(db_build({g}, p("db")), "");
  ASSERT_EQ(fake_program(g, p("ONLY.EXE")), "");
  db_game longer = g;
  // Same stamps but 11 bytes longer than the 4000 on record: the main stamp is found and the
  // length turns the file down, which gives code 7.
  longer.file_length = 4011;
  ASSERT_EQ(fake_program(longer, p("LONGER.EXE")), "");
  db_game other = g;
  // One changed byte makes the main stamp unknown, which gives code 6.
  other.main_stamp[0] = 0x77;
  ASSERT_EQ(fake_program(other, p("OTHER.EXE")), "");
  write_text(dir / "TINY.EXE", "abc");

  // A file too short for a stamp and one that does not exist both give 0. The exit code is 1 as
  // soon as one file is not identified, though the match is still printed.
  result r = identify(p("db"), {p("ONLY.EXE"), p("LONGER.EXE"), p("OTHER.EXE"), p("TINY.EXE"), p("MISSING.EXE")});
  EXPECT_EQ(r.code, 1);
  std::string want = p("ONLY.EXE") + ": 11 game 1 \"Only\"\n" + p("LONGER.EXE") + ": 7\n" + p("OTHER.EXE") +
                     ": 6\n" + p("TINY.EXE") + ": 0\n" + p("MISSING.EXE") + ": 0\n";
  EXPECT_EQ(r.out, want);
}

TEST_F(purgadb_test, LearnRecoversAFakeProgramsStampsAndLength) {
  db_list demo;
  ASSERT_EQ(db_load_source(DEMO_SOURCE, &demo), "");
  ASSERT_EQ(run({"fake", DEMO_SOURCE, p("games")}).code, 0);
  for (int number : {1, 3, 7, 10}) {  // 3 has no second stamp; 7 and 10 are short files
    // Relies on the demo list running from number 1 upwards without a gap, so that game 3 is at
    // index 2.
    const db_game& g = demo[number - 1];
    char sub[16];
    std::snprintf(sub, sizeof sub, "game%04u", g.number);
    fs::path program = dir / "games" / sub / g.exe_name;
    fs::path source = dir / ("learnt" + std::to_string(number) + ".json");
    result r = run({"learn", source.u8string(), program.u8string(), "--description", "Learnt"});
    ASSERT_EQ(r.code, 0) << r.err;
    db_list got;
    ASSERT_EQ(db_load_source(source.u8string(), &got), "");
    ASSERT_EQ(got.size(), 1u);
    const db_game& l = got[0];
    // Each source is a new file, so the learnt game is the first of its list whatever its number
    // in the demo.
    EXPECT_EQ(l.number, 1);
    EXPECT_EQ(l.description, "Learnt");
    EXPECT_EQ(l.exe_name, g.exe_name);
    EXPECT_EQ(l.file_length, g.file_length);
    EXPECT_EQ(stamp_hex(l.main_stamp), stamp_hex(g.main_stamp)) << number;
    EXPECT_EQ(stamp_hex(l.verify_stamp), stamp_hex(g.verify_stamp)) << number;
    if (number != 3) {
      EXPECT_EQ(stamp_hex(l.second_stamp), stamp_hex(g.second_stamp)) << number;
    }
    std::vector<std::string> want = g.files;
    // Both sides are sorted, since learn orders names without regard to case while the demo list
    // has an order of its own. Only the set of names is compared.
    std::sort(want.begin(), want.end());
    std::vector<std::string> have = l.files;
    std::sort(have.begin(), have.end());
    EXPECT_EQ(have, want) << number;
  }
}

TEST_F(purgadb_test, LearnAddsToAListThatThenIdentifiesTheProgram) {
  fs::copy_file(DEMO_SOURCE, dir / "list.json");
  db_game g;
  g.exe_name = "NEWGAME.EXE";
  g.file_length = 30000;
  const uint8_t m[6] = {0x51, 0x52, 0x53, 0x54, 0x55, 0x56}, v[6] = {0x61, 0x62, 0x63, 0x64, 0x65, 0x66};
  std::memcpy(g.main_stamp, m, 6);
  std::memcpy(g.verify_stamp, v, 6);
  fs::create_directories(dir / "new");
  ASSERT_EQ(fake_program(g, p("new/NEWGAME.EXE")), "");
  write_text(dir / "new" / "a long name.txt", "left out");
  result r = run({"learn", p("list.json"), p("new/NEWGAME.EXE"), "--description=New Game"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("game 13 \"New Game\""), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("a long name.txt"), std::string::npos) << r.err;
  ASSERT_EQ(run({"build", p("list.json"), p("db")}).code, 0);
  result id = identify(p("db"), {p("new/NEWGAME.EXE")});
  EXPECT_EQ(id.out, p("new/NEWGAME.EXE") + ": 11 game 13 \"New Game\"\n");
}

TEST_F(purgadb_test, LearnRefusesAProgramTheListHoldsUnlessForced) {
  ASSERT_EQ(run({"fake", DEMO_SOURCE, p("games")}).code, 0);
  fs::copy_file(DEMO_SOURCE, dir / "list.json");
  const std::string before = read_text(dir / "list.json");
  // Game 2's program under another name, and one a few bytes longer: both
  // are game 2 to identification. Game 4's program is game 4, not game 9,
  // with which it shares its main stamp.
  fs::create_directories(dir / "new");
  fs::copy_file(dir / "games" / "game0002" / "BADGER.EXE", dir / "new" / "NEWGAME.EXE");
  std::string longer = read_text(dir / "new" / "NEWGAME.EXE") + "12345";
  write_text(dir / "new" / "LONGER.EXE", longer);
  db_list demo;
  ASSERT_EQ(db_load_source(DEMO_SOURCE, &demo), "");
  fs::path game4 = dir / "games" / "game0004" / demo[3].exe_name;
  struct {
    std::string program;
    const char* known;
  } cases[] = {
      {p("new/NEWGAME.EXE"), "game 2 \""},
      {p("new/LONGER.EXE"), "game 2 \""},
      {game4.u8string(), "game 4 \""},
  };
  for (const auto& c : cases) {
    result r = run({"learn", p("list.json"), c.program, "--description", "Again"});
    EXPECT_EQ(r.code, 1) << c.program;
    EXPECT_NE(r.err.find("refused: " + c.program + " is " + c.known), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
    EXPECT_EQ(read_text(dir / "list.json"), before) << c.program;
  }
  // Told to, it adds the program as a new game, which is then found first.
  result r = run({"learn", p("list.json"), p("new/NEWGAME.EXE"), "--description", "Again", "--force"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("was game 2 \""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("now found as game 13 \"Again\""), std::string::npos) << r.err;
  ASSERT_EQ(run({"build", p("list.json"), p("db")}).code, 0);
  EXPECT_EQ(identify(p("db"), {p("new/NEWGAME.EXE")}).out, p("new/NEWGAME.EXE") + ": 11 game 13 \"Again\"\n");
}

TEST_F(purgadb_test, LearnRefusesProgramsWithoutStampsAndKeepsTheList) {
  fs::copy_file(DEMO_SOURCE, dir / "list.json");
  std::string before = read_text(dir / "list.json");
  write_text(dir / "SHORT.EXE", "MZ");
  // 70000 bytes reach past 0xA000, which is 40960, so all three stamp positions lie inside the
  // file. It is refused for its zeros and not for its length.
  write_text(dir / "ZERO.EXE", std::string(70000, '\0'));
  std::string only_main(1000, '\0');
  // 768 is 0x300, where the main stamp is read. The verify stamp's place at 0x800, or 2048, lies
  // beyond the 1000 bytes.
  only_main[768] = 'M';  // a main stamp, then zeros up to the end
  write_text(dir / "HALF.EXE", only_main);
  db_game good;
  good.description = "Good";
  good.exe_name = "GOOD.EXE";
  good.file_length = 3000;
  // One nonzero byte is enough for a stamp to count.
  good.main_stamp[0] = good.verify_stamp[0] = 9;
  ASSERT_EQ(fake_program(good, p("GOOD.EXE")), "");
  struct {
    const char* file;
    const char* description;
    const char* expect;
  } cases[] = {
      {"SHORT.EXE", "Short", "shorter than one stamp"},
      {"ZERO.EXE", "Zero", "no main stamp: only zero bytes"},
      {"MISSING.EXE", "Missing", "cannot be opened"},
      {"GOOD.EXE", "A description far too long", "description:"},
  };
  for (const auto& c : cases) {
    result r = run({"learn", p("list.json"), p(c.file), "--description", c.description});
    EXPECT_EQ(r.code, 1) << c.file;
    EXPECT_NE(r.err.find(c.expect), std::string::npos) << c.file << ": " << r.err;
    // Checked after each case, so a list that was rewritten is pinned to the command that did it.
    EXPECT_EQ(read_text(dir / "list.json"), before);
  }
  // The verify stamp is read from 0x800 pulled back to 838 and on from
  // there; the main stamp's byte at 768 is never reached again.
  result half = run({"learn", p("list.json"), p("HALF.EXE"), "--description", "Half"});
  EXPECT_EQ(half.code, 1);
  EXPECT_NE(half.err.find("no verify stamp"), std::string::npos) << half.err;
  EXPECT_EQ(read_text(dir / "list.json"), before);
}

TEST_F(purgadb_test, BadCommandLinesGiveTheUsage) {
  // The empty list runs the program with its name alone. "learn a b" has both paths but no
  // description, which is as incomplete as a missing argument. Exit code 2 sets these apart from a
  // command that ran and refused, which gives 1.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {}, {"build", "x"}, {"frobnicate"}, {"learn", "a", "b"}, {"identify"}, {"dump"}}) {
    result r = run(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("usage: purgadb"), std::string::npos);
  }
}

}  // namespace
