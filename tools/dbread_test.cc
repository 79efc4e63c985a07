// Reading databases back: decode gives the list again, check finds every
// kind of damage and never trusts the files.
#include "tools/dbread.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "engine/database/datafile.h"
#include "tools/dbjson.h"

namespace {

// Games made with the same stamp_byte get equal main stamps, so the encoder chains them, while the
// last byte of the verify stamp carries the number and keeps them apart. The second stamp stays
// all zero unless a test sets it.
db_game game(uint16_t number, const char* description, uint8_t stamp_byte) {
  db_game g;
  g.number = number;
  g.description = description;
  g.exe_name = "GAME.EXE";
  g.file_length = 30000 + number;
  const uint8_t m[6] = {stamp_byte, 0x10, 0x20, 0x30, 0x40, 0x50};
  const uint8_t v[6] = {stamp_byte, 0x91, 0x92, 0x93, 0x94, static_cast<uint8_t>(number)};
  std::memcpy(g.main_stamp, m, 6);
  std::memcpy(g.verify_stamp, v, 6);
  g.files = {"GAME.EXE", "G" + std::to_string(number) + ".DAT"};
  return g;
}

// A loading failure is reported with EXPECT because the ASSERT macros need a function that returns
// void, and this one returns the list.
db_list demo_list() {
  db_list list;
  std::string err = db_load_source(DEMO_SOURCE, &list);
  EXPECT_EQ(err, "");
  return list;
}

// Lists that exercise every part of the format: shared stamps, deleted
// numbers with and without data, explicit overlays, games without names.
std::vector<db_list> sample_lists() {
  std::vector<db_list> lists;
  lists.push_back(demo_list());

  // Games 2, 5 and 9 have the same main stamp, but 5 is marked deleted below, so the chain must
  // run from 9 straight to 2. Game 9 asks for overlay 3, which leaves files1.ovl and files2.ovl
  // present but empty. Numbers 1, 4, 6 to 8, 10 and 11 become gaps.
  db_list mixed = {game(2, "Two", 1), game(5, "Five", 1), game(9, "Nine", 1), game(3, "Three", 4)};
  mixed[1].deleted = 1;
  mixed[2].ovl = 3;
  mixed[3].files.clear();
  mixed[3].second_stamp[0] = 0xEE;
  db_game gone;
  // Number 12 is the highest, so the files end with the record of a deleted game that has no data.
  gone.number = 12;
  gone.deleted = 1;
  mixed.push_back(gone);
  lists.push_back(mixed);

  db_list spill = {game(1, "Big", 1), game(2, "Next", 2), game(3, "Back", 3)};
  // 5040 names leave room for one more, so the two names of game 2 go to files1.ovl. Game 3 asks
  // for files0.ovl and fills it to exactly 5041. Packed automatically it would have followed game
  // 2, so decoding has to report its overlay.
  spill[0].files.assign(5040, "BIG.DAT");
  spill[2].ovl = 0;
  spill[2].files = {"ONE.DAT"};
  lists.push_back(spill);

  // An empty list still encodes: game_count is 0, main.ovl and verify.ovl are empty, and so is
  // files0.ovl.
  lists.push_back({});
  return lists;
}

std::string describe(const db_list& list) { return db_format_source(list).substr(0, 300); }

TEST(Decode, GivesTheSameListAndTheSameFilesBack) {
  for (db_list list : sample_lists()) {
    db_image image;
    ASSERT_EQ(db_encode(list, &image), "");
    db_list back;
    ASSERT_EQ(db_decode(image, &back), "");
    // Every number appears once the list is decoded; gaps as deleted games.
    db_list numbered = list;
    // db_encode numbers its own copy of the list, so the same numbering is repeated here to learn
    // which number a game given as 0 received.
    ASSERT_EQ(db_number_games(&numbered), "");
    db_image again;
    // Comparing whole files after a second encoding also catches differences in chains, counts and
    // name offsets, for which db_game has no fields.
    ASSERT_EQ(db_encode(back, &again), "") << describe(list);
    EXPECT_EQ(again.cfg.bytes, image.cfg.bytes) << describe(list);
    EXPECT_EQ(again.main.bytes, image.main.bytes) << describe(list);
    EXPECT_EQ(again.verify.bytes, image.verify.bytes) << describe(list);
    for (int n = 0; n < db_ovl_files; n++) {
      EXPECT_EQ(again.ovl[n].present, image.ovl[n].present) << n;
      EXPECT_EQ(again.ovl[n].bytes, image.ovl[n].bytes) << n;
    }
    for (const db_game& g : numbered) {
      // ASSERT leaves the test before the next line could index past the end; game n must stand at
      // index n - 1 of the decoded list.
      ASSERT_LE(g.number, back.size());
      const db_game& b = back[g.number - 1];
      EXPECT_EQ(b.number, g.number);
      EXPECT_EQ(b.deleted, g.deleted);
      EXPECT_EQ(b.description, g.description);
      EXPECT_EQ(b.exe_name, g.exe_name);
      EXPECT_EQ(b.file_length, g.file_length);
      EXPECT_EQ(0, std::memcmp(b.main_stamp, g.main_stamp, 6));
      EXPECT_EQ(0, std::memcmp(b.verify_stamp, g.verify_stamp, 6));
      EXPECT_EQ(0, std::memcmp(b.second_stamp, g.second_stamp, 6));
      EXPECT_EQ(b.files, g.files);
      // An overlay that was asked for must come back as its number, and an automatically packed
      // one as -1.
      EXPECT_EQ(b.ovl, g.ovl) << "game " << g.number;
    }
  }
}

TEST(Check, SoundDatabasesHaveNoProblems) {
  for (const db_list& list : sample_lists()) {
    db_image image;
    ASSERT_EQ(db_encode(list, &image), "");
    // Comparing with an empty vector, rather than testing for emptiness, makes a failure print the
    // lines that were found.
    EXPECT_EQ(db_check(image), std::vector<std::string>()) << describe(list);
  }
}

// The damage is done to the plain bytes, which are scrambled again after.
struct plain_files {
  std::vector<uint8_t> cfg, main, verify, ovl0;
};

// Low byte first: 40 is stored as 0x28, 0x00. Two bytes must exist from at onward.
void set16(std::vector<uint8_t>& b, size_t at, unsigned v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void set32(std::vector<uint8_t>& b, size_t at, unsigned long v) {
  for (int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Offset of a field in verify.ovl, with records of 73 bytes counted from 1: rec(3, 71) is 2 * 73 +
// 71 = 217. n must not be 0, or the unsigned subtraction wraps.
size_t rec(unsigned n, size_t field) { return (n - 1) * 73 + field; }

std::vector<uint8_t> unscrambled(const db_file& f) {
  std::vector<uint8_t> b = f.bytes;
  descramble(b.data(), b.size());
  return b;
}
// b is a copy, so scrambling it leaves the caller's plain bytes alone. The present flag keeps its
// value.
void put_back(db_file* f, std::vector<uint8_t> b) {
  scramble(b.data(), b.size());
  f->bytes = b;
}

TEST(Check, ReportsEachKindOfDamage) {
  // Games 1 to 6; 2 and 5 share a main stamp (5 leads to 2); 4 is deleted.
  db_list list = {game(1, "One", 1), game(2, "Two", 2), game(3, "Three", 3), game(5, "Five", 2), game(6, "Six", 6)};
  // The expected messages rest on these totals: 6 numbers, 1 deleted, 1 duplicate, 4 different
  // live stamps, and 5 games with 2 names of 13 bytes, which makes the 130 bytes of files0.ovl.
  db_image good;
  ASSERT_EQ(db_encode(list, &good), "");

  // spoil changes either the plain bytes or, to take a file away, the image itself. In the
  // wrapping case, 0xFFFFFFF0 plus 26 bytes of names is 10 in 32-bit arithmetic, which would look
  // like a place inside the file.
  struct damage {
    const char* what;
    std::function<void(plain_files&, db_image&)> spoil;
    const char* expect;
  } cases[] = {
      {"cfg marker", [](plain_files& p, db_image&) { p.cfg[10] ^= 1; }, "purgatex.cfg: marker 0x55ab"},
      {"verify marker", [](plain_files& p, db_image&) { p.verify[rec(3, 71)] = 0; }, "verify.ovl record 3: marker"},
      {"chain to itself", [](plain_files& p, db_image&) { set16(p.verify, rec(2, 69), 2); },
       "game 2: its chain loops back to game 2"},
      {"chain in a ring", [](plain_files& p, db_image&) { set16(p.verify, rec(2, 69), 5); },
       "game 5: its chain loops back to game 2"},
      {"chain to a missing game", [](plain_files& p, db_image&) { set16(p.verify, rec(5, 69), 40); },
       "game 5: its chain names game 40, which verify.ovl lacks"},
      {"chain to a deleted game", [](plain_files& p, db_image&) { set16(p.verify, rec(3, 69), 4); },
       "game 3: its chain leads to deleted game 4"},
      {"chain broken", [](plain_files& p, db_image&) { set16(p.verify, rec(5, 69), 0); },
       "game 2: never reached, no chain from game 5 leads to it"},
      {"locator past its file", [](plain_files& p, db_image&) { set32(p.verify, rec(6, 65), 1000); },
       "game 6: 2 names at offset 1000 run past the end of files0.ovl"},
      {"offset that wraps", [](plain_files& p, db_image&) { set32(p.verify, rec(6, 65), 0xFFFFFFF0ul); },
       "run past the end of files0.ovl"},
      {"overlay 70", [](plain_files& p, db_image&) { p.verify[rec(1, 64)] = 70; },
       "game 1: overlay number 70 is 70 or more"},
      {"overlay missing", [](plain_files& p, db_image&) { p.verify[rec(1, 64)] = 9; },
       "game 1: its names are in files9.ovl, which is missing"},
      {"wrong game number", [](plain_files& p, db_image&) { set16(p.main, 2 * 8 + 6, 7); },
       "main.ovl entry 3: game number 7"},
      {"main stamps differ", [](plain_files& p, db_image&) { p.main[0] ^= 0x80; },
       "game 1: the main stamps of main.ovl and verify.ovl differ"},
      {"deleted count", [](plain_files& p, db_image&) { set16(p.cfg, 8, 0); },
       "purgatex.cfg: deleted_count 0, but main.ovl holds 1"},
      {"duplicate count", [](plain_files& p, db_image&) { set16(p.cfg, 6, 3); },
       "purgatex.cfg: duplicate_count 3, but main.ovl holds 1"},
      {"index too small", [](plain_files& p, db_image&) { set16(p.cfg, 6, 8); },
       "the counts size the stamp index for 2 stamps, main.ovl holds 4"},
      {"last_ovl", [](plain_files& p, db_image&) { set16(p.cfg, 2, 70); }, "purgatex.cfg: last_ovl 70 is 70 or more"},
      {"names in last ovl", [](plain_files& p, db_image&) { set16(p.cfg, 4, 3); },
       "purgatex.cfg: names_in_last_ovl 3, but files0.ovl holds 130 bytes"},
      {"description unterminated", [](plain_files& p, db_image&) { std::memset(&p.verify[rec(1, 20)], 'x', 21); },
       "game 1: the description has no terminator"},
      {"name not 8.3", [](plain_files& p, db_image&) { p.ovl0[13 + 4] = ' '; }, "is not an 8.3 name"},
      {"short main", [](plain_files& p, db_image&) { p.main.resize(20); }, "main.ovl: 2 entries, game_count is 6"},
      {"short verify", [](plain_files& p, db_image&) { p.verify.resize(73 * 5 + 10); },
       "verify.ovl: 5 records, game_count is 6"},
      {"no main", [](plain_files&, db_image& im) { im.main = db_file(); }, "main.ovl: missing"},
      {"no cfg", [](plain_files&, db_image& im) { im.cfg = db_file(); }, "purgatex.cfg: missing"},
      {"short cfg", [](plain_files& p, db_image&) { p.cfg.resize(11); }, "purgatex.cfg: 11 bytes"},
      {"no overlay", [](plain_files&, db_image& im) { im.ovl[0] = db_file(); }, "files0.ovl: missing"},
  };
  for (const damage& c : cases) {
    // A fresh copy for each case keeps one kind of damage from hiding or causing the next.
    db_image im = good;
    plain_files p{unscrambled(im.cfg), unscrambled(im.main), unscrambled(im.verify), unscrambled(im.ovl[0])};
    c.spoil(p, im);
    // A file the case removed must stay removed, so its old bytes are not put back. No case
    // removes verify.ovl, hence no test there.
    if (im.cfg.present) put_back(&im.cfg, p.cfg);
    if (im.main.present) put_back(&im.main, p.main);
    put_back(&im.verify, p.verify);
    if (im.ovl[0].present) put_back(&im.ovl[0], p.ovl0);
    std::vector<std::string> problems = db_check(im);
    bool seen = false;
    // One kind of damage may upset several checks, so the expected text may be part of any line
    // and further lines are allowed.
    for (const std::string& line : problems) seen = seen || line.find(c.expect) != std::string::npos;
    std::string all;
    for (const std::string& line : problems) all += "\n  " + line;
    EXPECT_TRUE(seen) << c.what << ": expected \"" << c.expect << "\" among:" << all;
  }
}

// Random files must be described, never followed past their ends.
TEST(Check, SurvivesRandomFiles) {
  // The fixed seed gives the same files on each run, so a failure can be repeated.
  std::mt19937 rng(1234);
  db_image good;
  ASSERT_EQ(db_encode(demo_list(), &good), "");
  for (int round = 0; round < 300; round++) {
    db_image im = good;
    db_file* files[] = {&im.cfg, &im.main, &im.verify, &im.ovl[0], &im.ovl[1]};
    for (db_file* f : files) {
      // About a third of the files become pure noise of 0 to 199 bytes. The others get up to four
      // changed bytes, so that most of their structure survives and the deeper checks are reached.
      if (rng() % 3 == 0) {
        f->bytes.resize(rng() % 200);
        for (uint8_t& b : f->bytes) b = static_cast<uint8_t>(rng());
      } else {
        // The test for emptiness also keeps the remainder from dividing by zero.
        for (int k = 0; k < 4 && !f->bytes.empty(); k++) f->bytes[rng() % f->bytes.size()] = static_cast<uint8_t>(rng());
      }
    }
    db_list back;
    // Either outcome is acceptable for noise, so both results are ignored. What counts is that the
    // calls return and that a random game_count cannot inflate the list.
    db_check(im);
    db_decode(im, &back);
    EXPECT_LE(back.size(), static_cast<size_t>(db_max_games));
  }
}

}  // namespace
