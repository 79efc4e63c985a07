// The exclusion list: its word rules, the three fatal reports, and the
// lookups.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/scan/exclusion.h"
#include "engine/scan/walk.h"
#include "engine/test_support/recording_front_end.h"
#include "platform/os.h"

namespace {

struct exclusion_test : ::testing::Test {
  temp_dir tmp;
  recording_guard guard;
  void SetUp() override { clear_exclusion_list(); }
  void TearDown() override { clear_exclusion_list(); }
  unsigned load(const std::string& text) {
    std::string path = tmp.write("exclude.lst", text);
    return load_exclusion_list(path.c_str());
  }
  // The exit code with which loading the list ends the program, or -1.
  int exit_code_of_loading(const std::string& path) {
    try {
      load_exclusion_list(path.c_str());
    } catch (const fatal_exit& e) {
      return e.code;
    }
    return -1;
  }
};

TEST_F(exclusion_test, words_are_separated_by_any_white_space) {
  struct {
    const char* text;
    unsigned count;
  } cases[] = {
      {"a.exe b.exe c.exe", 3},
      {"a.exe\nb.exe\r\nc.exe\n", 3},
      {"\n\n  a.exe \t\t b.exe   \n\n\n", 2},
      {"a.exe", 1},                   // no line end at all
      {"123456789012", 1},            // 12 characters: a name
      {"1234567890123 a.exe", 1},     // 13: ignored
      {"averyverylongname.exe b", 1},
      {"dir\\game.exe", 1},           // a path is just a word
  };
  for (const auto& c : cases) {
    clear_exclusion_list();
    EXPECT_EQ(load(c.text), c.count) << c.text;
  }
}

TEST_F(exclusion_test, names_match_whole_and_without_regard_to_case) {
  ASSERT_EQ(load("GAME.EXE setup.exe 1234567890123 c:\\g\\x.zip"), 3u);
  struct {
    const char* name;
    int excluded;
  } cases[] = {
      {"game.exe", 1},     {"Game.Exe", 1},      {"SETUP.EXE", 1},       {"setup.ex", 0},
      {"xgame.exe", 0},    {"game.exe.bak", 0},  {"1234567890123", 0},   {"C:\\G\\X.ZIP", 1},
      {"x.zip", 0},        {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(is_excluded(c.name), c.excluded) << c.name;
}

// Names of UTF-8 file systems: the 12 are characters, not bytes.
TEST_F(exclusion_test, a_word_is_measured_in_characters) {
  struct {
    const char* text;
    unsigned count;
  } cases[] = {
      {"j\xC3\xA9uxp\xC3\xAF\xC3\xA8" "c.exe", 1},       // 12 characters in 15 bytes
      {"\xE6\xB8\xB8\xE6\x88\xB2\xE6\x88\xB2.exe", 1},  // three 3-byte characters
      {"\xF0\x9F\x8E\xAE" "12345678901", 1},            // a 4-byte character and 11
      {"\xF0\x9F\x8E\xAE" "123456789012", 0},           // 13 characters
      {"j\xC3\xA9uxp\xC3\xAF\xC3\xA8" "ca.exe", 0},      // 13 characters in 16 bytes
      {"\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9", 0},  // 13 stray bytes, a character each
  };
  for (const auto& c : cases) {
    clear_exclusion_list();
    EXPECT_EQ(load(c.text), c.count) << c.text;
  }
  clear_exclusion_list();
  ASSERT_EQ(load("J\xC3\xA9UXP\xC3\xAF\xC3\xA8" "C.EXE"), 1u);
  EXPECT_EQ(is_excluded("j\xC3\xA9uxp\xC3\xAF\xC3\xA8" "c.exe"), 1);
  EXPECT_EQ(is_excluded("j\xC3\xA9uxp\xC3\xAF\xC3\xA8" "c.ex"), 0);
}

TEST_F(exclusion_test, a_list_with_dos_line_ends_matches_its_names) {
  ASSERT_EQ(load("first.exe\r\nSECOND.EXE\r\n\r\n"), 2u);
  EXPECT_EQ(is_excluded("first.exe"), 1);
  EXPECT_EQ(is_excluded("second.exe"), 1);
}

TEST_F(exclusion_test, an_empty_file_excludes_nothing_and_keeps_an_earlier_list) {
  EXPECT_EQ(load("   \n\t\n"), 0u);
  EXPECT_EQ(is_excluded("game.exe"), 0);
  ASSERT_EQ(load("game.exe"), 1u);
  EXPECT_EQ(load(""), 0u);
  EXPECT_EQ(is_excluded("game.exe"), 1);
  // A second list with names replaces the first.
  EXPECT_EQ(load("other.exe"), 1u);
  EXPECT_EQ(is_excluded("game.exe"), 0);
  EXPECT_EQ(is_excluded("OTHER.EXE"), 1);
  EXPECT_TRUE(guard.fe.calls.empty());
}

TEST_F(exclusion_test, a_long_list_is_read_whole) {
  std::string text;
  for (int i = 0; i < 70000; ++i) text += "g" + std::to_string(i) + ".exe ";
  EXPECT_EQ(load(text), 70000u);
  EXPECT_EQ(is_excluded("G69999.EXE"), 1);
  EXPECT_EQ(is_excluded("g0.exe"), 1);
}

TEST_F(exclusion_test, a_missing_file_is_fatal) {
  EXPECT_EQ(exit_code_of_loading(tmp.file("no-such.lst")), 1);
  ASSERT_EQ(guard.fe.messages().size(), 1u);
  EXPECT_EQ(guard.fe.messages()[0], "Fatal Error: Cannot find exclude list file ");
}

// Windows opens "cars.dat." as CARS.DAT, and a long name by its 8.3 name
// too: a word protects the file it opens there. Elsewhere a name is exact.
TEST_F(exclusion_test, a_word_protects_the_file_the_system_opens_by_it) {
  const int windows = os_sep == '\\';
  // Words of dots alone name nothing there.
  ASSERT_EQ(load("cars.dat. MARB~G5K.EXE setup.exe . ..."), windows ? 3u : 5u);
  struct {
    const char* name;
    int excluded;
  } cases[] = {
      {"cars.dat", windows}, {"CARS.DAT", windows}, {"cars.dat.", 1}, {"setup.exe.", windows},
      {"setup.exe", 1},      {"marb~g5k.exe", 1},   {"cars.da", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(is_excluded(c.name), c.excluded) << c.name;

  dir_entry e;
  e.name = "marblemaze.exe";
  EXPECT_EQ(is_entry_excluded(e), 0);
  e.short_name = "MARB~G5K.EXE";
  EXPECT_EQ(is_entry_excluded(e), 1);
  e.short_name = "MARB~G6K.EXE";
  EXPECT_EQ(is_entry_excluded(e), 0);
}

TEST_F(exclusion_test, a_file_that_cannot_be_opened_is_fatal) {
  // A directory cannot be read as a list.
  std::string dir = tmp.make_dir("a-directory");
  EXPECT_EQ(exit_code_of_loading(dir), 1);
  ASSERT_EQ(guard.fe.messages().size(), 1u);
  std::string m = guard.fe.messages()[0];
  // POSIX opens a directory and then refuses it as not a file; Windows may
  // refuse it as access denied.
  if (os_sep == '/')
    EXPECT_EQ(m, "Fatal Error: Cannot open exclude list file ");
  else
    EXPECT_TRUE(m == "Fatal Error: Cannot open exclude list file " || m == "Fatal Error: Cannot read exclude list file ")
        << m;
  EXPECT_EQ(is_excluded("a-directory"), 0);
}

TEST_F(exclusion_test, a_file_without_read_access_is_fatal) {
  std::string path = tmp.write("locked.lst", "game.exe");
  std::filesystem::permissions(std::filesystem::u8path(path), std::filesystem::perms::none);
  int status = 0;
  os_file* probe = os_open_read(nullptr, path.c_str(), &status);
  if (probe) {
    os_close(probe);
    GTEST_SKIP() << "this user reads every file";
  }
  EXPECT_EQ(exit_code_of_loading(path), 1);
  ASSERT_EQ(guard.fe.messages().size(), 1u);
  EXPECT_EQ(guard.fe.messages()[0], "Fatal Error: Cannot read exclude list file ");
}

}  // namespace
