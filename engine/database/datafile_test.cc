#include "engine/database/datafile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "engine/database/test_database.h"
#include "engine/run/run_state.h"

namespace {

std::string sep() { return std::string(1, os_sep); }

TEST(scrambling, round_trip_of_every_byte_and_the_stored_form) {
  std::set<int> stored_values;
  // Byte 0 is stored as 0xFF - K and each next plain byte as one less, wrapping at 256. Going
  // through all 256 values therefore covers the wrap for whatever K is.
  for (int p = 0; p < 256; p++) {
    uint8_t b = static_cast<uint8_t>(p);
    scramble(&b, 1);
    // stored = NOT (plain + K), one fixed K for every byte
    EXPECT_EQ(b, static_cast<uint8_t>(0xFF - ((p + data_scramble_k) & 0xFF))) << p;
    // The set is filled before descramble puts the plain value back into b, so it holds stored
    // values. Two plain bytes sharing one stored value would leave it smaller than 256.
    stored_values.insert(b);
    descramble(&b, 1);
    EXPECT_EQ(b, p);
  }
  EXPECT_EQ(stored_values.size(), 256u);  // a permutation: nothing is lost
  // The transform does not depend on the position.
  bytes run(40, 0x41);
  scramble(run.data(), run.size());
  for (uint8_t v : run) EXPECT_EQ(v, run[0]);
}

TEST(records, verify_record_fields_sit_at_their_offsets) {
  verify_record r{};
  // Each stamp gets its own high digit and each byte its own low digit, so a swapped stamp or a
  // shifted byte shows up as a wrong value.
  for (int i = 0; i < 6; i++) {
    r.main_stamp[i] = static_cast<uint8_t>(0xA0 + i);
    r.verify_stamp[i] = static_cast<uint8_t>(0xB0 + i);
    r.second_stamp[i] = static_cast<uint8_t>(0xC0 + i);
  }
  // The multi-byte numbers have a different value in each byte, so the table below also proves the
  // order: 0x0201 must be stored as 01 02, low byte first.
  r.reserved_1 = 0x0201;
  std::strcpy(r.description, "Starfall Raiders");
  std::strcpy(r.exe_name, "starfall.exe");
  r.file_length = 0x04030201;
  r.reserved_2 = 0x08070605;
  r.locator.name_count = 0x1234;
  r.locator.ovl_number = 69;
  r.locator.name_offset = 0x0D0C0B0A;
  r.next_linked = 0x0F0E;
  r.Ovl_verify = ovl_marker;
  uint8_t b[verify_record_size];
  pack_verify(r, b);
  struct field {
    int offset;
    std::vector<uint8_t> want;
  };
  // The offsets leave no gaps between fields. The description starts at 20 and has 21 bytes, so
  // its 16 letters end with a zero at 36 and the exe name starts at 41. The locator takes 62 to
  // 68: two bytes of count, one of overlay number, four of offset. The numbers are unaligned,
  // which is why records are packed byte by byte and not copied as structs.
  for (const field& f : std::vector<field>{{0, {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}},
                                           {6, {0x01, 0x02}},
                                           {8, {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5}},
                                           {14, {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5}},
                                           {20, {'S', 't', 'a'}},
                                           {36, {0}},
                                           {41, {'s', 't', 'a'}},
                                           {54, {1, 2, 3, 4}},
                                           {58, {5, 6, 7, 8}},
                                           {62, {0x34, 0x12}},
                                           {64, {69}},
                                           {65, {0x0A, 0x0B, 0x0C, 0x0D}},
                                           {69, {0x0E, 0x0F}},
                                           {71, {0xAA, 0x55}}}) {
    for (size_t i = 0; i < f.want.size(); i++) EXPECT_EQ(b[f.offset + i], f.want[i]) << "offset " << f.offset + i;
  }
  // Unpacking is checked separately, because the table above only proves the packing side.
  verify_record back{};
  unpack_verify(b, &back);
  EXPECT_EQ(0, std::memcmp(&back.main_stamp, r.main_stamp, 6));
  EXPECT_STREQ(back.description, "Starfall Raiders");
  EXPECT_STREQ(back.exe_name, "starfall.exe");
  EXPECT_EQ(back.file_length, r.file_length);
  EXPECT_EQ(back.locator.name_offset, r.locator.name_offset);
  EXPECT_EQ(back.locator.ovl_number, 69);
  EXPECT_EQ(back.next_linked, r.next_linked);
  EXPECT_EQ(back.Ovl_verify, ovl_marker);
}

TEST(records, texts_without_terminator_stay_within_their_fields) {
  uint8_t b[verify_record_size];
  // No byte is zero, so neither text has an end of its own. Unpacking has to supply one: 20
  // letters in the 21-byte description, 12 in the exe name. Without it strlen would run on past
  // the field.
  std::memset(b, 'x', sizeof b);
  verify_record r;
  unpack_verify(b, &r);
  EXPECT_EQ(std::strlen(r.description), 20u);
  EXPECT_EQ(std::strlen(r.exe_name), 12u);
}

TEST(records, cfg_and_main_entry_layout) {
  // The fields count up byte by byte, so the packed form reads as swapped pairs: 0x0102 becomes 2,
  // 1. The marker comes last, at bytes 10 and 11.
  cfg_record c{0x0102, 0x0304, 0x0506, 0x0708, 0x090A, ovl_marker};
  uint8_t b[cfg_record_size];
  pack_cfg(c, b);
  const uint8_t want[12] = {2, 1, 4, 3, 6, 5, 8, 7, 0x0A, 9, 0xAA, 0x55};
  EXPECT_EQ(0, std::memcmp(b, want, 12));
  main_entry e{{1, 2, 3, 4, 5, 6}, 0x1F2E};
  uint8_t m[main_entry_size];
  pack_main_entry(e, m);
  const uint8_t want_m[8] = {1, 2, 3, 4, 5, 6, 0x2E, 0x1F};
  EXPECT_EQ(0, std::memcmp(m, want_m, 8));
}

// ---- paths ----

struct path_case {
  // Kept apart from the text, because an unset variable and one set to an empty text are different
  // cases.
  bool purgatex_set;
  std::string purgatex;
  std::string program;      // program_dir
  std::string want_prefix;  // before "main.ovl"
};

TEST(data_paths, chosen_directory_and_separator) {
  recording_guard g;
  const std::string s = sep();
  const std::vector<path_case> cases = {
      {true, "db" + s + "data", "", "db" + s + "data" + s},
      {true, "db" + s + "data" + s, "", "db" + s + "data" + s},  // no second separator
      {true, "DB" + s + "Mixed", "p" + s, "DB" + s + "Mixed" + s},  // letter case kept; beats program_dir
      {false, "", "tools" + s, "tools" + s},
      {false, "", "", ""},  // bare names: the current directory
  };
  for (const path_case& c : cases) {
    SCOPED_TRACE(c.want_prefix);
    set_env("PURGATEX", c.purgatex_set ? c.purgatex.c_str() : nullptr);
    program_dir = c.program.c_str();
    setup_data_paths("");
    const std::string& pre = c.want_prefix;
    EXPECT_EQ(std::string(main_path.c_str()), pre + "main.ovl");
    EXPECT_EQ(std::string(cfg_path.c_str()), pre + "purgatex.cfg");
    EXPECT_EQ(std::string(verify_path.c_str()), pre + "verify.ovl");
    // No wipenote.dat there: the one beside the program.
    EXPECT_EQ(std::string(wipe_path.c_str()), c.program + "wipenote.dat");
    EXPECT_EQ(std::string(ovl_paths[0].c_str()), pre + "files0.ovl");
    EXPECT_EQ(std::string(ovl_paths[7].c_str()), pre + "files7.ovl");
    EXPECT_EQ(std::string(ovl_paths[69].c_str()), pre + "files69.ovl");
  }
  set_env("PURGATEX", nullptr);
  program_dir.clear();
}

TEST(data_paths, purgatex_set_to_nothing_gives_bare_names) {
  recording_guard g;
  program_dir = ("p" + sep()).c_str();
  set_env("PURGATEX", "");
  setup_data_paths("");
  // Some C libraries cannot hold an empty variable and remove it instead;
  // then the program's directory is used as for an unset one.
  std::string want = os_getenv("PURGATEX") ? "main.ovl" : "p" + sep() + "main.ovl";
  EXPECT_EQ(std::string(main_path.c_str()), want);
  set_env("PURGATEX", nullptr);
  program_dir.clear();
}

TEST(data_paths, make_data_path_pieces) {
  // The 4 is the length of the directory part with its separator. The last argument says whether
  // that separator still has to be added: "dir" needs one, "dir/" brings its own.
  EXPECT_EQ(std::string(make_data_path("a.ovl", "dir", 4, 1).c_str()), "dir" + sep() + "a.ovl");
  EXPECT_EQ(std::string(make_data_path("a.ovl", "dir/", 4, 0).c_str()), "dir/a.ovl");
  EXPECT_EQ(std::string(make_data_path("a.ovl", "", 0, 0).c_str()), "a.ovl");
}

// ---- reading ----

struct db_fixture : testing::Test {
  temp_dir dir;
  recording_guard g;
  tiny_db db;
  // The value of mallocspace once the fixture is ready; an open file makes the counter differ from
  // it.
  long space_before = 0;

  void SetUp() override {
    program_dir.clear();
    // Game i gets length 1000 * i and stamps made from i and 100 + i, so a value read back tells
    // which record it came from.
    for (int i = 1; i <= 3; i++) {
      tiny_game game;
      game.main_stamp = make_stamp(i);
      game.verify_stamp = make_stamp(100 + i);
      game.length = 1000u * i;
      game.description = "Game " + std::to_string(i);
      game.locator.name_count = 2;
      // Games 1 and 2 keep their names in files0.ovl, while game 3 points to files5.ovl, which the
      // fixture does not write. Game 2's offset skips the two names of game 1.
      game.locator.ovl_number = static_cast<uint8_t>(i == 3 ? 5 : 0);
      game.locator.name_offset = static_cast<uint32_t>(i == 2 ? 2 * ovl_name_size : 0);
      db.games.push_back(game);
    }
    restore();
    use_data_dir(dir);
    // Taken last, so that whatever the setup itself allocates is not counted as a leak.
    space_before = mallocspace;
  }
  void TearDown() override { set_env("PURGATEX", nullptr); }

  // Back to the sound database of SetUp.
  void restore() {
    std::error_code ec;
    // One failure case puts a directory in place of purgatex.cfg, and a file cannot be written
    // over it. The error code form is used so that a missing file does not throw.
    std::filesystem::remove_all(std::filesystem::u8path(dir.file("purgatex.cfg")), ec);
    db.write(dir);
    dir.write("files0.ovl", stored(names_bytes({"one.exe", "one.dat", "two.exe", "two.hlp"})));
  }

  // Runs a reader that must end the program; checks exit code 1 and that
  // nothing (no open file) was left behind.
  void expect_fatal(const std::function<void()>& f, const std::string& message) {
    // Only what this run reports may count; calls recorded earlier would spoil the comparison with
    // a single message.
    g.fe.calls.clear();
    EXPECT_EQ(exit_code_of(f), 1) << message;
    EXPECT_EQ(g.fe.messages(), std::vector<std::string>{message});
    EXPECT_EQ(mallocspace, space_before) << message << ": a file was left open";
  }
};

TEST_F(db_fixture, readers_succeed_on_a_sound_database) {
  cfg_record c{};
  EXPECT_EQ(read_config(cfg_path.c_str(), &c), 1);
  EXPECT_EQ(c.game_count, 3);
  EXPECT_EQ(c.Ovl_verify, ovl_marker);
  main_entry m[3];
  EXPECT_EQ(read_main_entries(main_path.c_str(), 3, m), 1);
  EXPECT_EQ(m[2].game_number, 3);
  EXPECT_EQ(0, std::memcmp(m[1].main_stamp, make_stamp(2).b, 6));
  verify_record r{};
  for (uint16_t n = 1; n <= 3; n++) {  // the last whole record included
    EXPECT_EQ(read_verify_record(verify_path.c_str(), n, &r), 1);
    EXPECT_EQ(r.file_length, 1000u * n);
    EXPECT_EQ(std::string(r.description), "Game " + std::to_string(n));
  }
  char names[2 * ovl_name_size];
  // The order matters: the verify record supplies the locator that read_game_file_names needs.
  // Names arrive in slots of ovl_name_size bytes, so the second one starts that far into the
  // buffer.
  read_verify_record(verify_path.c_str(), 2, &r);
  EXPECT_EQ(read_game_file_names(r.locator, names), 1);
  EXPECT_STREQ(names, "two.exe");
  EXPECT_STREQ(names + ovl_name_size, "two.hlp");
  EXPECT_EQ(mallocspace, space_before);
  EXPECT_TRUE(g.fe.calls.empty());
}

TEST_F(db_fixture, longer_files_than_needed_are_accepted) {
  bytes cfg = stored(cfg_bytes(make_cfg(3)));
  // Two extra bytes after the record must not disturb the marker check, which looks at bytes 10
  // and 11 and not at the end of the file.
  cfg.push_back(0x12);
  cfg.push_back(0x34);
  dir.write("purgatex.cfg", cfg);
  std::vector<main_entry> entries = db.main_entries();
  // A fourth entry with the odd number 77 lies beyond the three asked for, so the reader has to
  // stop by count and not by file size.
  entries.push_back(main_entry{{9, 9, 9, 9, 9, 9}, 77});
  dir.write("main.ovl", stored(main_bytes(entries)));
  cfg_record c{};
  EXPECT_EQ(read_config(cfg_path.c_str(), &c), 1);
  EXPECT_EQ(c.game_count, 3);
  main_entry m[3];
  EXPECT_EQ(read_main_entries(main_path.c_str(), 3, m), 1);
  EXPECT_EQ(m[0].game_number, 1);
}

TEST_F(db_fixture, data_directory_beside_the_program) {
  // PURGATEX unset: found through program_dir wherever the current
  // directory is.
  set_env("PURGATEX", nullptr);
  program_dir = (dir.path + sep()).c_str();
  setup_data_paths();
  cfg_record c{};
  EXPECT_EQ(read_config(cfg_path.c_str(), &c), 1);
  EXPECT_EQ(c.game_count, 3);
  program_dir.clear();
}

TEST(data_paths, the_machine_place_is_taken_only_when_the_program_has_no_database) {
  temp_dir program, machine, empty;
  recording_guard g;
  const std::string s = sep();
  program.write("purgatex.cfg", std::string("c"));
  machine.write("purgatex.cfg", std::string("c"));
  struct choice_case {
    const char* purgatex;
    std::string program, machine, want;
  } cases[] = {
      {nullptr, program.path + s, machine.path + s, program.path + s},  // beside the program first
      {nullptr, empty.path + s, machine.path + s, machine.path + s},    // then the machine's place
      {nullptr, empty.path + s, empty.path + s, empty.path + s},        // neither: the program's, to fail there
      {nullptr, empty.path + s, "", empty.path + s},                    // a system without the place
      {"elsewhere", program.path + s, machine.path + s, "elsewhere"},   // PURGATEX wins whatever it holds
  };
  for (const choice_case& c : cases) {
    SCOPED_TRACE(c.program + " | " + c.machine);
    EXPECT_EQ(std::string(choose_data_dir(c.purgatex, c.program.c_str(), c.machine.c_str()).c_str()), c.want);
  }
  // The notice program is taken from the database's directory when it is
  // there, else from beside the program.
  program.write("wipenote.dat", std::string("w"));
  program_dir = (program.path + s).c_str();
  set_env("PURGATEX", empty.path.c_str());
  setup_data_paths();
  EXPECT_EQ(std::string(wipe_path.c_str()), program.path + s + "wipenote.dat");
  EXPECT_EQ(std::string(cfg_path.c_str()), empty.path + s + "purgatex.cfg");
  machine.write("wipenote.dat", std::string("w"));
  set_env("PURGATEX", machine.path.c_str());
  setup_data_paths();
  EXPECT_EQ(std::string(wipe_path.c_str()), machine.path + s + "wipenote.dat");
  set_env("PURGATEX", nullptr);
  program_dir.clear();
}

TEST(data_paths, the_text_of_a_missing_database_names_where_it_was_looked_for) {
  const std::string s = sep();
  const std::string prog = "p" + s, machine = "m" + s;
  struct lookup_case {
    const char* purgatex;
    std::string program, machine;
    int status;
    std::string want;
  } cases[] = {
      {nullptr, prog, machine, open_missing,
       "The database was looked for in " + prog + " and in " + machine +
           " (PURGATEX is not set): put purgatex.cfg and the .ovl files in " + machine +
           ", or name their directory in PURGATEX."},
      // No machine place, or the program lives in it: one place only.
      {nullptr, prog, "", open_missing,
       "The database was looked for in " + prog +
           " (PURGATEX is not set): put purgatex.cfg and the .ovl files there, or name their directory in PURGATEX."},
      {nullptr, machine, machine, open_missing,
       "The database was looked for in " + machine +
           " (PURGATEX is not set): put purgatex.cfg and the .ovl files there, or name their directory in PURGATEX."},
      {nullptr, "", machine, open_missing,
       "The database was looked for in the current directory and in " + machine +
           " (PURGATEX is not set): put purgatex.cfg and the .ovl files in " + machine +
           ", or name their directory in PURGATEX."},
      // PURGATEX alone is searched when it is set.
      {"db", prog, machine, open_missing,
       "The database was looked for in db, which PURGATEX names: put purgatex.cfg and the .ovl files there, or set "
       "PURGATEX to the directory that holds them."},
      {"", prog, machine, open_missing,
       "The database was looked for in the current directory, since PURGATEX is empty: put purgatex.cfg and the "
       ".ovl files there, or set PURGATEX to the directory that holds them."},
      // Found but not readable: the file is named, not the search.
      {"db", prog, machine, open_denied,
       "The database in db cannot be read: check that purgatex.cfg and the .ovl files there can be read by this "
       "user."},
      {nullptr, prog, "", open_failed,
       "The database in " + prog +
           " cannot be read: check that purgatex.cfg and the .ovl files there can be read by this user."},
  };
  for (const lookup_case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(std::string(database_lookup_text(c.purgatex, c.program.c_str(), c.machine.c_str(), c.status).c_str()),
              c.want);
  }
}

TEST(data_paths, a_missing_config_file_tells_where_the_database_was_looked_for) {
  recording_guard g;
  temp_dir program;
  set_env("PURGATEX", nullptr);
  program_dir = (program.path + sep()).c_str();
  // The path as setup_data_paths makes it, whatever the machine's place
  // holds on this computer.
  cfg_path = (program.path + sep() + "purgatex.cfg").c_str();
  EXPECT_EQ(std::string(database_dir().c_str()), program.path + sep());
  EXPECT_EQ(exit_code_of([] {
              cfg_record c;
              read_config(cfg_path.c_str(), &c);
            }),
            1);
  // The message as ever, then the hint for the same search.
  mystring machine = os_machine_data_dir();
  std::string hint = database_lookup_text(nullptr, program_dir.c_str(), machine.c_str(), open_missing).c_str();
  EXPECT_EQ(g.fe.calls, (std::vector<std::string>{"bell", "message_box|Fatal Error: Cannot open config file",
                                                   "hint|" + hint, "exit_program|1"}));
  program_dir.clear();
}

// One way to break the database, the reader that must notice it, and the exact text it must end
// with.
struct failure_case {
  const char* what;
  std::function<void(db_fixture&)> damage;
  std::function<void()> read;
  const char* message;
};

TEST_F(db_fixture, every_data_file_failure_is_fatal_with_its_text) {
  // These readers look up the global paths when they run, not when the table is built. Their
  // return values are ignored because the program is expected to end first.
  auto cfg = [] {
    cfg_record c;
    read_config(cfg_path.c_str(), &c);
  };
  auto main3 = [] {
    main_entry m[3];
    read_main_entries(main_path.c_str(), 3, m);
  };
  auto verify2 = [] {
    verify_record r;
    read_verify_record(verify_path.c_str(), 2, &r);
  };
  auto names_of = [](uint8_t ovl, uint32_t offset, uint16_t count) {
    // Captured by value, since the closure runs long after names_of has returned and its
    // parameters are gone.
    return [=] {
      ovl_locator loc{count, ovl, offset};
      std::vector<char> buf(static_cast<size_t>(count) * ovl_name_size);
      read_game_file_names(loc, buf.data());
    };
  };
  auto remove = [](const char* name) {
    return [=](db_fixture& f) { std::remove(f.dir.file(name).c_str()); };
  };
  auto truncate_to = [](const char* name, size_t n) {
    return [=](db_fixture& f) {
      bytes b = read_whole_file(f.dir.file(name));
      b.resize(n);
      f.dir.write(name, b);
    };
  };
  auto flip = [](const char* name, size_t at) {
    return [=](db_fixture& f) {
      bytes b = read_whole_file(f.dir.file(name));
      // Changing one stored bit always changes the plain byte, as the scrambling is one to one.
      b[at] ^= 0x01;
      f.dir.write(name, b);
    };
  };
  auto nothing = [](db_fixture&) {};
  // Sizes and places sit right at the edges. The config record has 12 bytes, so 11 is one short,
  // and the marker is hit in each of its two bytes. For verify.ovl, byte 72 of the second record
  // is the marker's high byte. The short overlay read asks for three names where only two of the
  // four are left. Overlay number 70 is the first above the highest, 69.
  std::vector<failure_case> cases = {
      {"cfg missing", remove("purgatex.cfg"), cfg, "Fatal Error: Cannot open config file"},
      {"cfg is a directory",
       [](db_fixture& f) {
         std::remove(f.dir.file("purgatex.cfg").c_str());
         f.dir.make_dir("purgatex.cfg");
       },
       cfg, "Fatal Error: Cannot open config file"},
      {"cfg short", truncate_to("purgatex.cfg", 11), cfg, "Fatal Error: Config file read error"},
      {"cfg empty", truncate_to("purgatex.cfg", 0), cfg, "Fatal Error: Config file read error"},
      {"cfg marker low byte", flip("purgatex.cfg", 10), cfg, "Fatal Error: Ovl_verify bad"},
      {"cfg marker high byte", flip("purgatex.cfg", 11), cfg, "Fatal Error: Ovl_verify bad"},
      {"main missing", remove("main.ovl"), main3, "Fatal Error: Cannot open main data file"},
      {"main short", truncate_to("main.ovl", 3 * main_entry_size - 1), main3, "Fatal Error: Main file read error"},
      {"verify missing", remove("verify.ovl"), verify2, "Fatal Error: Cannot open verify file"},
      {"verify marker", flip("verify.ovl", verify_record_size + 72), verify2,
       "Fatal Error: Ovl_verify bad in verify file"},
      {"overlay missing", nothing, names_of(5, 0, 2), "Fatal Error: Cannot open games overlay data file"},
      {"overlay short", nothing, names_of(0, 2 * ovl_name_size, 3), "Fatal Error: Cannot get games overlay data"},
      {"overlay offset behind the end", nothing, names_of(0, 1000, 1), "Fatal Error: Cannot get games overlay data"},
      {"overlay number 70", nothing, names_of(70, 0, 1), "Fatal Error: Bad games overlay file number 70"},
      {"overlay number 255", nothing, names_of(255, 0, 1), "Fatal Error: Bad games overlay file number 255"},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a sound database, so the damage of the one before cannot cause the
    // message.
    restore();
    c.damage(*this);
    expect_fatal(c.read, c.message);
  }
  restore();
}

TEST_F(db_fixture, a_game_number_beyond_verify_is_written_plainly) {
  // Two whole records and a partial third: the partial one does not count.
  bytes v = read_whole_file(dir.file("verify.ovl"));
  // Two records and 40 bytes divide into two whole ones, so 2 is the highest game number reported.
  v.resize(2 * verify_record_size + 40);
  dir.write("verify.ovl", v);
  verify_record r{};
  EXPECT_EQ(read_verify_record(verify_path.c_str(), 2, &r), 1);
  EXPECT_EQ(r.file_length, 2000u);
  // The partial record, the first number wholly past the end, and the largest a 16-bit game number
  // can hold.
  for (uint16_t n : {3, 4, 65535}) {
    g.fe.calls.clear();
    EXPECT_EQ(exit_code_of([&] { read_verify_record(verify_path.c_str(), n, &r); }), 1);
    // The whole call list is compared: the text goes out through print and not as a fatal error
    // message, and the exit follows it.
    EXPECT_EQ(g.fe.calls, (std::vector<std::string>{"print|\nMax game number is 2", "exit_program|1"}));
    EXPECT_EQ(mallocspace, space_before);
  }
  // An empty verify.ovl holds no game at all.
  dir.write("verify.ovl", bytes());
  g.fe.calls.clear();
  EXPECT_EQ(exit_code_of([&] { read_verify_record(verify_path.c_str(), 1, &r); }), 1);
  EXPECT_EQ(g.fe.calls.front(), "print|\nMax game number is 0");
}

TEST_F(db_fixture, game_number_zero_is_a_read_error_not_a_wild_read) {
  verify_record r{};
  // Game numbers count from 1, so 0 has no record. It gets the read error and not the text about
  // the highest game number.
  expect_fatal([&] { read_verify_record(verify_path.c_str(), 0, &r); }, "Fatal Error: Verify file read error");
}

TEST_F(db_fixture, a_missing_overlay_hurts_only_its_own_games) {
  verify_record r{};
  read_verify_record(verify_path.c_str(), 1, &r);
  char names[2 * ovl_name_size];
  EXPECT_EQ(read_game_file_names(r.locator, names), 1);
  EXPECT_STREQ(names + ovl_name_size, "one.dat");
  read_verify_record(verify_path.c_str(), 3, &r);  // lives in files5.ovl, which is missing
  // Game 3's verify record reads well; only the step to its names fails, after game 1's names were
  // read without trouble.
  expect_fatal([&] { read_game_file_names(r.locator, names); }, "Fatal Error: Cannot open games overlay data file");
}

TEST_F(db_fixture, overlay_names_without_terminator_are_cut) {
  bytes plain(2 * ovl_name_size, 'z');
  dir.write("files1.ovl", stored(plain));
  ovl_locator loc{2, 1, 0};
  char names[2 * ovl_name_size];
  read_game_file_names(loc, names);
  // Each slot must be ended on its own. If the first were not, strlen would run on into the second
  // and give more than 12.
  EXPECT_EQ(std::strlen(names), 12u);
  EXPECT_EQ(std::strlen(names + ovl_name_size), 12u);
}

TEST_F(db_fixture, read_descrambled_counts_whole_items_and_leaves_short_reads) {
  bytes plain = {1, 2, 3, 4, 5, 6, 7};
  dir.write("raw.bin", stored(plain));
  int status = -1;
  os_file* f = open_for_read(dir.file("raw.bin").c_str(), &status);
  ASSERT_EQ(status, 0);
  uint8_t buf[8] = {};
  int64_t pos = 0;
  // Two items of 3 bytes: the result counts items, while pos moves on by bytes, from 0 to 6.
  EXPECT_EQ(read_descrambled(buf, 3, 2, f, &pos), 2u);
  EXPECT_EQ(0, std::memcmp(buf, plain.data(), 6));
  EXPECT_EQ(pos, 6);
  // From byte 2 only 5 of the 7 bytes remain, though four items of 2 bytes are asked for; 5 / 2
  // gives two whole items.
  pos = 2;
  // Cleared so that bytes from the first read cannot pass for the result of the second.
  std::memset(buf, 0, sizeof buf);
  EXPECT_EQ(read_descrambled(buf, 2, 4, f, &pos), 2u);  // 5 bytes: two whole items
  bytes raw = read_whole_file(dir.file("raw.bin"));
  // All 5 bytes are compared with the file's stored form: after a short read nothing is
  // descrambled, not even the whole items, so a caller must check the count before using the
  // buffer.
  EXPECT_EQ(0, std::memcmp(buf, raw.data() + 2, 5));  // left as read
  os_close(f);
}

TEST_F(db_fixture, open_for_read_status) {
  // Starts at a value that is neither status expected below, so the check shows that the call has
  // set it.
  int status = -1;
  os_file* f = open_for_read(dir.file("nothing.here").c_str(), &status);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(status, open_missing);
  // Here the directory is missing too. Windows has a separate error code for that, yet both cases
  // must come out as open_missing.
  f = open_for_read((dir.file("nothing") + sep() + "below").c_str(), &status);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(status, open_missing);
  f = open_for_read(cfg_path.c_str(), &status);
  EXPECT_NE(f, nullptr);
  EXPECT_EQ(status, open_ok);
  os_close(f);
}

}  // namespace
