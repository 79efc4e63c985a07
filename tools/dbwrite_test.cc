// The database writer: validation, numbering, chains, packing, writing
// into place, and fake programs. Runs natively and under Wine.
#include "tools/dbwrite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>

#include "engine/database/datafile.h"

namespace fs = std::filesystem;

namespace {

// A fresh directory per test, removed afterwards.
struct scratch {
  fs::path dir;
  scratch() {
    // create_directories returns only when the directory is there or throws, so a test body can
    // write below dir at once.
    std::random_device rd;
    dir = fs::temp_directory_path() / ("dbwrite_test_" + std::to_string(rd()));
    fs::create_directories(dir);
  }
  ~scratch() {
    // The overload with an error code keeps remove_all from throwing; an exception leaving a
    // destructor would end the whole test run.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// A missing file reads as an empty vector, because a stream that did not open is at its end from
// the start. Comparing it with expected bytes then fails as a plain mismatch.
std::vector<uint8_t> read_bytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path& p, const std::string& text) {
  // Binary mode stops line ends from being translated, so the file holds exactly the bytes of
  // text.
  std::ofstream f(p, std::ios::binary);
  f << text;
}

// Every file below dir with its contents, to see that nothing changed.
std::map<std::string, std::vector<uint8_t>> snapshot(const fs::path& dir) {
  // Keys are paths relative to dir. Directories are entered too, with empty contents, so a
  // directory added or removed shows up in a comparison as well.
  std::map<std::string, std::vector<uint8_t>> m;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    m[e.path().lexically_relative(dir).u8string()] = e.is_regular_file() ? read_bytes(e.path()) : std::vector<uint8_t>();
  return m;
}

// Fills six bytes. As long as a and b are not zero the stamp holds no zero byte, which the
// FakeProgram tests need when they count the zeros of a file.
void set_stamp(uint8_t* s, uint8_t a, uint8_t b = 0x22) {
  const uint8_t v[6] = {a, b, 0x33, 0x44, 0x55, 0x66};
  std::memcpy(s, v, 6);
}

// A game that passes validation, for a test to change in one place. Number 0 asks for automatic
// numbering. The main and verify stamps differ in their second byte, and the two file names take
// 26 bytes of an overlay file.
db_game game(uint16_t number, const char* description, uint8_t stamp_byte) {
  db_game g;
  g.number = number;
  g.description = description;
  g.exe_name = "GAME.EXE";
  g.file_length = 50000;
  set_stamp(g.main_stamp, stamp_byte);
  set_stamp(g.verify_stamp, stamp_byte, 0x99);
  g.files = {"GAME.EXE", "GAME.DAT"};
  return g;
}

// Undoes the scrambling byte by byte, so the helpers below can use plain offsets into a record.
std::vector<uint8_t> plain(const db_file& f) {
  std::vector<uint8_t> b;
  for (uint8_t c : f.bytes) b.push_back(descramble_byte(c));
  return b;
}

unsigned le16(const std::vector<uint8_t>& b, size_t at) { return b[at] | (b[at + 1] << 8); }
unsigned long le32(const std::vector<uint8_t>& b, size_t at) {
  // The top byte is widened before its shift: as an int, a value of 0x80 or more moved up 24 bits
  // would not fit. The test with length 0xFFFFFFFF depends on this.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<unsigned long>(b[at + 3]) << 24);
}

// Fields of verify record n (from 1) of an encoded image.
unsigned next_linked(const db_image& im, unsigned n) { return le16(plain(im.verify), (n - 1) * 73 + 69); }
// Verify records are 73 bytes long and numbered from 1, so the overlay number of game 12 sits at
// 11 * 73 + 64 = 867.
unsigned ovl_of(const db_image& im, unsigned n) { return plain(im.verify)[(n - 1) * 73 + 64]; }
unsigned long offset_of(const db_image& im, unsigned n) { return le32(plain(im.verify), (n - 1) * 73 + 65); }
// The cfg file is read as a row of 16-bit values, so index 5 means bytes 10 and 11.
unsigned cfg_field(const db_image& im, int index) { return le16(plain(im.cfg), 2 * index); }
// A main record is eight bytes: the six of the stamp, then the game's number.
unsigned main_number(const db_image& im, unsigned n) { return le16(plain(im.main), (n - 1) * 8 + 6); }

TEST(Names83, TellsDosNamesFromOthers) {
  struct {
    const char* name;
    int ok;
  } cases[] = {
      {"GAME.EXE", 1},    {"game.exe", 1},      {"A", 1},          {"ABCDEFGH.ABC", 1}, {"X-1_$~!.#@", 1},
      {"", 0},            {"ABCDEFGHI.EXE", 0}, {"GAME.EXEC", 0},  {"GAME.", 0},        {".EXE", 0},
      {"A.B.C", 0},       {"SP ACE.EXE", 0},    {"DIR/GAME.EXE", 0}, {"DIR\\A.EXE", 0}, {"A*.EXE", 0},
      {"CAF\xC3\x89.EXE", 0}, {"A\"B.TXT", 0},
  };
  // The table holds both sides of the limits: eight characters before the dot and three after it
  // pass, nine or four do not. A dot needs something on either side, and lower case is accepted.
  for (const auto& c : cases) EXPECT_EQ(is_83_name(c.name), c.ok) << c.name;
}

// The highest number given is 5, so the two games with 0 become 6 and 7 in list order. The gaps at
// 1, 3 and 4 are not filled, and the 2 further down the list does not matter.
TEST(Numbering, AutomaticNumbersFollowTheHighestGiven) {
  db_list list = {game(0, "a", 1), game(5, "b", 2), game(0, "c", 3), game(2, "d", 4)};
  ASSERT_EQ(db_number_games(&list), "");
  EXPECT_EQ(list[0].number, 6);
  EXPECT_EQ(list[1].number, 5);
  EXPECT_EQ(list[2].number, 7);
  EXPECT_EQ(list[3].number, 2);
}

// 8191 is the highest number accepted. In the last case the automatic number would have to be
// 8192, so the game without a number is the one refused.
TEST(Numbering, RefusesRepeatsAndNumbersPastTheLimit) {
  db_list twice = {game(3, "First", 1), game(3, "Second", 2)};
  std::string err = db_number_games(&twice);
  EXPECT_NE(err.find("game 3 \"Second\""), std::string::npos) << err;
  EXPECT_NE(err.find("number"), std::string::npos) << err;

  db_list high = {game(8192, "High", 1)};
  err = db_number_games(&high);
  EXPECT_NE(err.find("game 8192 \"High\": number"), std::string::npos) << err;

  db_list full = {game(8191, "Top", 1), game(0, "One more", 2)};
  err = db_number_games(&full);
  EXPECT_NE(err.find("\"One more\": number"), std::string::npos) << err;
}

// Each source that cannot be encoded is refused naming the game and the
// field, and a database already in DIR stays exactly as it was.
TEST(Build, RefusalsNameGameAndFieldAndWriteNothing) {
  struct refusal {
    const char* what;
    void (*spoil)(db_game*);
    const char* field;
  } cases[] = {
      {"description of 21", [](db_game* g) { g->description = "Twenty-one characters"; }, "description"},
      {"control character", [](db_game* g) { g->description = "Tab\there"; }, "description"},
      {"exe not 8.3", [](db_game* g) { g->exe_name = "LONGNAMEDGAME.EXE"; }, "exe"},
      {"missing exe", [](db_game* g) { g->exe_name.clear(); }, "exe"},
      {"file not 8.3", [](db_game* g) { g->files.push_back("READ ME.TXT"); }, "files"},
      {"5042 names", [](db_game* g) { g->files.assign(5042, "F.DAT"); }, "files"},
      {"length 2^32", [](db_game* g) { g->file_length = 0x100000000ull; }, "length"},
      {"overlay 70", [](db_game* g) { g->ovl = 70; }, "overlay"},
      {"blank main stamp", [](db_game* g) { std::memset(g->main_stamp, 0, 6); }, "main_stamp"},
      {"blank verify stamp", [](db_game* g) { std::memset(g->verify_stamp, 0, 6); }, "verify_stamp"},
  };
  scratch s;
  fs::path db = s.dir / "db";
  // A real database is built first, so that a refused build has something it could damage.
  db_list good = {game(1, "Old game", 1), game(2, "Other", 2)};
  ASSERT_EQ(db_build(good, db.u8string()), "");
  write_bytes(db / "purgatex", "a program beside the data");
  // The snapshot covers the parent of db, so a temporary file or directory left beside the
  // database would show too.
  auto before = snapshot(s.dir);

  for (const refusal& c : cases) {
    // The first game is valid, which makes the message prove that it picks out the right one.
    db_list list = {game(1, "Fine", 1), game(4, "Spoilt", 2)};
    c.spoil(&list[1]);
    std::string err = db_build(list, db.u8string());
    // rfind with position 0 tests for a beginning. The description is read after spoil has run,
    // because two of the cases change it and the message quotes the changed text.
    EXPECT_EQ(err.rfind("game 4 \"" + list[1].description + "\": " + c.field + ":", 0), 0u) << c.what << ": " << err;
    EXPECT_EQ(snapshot(s.dir), before) << c.what;
  }
}

TEST(Build, LimitsThemselvesAreAccepted) {
  db_list list = {game(1, "Exactly twenty chars", 1)};
  // 5041 names of 13 bytes take 65533 bytes; one more would make 65546, past what 16 bits can
  // count.
  list[0].files.assign(5041, "F.DAT");
  list[0].file_length = 0xFFFFFFFFull;
  db_image im;
  ASSERT_EQ(db_encode(list, &im), "");
  EXPECT_EQ(im.ovl[0].bytes.size(), 5041u * 13);
  EXPECT_EQ(le32(plain(im.verify), 54), 0xFFFFFFFFul);
}

// The stamp index keeps the highest number of a shared stamp, so the chain
// must start there and run down through every other game with that stamp.
TEST(Build, SharedMainStampsAreChainedFromTheTop) {
  // Stamp 7 belongs to games 3, 12 and 7 and to the deleted 9. The chain runs 12, 7, 3 and ends
  // with 0, whatever the order in the list.
  db_list list = {game(3, "Low", 7), game(12, "High", 7), game(5, "Alone", 9), game(7, "Middle", 7),
                  game(9, "Gone", 7)};
  list[4].deleted = 1;
  db_image im;
  ASSERT_EQ(db_encode(list, &im), "");
  EXPECT_EQ(next_linked(im, 12), 7u);
  EXPECT_EQ(next_linked(im, 7), 3u);
  EXPECT_EQ(next_linked(im, 3), 0u);
  EXPECT_EQ(next_linked(im, 5), 0u);
  EXPECT_EQ(next_linked(im, 9), 0u);  // deleted games take no part
  // The count is the highest number, not the five entries of the list.
  EXPECT_EQ(cfg_field(im, 0), 12u);   // game_count
  EXPECT_EQ(cfg_field(im, 3), 2u);    // duplicate_count: 7 and 3 add no key
  // deleted_count: 9 and the numbers nobody has (1, 2, 4, 6, 8, 10, 11)
  EXPECT_EQ(cfg_field(im, 4), 8u);
  EXPECT_EQ(cfg_field(im, 5), 0x55AAu);
  EXPECT_EQ(main_number(im, 12), 12u);
  // Deleted games and unused numbers have 0 as their number in the main file.
  EXPECT_EQ(main_number(im, 9), 0u);
  EXPECT_EQ(main_number(im, 4), 0u);
  // Gaps still take up full records in both files, which is why a record can be found from its
  // number alone.
  EXPECT_EQ(im.main.bytes.size(), 12u * 8);
  EXPECT_EQ(im.verify.bytes.size(), 12u * 73);
}

TEST(Build, RecordFieldsLandWhereTheFormatPutsThem) {
  db_game g = game(1, "Field test", 0x41);
  g.exe_name = "FT.EXE";
  g.file_length = 0x01020304;
  set_stamp(g.second_stamp, 0x5A);
  db_image im;
  ASSERT_EQ(db_encode({g}, &im), "");
  std::vector<uint8_t> r = plain(im.verify);
  // The stamps lie at 0, 8 and 14, six bytes each.
  EXPECT_EQ(std::vector<uint8_t>(r.begin(), r.begin() + 6), std::vector<uint8_t>(g.main_stamp, g.main_stamp + 6));
  EXPECT_EQ(std::vector<uint8_t>(r.begin() + 8, r.begin() + 14),
            std::vector<uint8_t>(g.verify_stamp, g.verify_stamp + 6));
  EXPECT_EQ(r[14], 0x5A);
  // EXPECT_STREQ also needs a closing zero. Twenty characters and their zero fill 20 to 40, and an
  // 8.3 name of twelve with its zero fills 41 to 53, right up to the length at 54.
  EXPECT_STREQ(reinterpret_cast<const char*>(&r[20]), "Field test");
  EXPECT_STREQ(reinterpret_cast<const char*>(&r[41]), "FT.EXE");
  EXPECT_EQ(le32(r, 54), 0x01020304ul);
  // The number of file names, here the two that game() gives.
  EXPECT_EQ(le16(r, 62), 2u);
  // The marker takes the last two bytes, 71 and 72, of the record.
  EXPECT_EQ(le16(r, 71), 0x55AAu);
  std::vector<uint8_t> names = plain(im.ovl[0]);
  ASSERT_EQ(names.size(), 26u);
  EXPECT_STREQ(reinterpret_cast<const char*>(&names[13]), "GAME.DAT");
  // Every stored byte is scrambled: the marker does not appear in clear.
  EXPECT_NE(im.cfg.bytes[10], 0xAA);
}

TEST(Build, NamesFillAnOverlayFileThenTheNext) {
  db_list list = {game(1, "Big", 1), game(2, "Spills over", 2), game(3, "Placed", 3), game(4, "Small", 4)};
  // The file has room for 5041 names and 5040 + 2 is one too many, so the second game goes whole
  // into files1.ovl and is not split.
  list[0].files.assign(5040, "BIG.DAT");  // 5040 names, the second game's 2 do not fit
  list[2].ovl = 0;                        // one more name still fits in files0.ovl
  list[2].files = {"ONE.DAT"};
  db_image im;
  ASSERT_EQ(db_encode(list, &im), "");
  EXPECT_EQ(ovl_of(im, 1), 0u);
  EXPECT_EQ(ovl_of(im, 2), 1u);
  EXPECT_EQ(offset_of(im, 2), 0ul);
  EXPECT_EQ(ovl_of(im, 3), 0u);
  EXPECT_EQ(offset_of(im, 3), 5040ul * 13);
  // Placing game 3 back in file 0 does not pull the automatic placing back with it: game 4 follows
  // game 2 in file 1, after its two names.
  EXPECT_EQ(ovl_of(im, 4), 1u);
  EXPECT_EQ(offset_of(im, 4), 2ul * 13);
  EXPECT_EQ(cfg_field(im, 1), 1u);  // last_ovl
  EXPECT_EQ(cfg_field(im, 2), 4u);  // names_in_last_ovl
  EXPECT_EQ(im.ovl[0].bytes.size(), 5041u * 13);
  EXPECT_FALSE(im.ovl[2].present);

  // Now 5040 + 2 names are asked of file 0. A game with a chosen overlay is refused when it does
  // not fit, not moved to another file.
  list[2].files = {"ONE.DAT", "TWO.DAT"};
  std::string err = db_encode(list, &im);
  EXPECT_EQ(err.rfind("game 3 \"Placed\": overlay:", 0), 0u) << err;
}

TEST(Build, OverlayFilesRunOutAfterSeventy) {
  db_list list;
  for (int i = 1; i <= 71; i++) {
    list.push_back(game(static_cast<uint16_t>(i), "Many", static_cast<uint8_t>(i)));
    // Two games of 3000 names exceed 5041, so each takes a file of its own. Seventy games use
    // files 0 to 69 and the 71st finds none left.
    list.back().files.assign(3000, "X.DAT");
  }
  db_image im;
  std::string err = db_encode(list, &im);
  EXPECT_EQ(err.rfind("game 71 \"Many\": files:", 0), 0u) << err;
  list.pop_back();
  EXPECT_EQ(db_encode(list, &im), "");
  EXPECT_TRUE(im.ovl[69].present);
}

TEST(WriteImage, ReplacesTheOldDatabaseAndKeepsOtherFiles) {
  scratch s;
  fs::path db = s.dir / "bin";
  db_list big = {game(1, "A", 1), game(2, "B", 2), game(3, "C", 3)};
  // Choosing file 4 makes the first build leave a files4.ovl, which the smaller second build has
  // to remove.
  big[1].ovl = 4;
  ASSERT_EQ(db_build(big, db.u8string()), "");
  EXPECT_TRUE(fs::exists(db / "files4.ovl"));
  write_bytes(db / "purgatex", "program");

  db_list small = {game(1, "Only", 9)};
  db_image im;
  // Encoded separately, to have the bytes that the files on disk must match.
  ASSERT_EQ(db_encode(small, &im), "");
  ASSERT_EQ(db_build(small, db.u8string()), "");
  EXPECT_EQ(read_bytes(db / "purgatex.cfg"), im.cfg.bytes);
  EXPECT_EQ(read_bytes(db / "verify.ovl"), im.verify.bytes);
  EXPECT_EQ(read_bytes(db / "files0.ovl"), im.ovl[0].bytes);
  EXPECT_FALSE(fs::exists(db / "files4.ovl"));  // an old overlay beyond the new last one
  EXPECT_TRUE(fs::exists(db / "purgatex"));
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(s.dir)) names.insert(e.path().filename().u8string());
  EXPECT_EQ(names, std::set<std::string>{"bin"});  // no temporary left beside
}

TEST(WriteImage, MakesAMissingDirectory) {
  scratch s;
  fs::path db = s.dir / "a" / "b";
  // Two levels are missing and the path ends in a slash; the build has to cope with both.
  ASSERT_EQ(db_build({game(1, "A", 1)}, db.u8string() + "/"), "");
  EXPECT_TRUE(fs::exists(db / "main.ovl"));
  // Only b may be in the parent, so nothing temporary was left there.
  EXPECT_EQ(std::distance(fs::directory_iterator(s.dir / "a"), fs::directory_iterator()), 1);
}

TEST(WriteImage, RefusesAFileInPlaceOfTheDirectory) {
  scratch s;
  write_bytes(s.dir / "db", "not a directory");
  std::string err = db_build({game(1, "A", 1)}, (s.dir / "db").u8string());
  EXPECT_NE(err, "");
  // The 15 bytes of "not a directory" are still there, and the line below checks that nothing was
  // put beside them.
  EXPECT_EQ(read_bytes(s.dir / "db").size(), 15u);
  EXPECT_EQ(std::distance(fs::directory_iterator(s.dir), fs::directory_iterator()), 1);
}

// The places read_stamp first reads, pulled back into short files.
TEST(FakeProgram, StampPositionsFollowThePullBack) {
  // Six bytes must fit between the position and the end. The expected values agree with taking
  // four fifths, rounded down, until they do: for length 1000, 2048 goes to 1638, 1310, 1048 and
  // 838. Length 0xA006 just holds a stamp at 0xA000, and one byte less moves it to 0x8000.
  struct {
    uint32_t start;
    uint64_t length;
    int64_t at;
  } cases[] = {
      {0x300, 1000, 768},  {0x800, 1000, 838},   {0xA000, 1000, 920}, {0x300, 5000, 768},
      {0x800, 5000, 2048}, {0xA000, 5000, 4396}, {0x300, 773, 614},   {0xA000, 0xA006, 0xA000},
      {0xA000, 0xA005, 0x8000},
  };
  for (const auto& c : cases) EXPECT_EQ(first_stamp_position(c.start, c.length), c.at) << c.start << " " << c.length;
}

TEST(FakeProgram, CarriesTheStampsAndNothingElse) {
  scratch s;
  struct {
    // The positions for 1000 and 5000 are those of the table in the test before; 50000 is long
    // enough for the unmoved places.
    uint64_t length;
    int64_t main_at, verify_at, second_at;
  } cases[] = {{1000, 768, 838, 920}, {5000, 768, 2048, 4396}, {50000, 0x300, 0x800, 0xA000}};
  for (const auto& c : cases) {
    db_game g = game(1, "Fake", 0xC3);
    g.file_length = c.length;
    set_stamp(g.second_stamp, 0x7E);
    fs::path p = s.dir / "GAME.EXE";
    ASSERT_EQ(fake_program(g, p.u8string()), "");
    std::vector<uint8_t> b = read_bytes(p);
    // The size has to be right before the positions below are used as indexes.
    ASSERT_EQ(b.size(), c.length);
    EXPECT_EQ(0, std::memcmp(&b[c.main_at], g.main_stamp, 6)) << c.length;
    EXPECT_EQ(0, std::memcmp(&b[c.verify_at], g.verify_stamp, 6)) << c.length;
    EXPECT_EQ(0, std::memcmp(&b[c.second_at], g.second_stamp, 6)) << c.length;
    // Three stamps of six bytes without a zero leave length - 18 zeros, so any other byte written
    // would lower the count.
    EXPECT_EQ(std::count(b.begin(), b.end(), 0), static_cast<long>(c.length - 18)) << c.length;
  }
}

TEST(FakeProgram, WithoutASecondStampNothingLandsThere) {
  scratch s;
  db_game g = game(1, "No second", 0xC3);
  fs::path p = s.dir / "GAME.EXE";
  ASSERT_EQ(fake_program(g, p.u8string()), "");
  std::vector<uint8_t> b = read_bytes(p);
  // Main and verify stamps account for the 12; the next line looks at the place where a second
  // stamp would go.
  EXPECT_EQ(std::count(b.begin(), b.end(), 0), static_cast<long>(g.file_length - 12));
  EXPECT_EQ(std::count(b.begin() + 0xA000, b.begin() + 0xA006, 0), 6);
}

TEST(FakeProgram, RefusesShortAndOverlappingLengths) {
  scratch s;
  // Below six bytes no stamp fits at all. By the four fifths above, length 40 would put the main
  // stamp at 32 and the verify stamp at 28, sharing bytes 32 and 33.
  for (uint64_t length : {0, 5, 6, 10, 40}) {
    db_game g = game(1, "Tiny", 0xC3);
    g.file_length = length;
    fs::path p = s.dir / "TINY.EXE";
    std::string err = fake_program(g, p.u8string());
    EXPECT_EQ(err.rfind("game 1 \"Tiny\": length:", 0), 0u) << length << ": " << err;
    EXPECT_FALSE(fs::exists(p)) << length;
  }
}

TEST(FakeGameDir, WritesTheMainProgramAndTheOtherFiles) {
  scratch s;
  db_game g = game(4, "Dir test", 0x12);
  g.exe_name = "Dirt.Exe";
  // DIRT.EXE is the main program in other letters. It must not become a second file, and the
  // spelling of exe_name is the one that stays.
  g.files = {"DIRT.EXE", "DIRT.DAT", "SAVE.001"};
  fs::path d = s.dir / "g" / "game0004";
  ASSERT_EQ(fake_game_dir(g, d.u8string()), "");
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(d)) names.insert(e.path().filename().u8string());
  EXPECT_EQ(names, (std::set<std::string>{"Dirt.Exe", "DIRT.DAT", "SAVE.001"}));
  EXPECT_EQ(fs::file_size(d / "Dirt.Exe"), g.file_length);

  // A deleted game is refused before its directory is made.
  g.deleted = 1;
  EXPECT_NE(fake_game_dir(g, (s.dir / "deleted").u8string()), "");
  EXPECT_FALSE(fs::exists(s.dir / "deleted"));
}

// A name from a list never leads out of the game's directory.
TEST(FakeGameDir, RefusesNamesWithAPath) {
  scratch s;
  for (const char* bad : {"../ESCAPE.DAT", "SUB/X.DAT", "SUB\\X.DAT", "..", ""}) {
    db_game g = game(4, "Escape", 0x12);
    // The bad name comes after a good one, so the last check of this test also shows that names
    // are examined before anything is written.
    g.files = {"GAME.EXE", bad};
    std::string err = fake_game_dir(g, (s.dir / "g" / "in").u8string());
    EXPECT_EQ(err.rfind("game 4 \"Escape\": files:", 0), 0u) << bad << ": " << err;
    // With the file list good again, the exe name is the one thing left to refuse.
    g.files = {"GAME.EXE"};
    g.exe_name = bad;
    err = fake_game_dir(g, (s.dir / "g" / "in").u8string());
    EXPECT_EQ(err.rfind("game 4 \"Escape\": exe:", 0), 0u) << bad << ": " << err;
  }
  EXPECT_FALSE(fs::exists(s.dir / "g"));
}

}  // namespace
