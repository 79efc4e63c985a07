#include "engine/database/identify.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/database/stamp_index.h"
#include "engine/database/test_database.h"
#include "platform/test_faults.h"

namespace {

// A zero-filled file with stamps put at the given places.
bytes program(size_t length, const std::vector<std::pair<size_t, stamp6>>& stamps) {
  bytes b(length, 0);
  for (const auto& s : stamps)
    for (int i = 0; i < 6; i++) b[s.first + i] = s.second.b[i];
  return b;
}

// Bytes that are never zero and differ from their neighbours, so that a
// read shows where it was taken from.
bytes patterned(size_t length) {
  bytes b(length);
  for (size_t i = 0; i < length; i++) b[i] = static_cast<uint8_t>(1 + (i * 7 + i / 251) % 255);
  return b;
}

struct stamp_reader : testing::Test {
  temp_dir dir;
  recording_guard g;
  os_file* f = nullptr;
  int64_t length = 0;
  bytes content;
  void open(const bytes& b) {
    close();
    content = b;
    dir.write("f.bin", b);
    int status = -1;
    f = open_for_read(dir.file("f.bin").c_str(), &status);
    ASSERT_EQ(status, 0);
    length = os_file_length(f);
  }
  void close() {
    os_close(f);
    f = nullptr;
  }
  void TearDown() override { close(); }
  // Reads from start; gives the result and the place the stamp came from.
  int read_at(uint32_t start, int64_t* from, uint8_t* buf) {
    uint32_t pos = start;
    int r = read_stamp(f, length, &pos, 6, buf);
    *from = static_cast<int64_t>(pos) - 512;
    return r;
  }
};

TEST_F(stamp_reader, positions_are_pulled_back_into_short_files) {
  struct position_case {
    size_t length;
    uint32_t start;
    int64_t from;
  };
  for (const position_case& c :
       {position_case{1000, 0x300, 768}, position_case{1000, 0x800, 838}, position_case{1000, 0xA000, 920},
        position_case{5000, 0x300, 768}, position_case{5000, 0x800, 2048}, position_case{5000, 0xA000, 4396},
        position_case{773, 0x300, 614}, position_case{774, 0x300, 768}, position_case{6, 0x300, 0},
        position_case{50000, 0xA000, 0xA000}}) {
    SCOPED_TRACE(std::to_string(c.length) + " bytes from " + std::to_string(c.start));
    open(patterned(c.length));
    uint8_t buf[6];
    int64_t from = -1;
    EXPECT_EQ(read_at(c.start, &from, buf), 0);
    EXPECT_EQ(from, c.from);
    EXPECT_EQ(0, std::memcmp(buf, &content[static_cast<size_t>(c.from)], 6));
  }
}

TEST_F(stamp_reader, shorter_than_a_stamp_gives_2) {
  for (size_t n : {0, 1, 5}) {
    open(patterned(n));
    uint8_t buf[6];
    int64_t from;
    EXPECT_EQ(read_at(0x300, &from, buf), 2) << n;
  }
}

TEST_F(stamp_reader, blank_positions_are_stepped_over) {
  // Zero runs where the first four tries land: 768, 819, 851, 872.
  bytes b = patterned(1000);
  for (size_t at : {768, 819, 851, 872})
    for (size_t i = 0; i < 6; i++) b[at + i] = 0;
  open(b);
  uint8_t buf[6];
  int64_t from = -1;
  EXPECT_EQ(read_at(0x300, &from, buf), 0);
  EXPECT_EQ(from, 885);
  // One zero run only: the next try is at 819.
  b = patterned(1000);
  for (size_t i = 0; i < 6; i++) b[768 + i] = 0;
  open(b);
  EXPECT_EQ(read_at(0x300, &from, buf), 0);
  EXPECT_EQ(from, 819);
}

TEST_F(stamp_reader, gives_up_after_100_blank_positions) {
  open(bytes(60000, 0));
  uint8_t buf[6];
  uint32_t pos = 0x300;
  EXPECT_EQ(read_stamp(f, length, &pos, 6, buf), 12);
  // 101 reads, each 512 on from the last: the 101st is not looked at.
  EXPECT_EQ(pos, 0x300u + 101 * 512);
  // A stamp on the 100th position is still found, on the 101st it is not.
  for (int nth : {100, 101}) {
    bytes b(60000, 0);
    size_t at = 0x300 + static_cast<size_t>(nth - 1) * 512;
    b[at + 2] = 0x42;
    open(b);
    pos = 0x300;
    EXPECT_EQ(read_stamp(f, length, &pos, 6, buf), nth == 100 ? 0 : 12) << nth;
  }
}

TEST_F(stamp_reader, a_failed_read_gives_3) {
  open(patterned(1000));
  uint8_t buf[6];
  uint32_t pos = 0x800;
  // The length says more than the file holds: the read comes up short.
  EXPECT_EQ(read_stamp(f, 10000, &pos, 6, buf), 3);
}

// The search as one read per try, to hold the windowed search against.
int read_stamp_per_try(os_file* f, int64_t file_length, uint32_t* position, int length, uint8_t* buf) {
  if (length <= 0 || file_length < length) return 2;
  for (int tries = 1;; tries++) {
    uint64_t pos = *position;
    while (static_cast<int64_t>(pos) + length > file_length) pos = pos * 4 / 5;
    *position = static_cast<uint32_t>(pos);
    if (os_pread(f, static_cast<int64_t>(pos), buf, static_cast<size_t>(length)) != length) return 3;
    *position += 512;
    if (tries > 100) return 12;
    for (int i = 0; i < length; i++)
      if (buf[i]) return 0;
  }
}

TEST_F(stamp_reader, the_windowed_search_finds_what_one_read_per_try_finds) {
  struct file_case {
    const char* what;
    size_t length;
    std::vector<size_t> marks;  // single nonzero bytes
  };
  std::vector<file_case> cases = {
      {"all zero, long", 120000, {}},
      {"all zero, pulled back", 20000, {}},
      {"all zero, tiny", 9, {}},
      {"stamp on the first try", 60000, {0x300, 0x800, 0xA000}},
      {"stamp on the 9th try, past the first window", 60000, {0x300 + 8 * 512 + 5, 0x800 + 8 * 512, 0xA000 + 8 * 512 + 1}},
      {"stamp on the 100th try", 120000, {0x300 + 99 * 512, 0x800 + 99 * 512 + 5, 0xA000 + 99 * 512}},
      {"stamp on the 101st try", 120000, {0x300 + 100 * 512, 0x800 + 100 * 512, 0xA000 + 100 * 512}},
      {"stamp between tries", 60000, {0x300 + 6, 0x800 + 511, 0xA000 + 100}},
      {"stamp where pulled-back tries land", 3000, {2299, 2400, 2900, 2993}},
      {"short file, stamp at its end", 1000, {999}},
      {"just past the first window", 0x300 + 4096 + 6, {0x300 + 4096 + 2}},
  };
  for (const file_case& c : cases) {
    bytes b(c.length, 0);
    for (size_t m : c.marks)
      if (m < b.size()) b[m] = 0x5A;
    open(b);
    for (uint32_t start : {0x300u, 0x800u, 0xA000u, 0u, 200000u}) {
      for (int stamp_length : {6, 1, 5000}) {
        SCOPED_TRACE(std::string(c.what) + " from " + std::to_string(start) + ", " + std::to_string(stamp_length) + " bytes");
        std::vector<uint8_t> want(static_cast<size_t>(stamp_length)), got(want.size());
        uint32_t want_pos = start, got_pos = start;
        int want_r = read_stamp_per_try(f, length, &want_pos, stamp_length, want.data());
        int got_r = read_stamp(f, length, &got_pos, stamp_length, got.data());
        EXPECT_EQ(got_r, want_r);
        EXPECT_EQ(got_pos, want_pos);
        if (want_r == 0) {
          EXPECT_EQ(got, want);
        }
      }
    }
    // A length that says more than the file holds fails the same way.
    uint32_t want_pos = 0x300, got_pos = 0x300;
    uint8_t want[6], got[6];
    int64_t claimed = static_cast<int64_t>(c.length) + 3000;
    EXPECT_EQ(read_stamp(f, claimed, &got_pos, 6, got), read_stamp_per_try(f, claimed, &want_pos, 6, want)) << c.what;
    EXPECT_EQ(got_pos, want_pos) << c.what;
  }
}

TEST_F(stamp_reader, a_run_of_zero_bytes_is_searched_in_memory) {
  struct read_case {
    size_t stamp_try;  // 0: none
    int most_reads;
  };
  for (const read_case& c : {read_case{1, 1}, read_case{8, 1}, read_case{9, 2}, read_case{100, 2}, read_case{0, 2}}) {
    SCOPED_TRACE(c.stamp_try);
    bytes b(120000, 0);
    if (c.stamp_try) b[0x300 + (c.stamp_try - 1) * 512 + 3] = 1;
    open(b);
    uint8_t buf[6];
    uint32_t pos = 0x300;
    os_fault counter(fault_read, 1000);
    EXPECT_EQ(read_stamp(f, length, &pos, 6, buf), c.stamp_try ? 0 : 12);
    EXPECT_GE(counter.calls(), 1);
    EXPECT_LE(counter.calls(), c.most_reads);
  }
}

// Whichever read of the search fails, the first window or the second (and
// the stamp read alone after it), the search gives 3; a fault after the
// second window is never met, since the stamp at the 21st try lies in it.
TEST_F(stamp_reader, a_read_failing_anywhere_in_the_search_gives_3) {
  bytes b(120000, 0);
  b[0x300 + 20 * 512] = 7;
  open(b);
  uint8_t buf[6];
  for (size_t pass : {0, 1, 2}) {
    SCOPED_TRACE(pass);
    uint32_t pos = 0x300;
    os_fault fault(fault_read, pass);
    EXPECT_EQ(read_stamp(f, length, &pos, 6, buf), pass < 2 ? 3 : 0);
    EXPECT_EQ(fault.calls(), pass < 2 ? static_cast<int>(pass) + 2 : 2);
  }
  uint32_t pos = 0x300;
  EXPECT_EQ(read_stamp(f, length, &pos, 6, buf), 0);
  EXPECT_EQ(pos, 0x300u + 21 * 512);
}

// ---- identification ----

const size_t big = 50000;  // long enough that every stamp sits at its start

struct identify_fixture : testing::Test {
  temp_dir dir;
  recording_guard g;
  tiny_db db;
  void SetUp() override { program_dir.clear(); }
  void TearDown() override { set_env("PURGATEX", nullptr); }

  tiny_game& add(unsigned seed, uint32_t length) {
    tiny_game game;
    game.main_stamp = make_stamp(seed);
    game.verify_stamp = make_stamp(seed + 1000);
    game.length = length;
    game.description = "Game " + std::to_string(seed);
    db.games.push_back(game);
    return db.games.back();
  }
  void load() {
    db.write(dir);
    use_data_dir(dir);
    read_config(cfg_path.c_str(), &the_cfg);
    build_stamp_index();
  }
  std::string file(const std::string& name, const bytes& b) { return dir.write(name, b); }
  // Every file is identified by name and, as an archive's member is, from
  // the bytes identification may read held in memory: both give one answer.
  bool compare_in_memory = true;
  // The game's number, of the last identify.
  uint16_t number = 0;
  int identify(const std::string& path, verify_record* r) {
    identified_game found;
    int by_name = identify_game(nullptr, path.c_str(), &found);
    std::memcpy(r, &found.record, sizeof *r);
    number = found.number;
    if (compare_in_memory) {
      std::FILE* f = std::fopen(path.c_str(), "rb");
      bytes b;
      if (f) {
        int c;
        while ((c = std::fgetc(f)) != EOF) b.push_back(static_cast<uint8_t>(c));
        std::fclose(f);
      }
      identified_game m;
      EXPECT_EQ(identify_bytes(b.data(), std::min(b.size(), identify_reach), static_cast<int64_t>(b.size()), &m),
                by_name)
          << path << ", " << b.size() << " bytes in memory";
      EXPECT_EQ(m.number, number) << path;
      if (by_name == match_found) {
        EXPECT_EQ(0, std::memcmp(&m.record, r, sizeof m.record));
      }
    }
    return by_name;
  }
};

TEST_F(identify_fixture, the_farthest_stamp_lies_within_what_is_kept_in_memory) {
  tiny_game& game = add(1, 120000);
  game.second_stamp = make_stamp(2000);
  load();
  verify_record r{};
  stamp6 other = make_stamp(2001);
  // The second stamp on the 100th try, after 99 blank places: compared.
  const size_t last_try = 0xA000 + 99 * 512;
  EXPECT_EQ(identify(file("a.exe", program(120000, {{0x300, make_stamp(1)}, {0x800, make_stamp(1001)},
                                                    {last_try, make_stamp(2000)}})), &r), 11);
  EXPECT_EQ(identify(file("b.exe", program(120000, {{0x300, make_stamp(1)}, {0x800, make_stamp(1001)},
                                                    {last_try, other}})), &r), 9);
  // One place further nothing is found, and nothing is compared.
  EXPECT_EQ(identify(file("c.exe", program(120000, {{0x300, make_stamp(1)}, {0x800, make_stamp(1001)},
                                                    {last_try + 512, other}})), &r), 11);
}

TEST_F(identify_fixture, checks_length_verify_and_second_stamp) {
  tiny_game& game = add(1, big);
  game.second_stamp = make_stamp(2000);
  load();
  stamp6 main = make_stamp(1), verify = make_stamp(1001), second = make_stamp(2000);
  stamp6 second_tail = second;  // equal in its first byte only
  second_tail.b[1] ^= 0xFF;
  second_tail.b[5] ^= 0x0F;
  stamp6 second_head = second;
  second_head.b[0] ^= 0x01;
  stamp6 other_verify = make_stamp(5);
  struct id_case {
    const char* what;
    size_t length;
    stamp6 verify, second;
    int want;
  };
  for (const id_case& c : {
           id_case{"exact", big, verify, second, 11},
           id_case{"10 bytes longer", big + 10, verify, second, 11},
           id_case{"10 bytes shorter", big - 10, verify, second, 11},
           id_case{"11 bytes longer", big + 11, verify, second, 7},
           id_case{"11 bytes shorter", big - 11, verify, second, 7},
           id_case{"verify differs", big, other_verify, second, 8},
           id_case{"second differs in first byte", big, verify, second_head, 9},
           id_case{"second differs in other bytes", big, verify, second_tail, 11},
           id_case{"verify and length wrong", big + 50, other_verify, second, 7},
           id_case{"verify and second wrong", big, other_verify, second_head, 9},
           id_case{"all three wrong", big - 100, other_verify, second_head, 7},
       }) {
    SCOPED_TRACE(c.what);
    std::string p = file("game.exe", program(c.length, {{0x300, main}, {0x800, c.verify}, {0xA000, c.second}}));
    verify_record r{};
    EXPECT_EQ(identify(p, &r), c.want);
    if (c.want == 11) {
      EXPECT_STREQ(r.description, "Game 1");
    }
  }
}

TEST_F(identify_fixture, a_blank_or_unread_second_stamp_is_not_compared) {
  add(1, big);  // no second stamp in the record
  tiny_game& with_second = add(2, 3000);
  with_second.second_stamp = make_stamp(2002);
  load();
  verify_record r{};
  // Record without a second stamp: whatever the file holds there passes.
  EXPECT_EQ(identify(file("a.exe", program(big, {{0x300, make_stamp(1)}, {0x800, make_stamp(1001)},
                                                  {0xA000, make_stamp(9)}})),
                     &r),
            11);
  // The file's second place is blank for 100 positions: the check is left out.
  std::string p = file("b.exe", program(3000, {{0x300, make_stamp(2)}, {0x800, make_stamp(1002)}}));
  EXPECT_EQ(identify(p, &r), 11);
  EXPECT_STREQ(r.description, "Game 2");
}

TEST_F(identify_fixture, no_verdict_and_unknown_files) {
  add(1, big);
  load();
  verify_record r{};
  struct none_case {
    const char* what;
    bytes content;
    int want;
  };
  for (const none_case& c : {
           none_case{"5 bytes", bytes(5, 0x33), 0},
           none_case{"empty", bytes(), 0},
           none_case{"all zero", bytes(big, 0), 0},
           none_case{"unknown main stamp", program(big, {{0x300, make_stamp(3)}, {0x800, make_stamp(1001)}}), 6},
           none_case{"main known, verify all blank", program(120000, {{0x300, make_stamp(1)}}), 0},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(identify(file("x.exe", c.content), &r), c.want);
  }
  EXPECT_EQ(identify(dir.file("missing.exe"), &r), 0);
  EXPECT_EQ(identify(dir.make_dir("adir.exe"), &r), 0);
  EXPECT_TRUE(g.fe.calls.empty());
}

TEST_F(identify_fixture, a_chain_is_walked_until_a_game_matches) {
  // Three games share a main stamp; the index holds the highest, 3, whose
  // chain runs 3 -> 2 -> 1.
  for (int i = 0; i < 3; i++) {
    tiny_game& game = add(1, big + 1000u * static_cast<unsigned>(i));
    game.main_stamp = make_stamp(1);
    game.verify_stamp = make_stamp(500);
    game.next = static_cast<uint16_t>(i);  // 1 -> 0, 2 -> 1, 3 -> 2
    game.description = "Chain " + std::to_string(i + 1);
  }
  db.cfg = make_cfg(3, 2, 0);
  load();
  verify_record r{};
  auto prog = [](size_t length, unsigned verify_seed) {
    return program(length, {{0x300, make_stamp(1)}, {0x800, make_stamp(verify_seed)}});
  };
  // Matches game 1 only, the third of the chain.
  EXPECT_EQ(identify(file("g.exe", prog(big, 500)), &r), 11);
  EXPECT_STREQ(r.description, "Chain 1");
  EXPECT_EQ(number, 1);
  // Matches the head, game 3.
  EXPECT_EQ(identify(file("g.exe", prog(big + 2000, 500)), &r), 11);
  EXPECT_STREQ(r.description, "Chain 3");
  EXPECT_EQ(number, 3);
  // None matches: the third game's result. Game 1 has the wrong length
  // (7) while the others' would be the same.
  EXPECT_EQ(identify(file("g.exe", prog(big + 500, 500)), &r), 7);
  EXPECT_STREQ(r.description, "Chain 1");
  EXPECT_EQ(number, 0);  // no game: no number, not the last match's
  // Verify stamp wrong everywhere, length of game 1: game 1 says 8.
  EXPECT_EQ(identify(file("g.exe", prog(big, 501)), &r), 8);
  EXPECT_STREQ(r.description, "Chain 1");
}

TEST_F(identify_fixture, a_chain_that_comes_back_ends) {
  for (int i = 0; i < 3; i++) {
    tiny_game& game = add(1, big + 100u * static_cast<unsigned>(i));
    game.main_stamp = make_stamp(1);
    game.description = "Loop " + std::to_string(i + 1);
  }
  db.games[2].next = 2;  // 3 -> 2 -> 3 -> 2 ...
  db.games[1].next = 3;
  db.cfg = make_cfg(3, 2, 0);
  load();
  verify_record r{};
  std::string p = file("g.exe", program(big + 5000, {{0x300, make_stamp(1)}, {0x800, make_stamp(1001)}}));
  // Ends after game_count records, 3, 2 and 3 again: the last one tried
  // tells the result.
  EXPECT_EQ(identify(p, &r), 7);
  EXPECT_STREQ(r.description, "Loop 3");
  // A chain that leads to itself.
  db.games[2].next = 3;
  load();
  EXPECT_EQ(identify(p, &r), 7);
  EXPECT_STREQ(r.description, "Loop 3");
}

TEST_F(identify_fixture, a_link_beyond_verify_ends_the_program) {
  add(1, big).next = 9;
  add(2, big);
  load();
  verify_record r{};
  std::string p = file("g.exe", program(big + 500, {{0x300, make_stamp(1)}, {0x800, make_stamp(1001)}}));
  long before = mallocspace;
  EXPECT_EQ(exit_code_of([&] { identify(p, &r); }), 1);
  EXPECT_EQ(g.fe.matching("print|"), std::vector<std::string>{"print|\nMax game number is 2"});
  EXPECT_EQ(mallocspace, before);  // the file under test was closed too
}

TEST_F(identify_fixture, verify_file_is_read_only_after_an_index_hit) {
  add(1, big);
  load();
  // Without verify.ovl, an unknown file is still answered; a known one ends
  // the program.
  std::remove(dir.file("verify.ovl").c_str());
  verify_record r{};
  EXPECT_EQ(identify(file("u.exe", program(big, {{0x300, make_stamp(4)}, {0x800, make_stamp(1001)}})), &r), 6);
  EXPECT_TRUE(g.fe.calls.empty());
  EXPECT_EQ(exit_code_of([&] {
              identify(file("k.exe", program(big, {{0x300, make_stamp(1)}, {0x800, make_stamp(1001)}})), &r);
            }),
            1);
  EXPECT_EQ(g.fe.messages(), std::vector<std::string>{"Fatal Error: Cannot open verify file"});
}

TEST_F(identify_fixture, by_name_in_an_open_directory) {
  add(1, big);
  load();
  std::string sub = dir.make_dir("games");
  dir.write(std::string("games") + os_sep + "run.exe",
            program(big, {{0x300, make_stamp(1)}, {0x800, make_stamp(1001)}}));
  os_dir* d = nullptr;
  ASSERT_EQ(os_dir_open(nullptr, sub.c_str(), &d), 0);
  identified_game r;
  long before = mallocspace;
  EXPECT_EQ(identify_game(d, "run.exe", &r), 11);
  EXPECT_EQ(r.number, 1);
  EXPECT_EQ(identify_game(d, "none.exe", &r), 0);
  EXPECT_EQ(mallocspace, before);
  os_dir_close(d);
}

// A stamp that cannot be read is no match: the first read, which brings
// the main and the verify stamp, fails, and so does the search after it.
// The file is a game once the disk reads again.
TEST_F(identify_fixture, a_stamp_read_that_fails_is_no_match) {
  add(1, big);
  load();
  std::string path = file("k.exe", program(big, {{0x300, make_stamp(1)}, {0x800, make_stamp(1001)}}));
  compare_in_memory = false;
  for (size_t reads_before : {0}) {
    SCOPED_TRACE(reads_before);
    verify_record r{};
    os_fault fault(fault_read, reads_before);
    EXPECT_EQ(identify(path, &r), match_none);
    EXPECT_GT(fault.calls(), static_cast<int>(reads_before));
  }
  verify_record r{};
  EXPECT_EQ(identify(path, &r), 11);
  EXPECT_TRUE(g.fe.messages().empty());
}

}  // namespace
