// How names are compared and how they are written where they could break a
// line or a field.
#include <gtest/gtest.h>

#include <string>

#include "engine/scan/scan.h"

namespace {

TEST(names, same_name_ignores_case_as_names_are_folded_and_compares_whole_names) {
  struct {
    const char* a;
    const char* b;
    int same;
  } cases[] = {
      {"GAME.EXE", "game.exe", 1}, {"game.Exe", "GAME.eXE", 1}, {"game.exe", "game.ex", 0},
      {"game", "game.exe", 0},     {"", "", 1},                 {"a[b].exe", "A[B].EXE", 1},
      {"game.exe", "game.exe ", 0},
      // Other letters only where the system folds names: there a name as
      // the user wrote it matches the folded name that is shown.
      {"\xc3\x84.exe", "\xc3\xa4.exe", os_fold_case}, {"\xc3\x89T\xc3\x89.EXE", "\xc3\xa9t\xc3\xa9.exe", os_fold_case},
      {"\xc3\xa9t\xc3\xa9.exe", "ete.exe", 0},
      // The Kelvin sign is no k to the file system.
      {"\xe2\x84\xaa.exe", "k.exe", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(same_name(c.a, c.b), c.same) << c.a << " / " << c.b;
}

TEST(names, the_extension_runs_from_the_last_dot) {
  struct {
    const char* name;
    const char* ext;
  } cases[] = {{"game.exe", ".exe"}, {"my.game.exe", ".exe"}, {"game", ""}, {".exe", ".exe"}, {"game.", "."}};
  for (const auto& c : cases) EXPECT_STREQ(name_extension(c.name), c.ext) << c.name;
}

TEST(names, plain_names_are_shown_unchanged) {
  const char* names[] = {"game.exe", "Mossy Marble.exe", "\xc3\xa9t\xc3\xa9.dat", "\xe6\x97\xa5\xe6\x9c\xac.exe",
                         "\xf0\x9f\x8e\xae.com", "a\\b"};
  for (const char* n : names) {
    // A lone backslash before an ordinary character stands for itself.
    EXPECT_EQ(std::string(shown_text(n).c_str()), n);
  }
}

TEST(names, controls_and_broken_utf8_are_escaped) {
  struct {
    const char* name;
    const char* posix;  // where the backslash is an ordinary character
  } cases[] = {
      {"line\nbreak.exe", "line\\nbreak.exe"},
      {"cr\r.exe", "cr\\r.exe"},
      {"tab\there", "tab\\there"},
      {"bell\x07", "bell\\x07"},
      {"del\x7f", "del\\x7F"},
      {"latin1 \xe9t\xe9.exe", "latin1 \\xE9t\\xE9.exe"},
      {"cut \xe6\x97", "cut \\xE6\\x97"},
      {"overlong \xc0\xaf", "overlong \\xC0\\xAF"},
      {"surrogate \xed\xa0\x80", "surrogate \\xED\\xA0\\x80"},
      {"c1 \xc2\x9b", "c1 \\xC2\\x9B"},
      {"too big \xf4\x90\x80\x80", "too big \\xF4\\x90\\x80\\x80"},
  };
  for (const auto& c : cases) {
    std::string shown = shown_text(c.name).c_str();
    EXPECT_EQ(shown, c.posix) << c.name;
    EXPECT_EQ(shown.find('\n'), std::string::npos);
  }
}

TEST(names, a_backslash_that_would_read_as_an_escape_is_doubled) {
  if (os_sep != '/') GTEST_SKIP() << "names cannot hold a backslash here";
  struct {
    const char* name;
    const char* shown;
  } cases[] = {
      {"a\\nb", "a\\\\nb"},          // a real backslash and n, not a line break
      {"a\\x41", "a\\\\x41"},        // not the byte 0x41
      {"a\\\\b", "a\\\\\\b"},        // the first doubled, the second before b stands alone
      {"a\\\n", "a\\\\\\n"},         // a backslash before an escaped byte
      {"end\\", "end\\"},            // nothing after it
      {"q\\\"", "q\\\\\""},          // before a quote
  };
  for (const auto& c : cases) EXPECT_EQ(std::string(shown_text(c.name).c_str()), c.shown) << c.name;
}

TEST(names, quotes_are_escaped_inside_a_quoted_field) {
  EXPECT_EQ(std::string(shown_text("say \"hi\".exe", 1).c_str()), "say \\\"hi\\\".exe");
  EXPECT_EQ(std::string(shown_text("say \"hi\".exe", 0).c_str()), "say \"hi\".exe");
}

TEST(names, a_prefix_and_a_name_escape_alike_apart_and_together) {
  std::string prefix = std::string("/top\n/") ;
  prefix.back() = os_sep;
  std::string name = "x\\ny\xff";
  std::string whole = prefix + name;
  EXPECT_EQ(std::string(shown_path(prefix.c_str(), name.c_str()).c_str()), std::string(shown_text(whole.c_str()).c_str()));
}

TEST(names, characters_are_counted_and_cut_whole) {
  struct char_case {
    const char* text;
    size_t first_length;  // of the first character
    size_t count;
    size_t cut3;          // bytes of the first three characters
  };
  const char_case cases[] = {
      {"", 0, 0, 0},
      {"abcd", 1, 4, 3},
      {"\xC3\xA9t\xC3\xA9!", 2, 4, 5},                 // 2-byte sequences
      {"\xE5\xB9\xB4\xE6\x9C\x88\xE6\x97\xA5x", 3, 4, 9}, // 3-byte
      {"\xF0\x9F\x8E\xAE" "ab", 4, 3, 6},                  // 4-byte
      {"\xE9t\xE9", 1, 3, 3},                            // code page bytes: one each
      {"\xC3", 1, 1, 1},                                 // a lead byte at the end
      {"\xE5\xB9x", 1, 3, 3},                            // a sequence broken off
      {"\xC0\xAFz", 1, 3, 3},                            // overlong: two bytes of their own
      {"\xED\xA0\x80", 1, 3, 3},                         // a surrogate is not a character
      {"\x80\x80\xC3\xA9", 1, 3, 4},                     // stray continuation bytes
  };
  for (const char_case& c : cases) {
    EXPECT_EQ(utf8_char_length(c.text), c.first_length) << testing::PrintToString(c.text);
    EXPECT_EQ(utf8_char_count(c.text), c.count) << testing::PrintToString(c.text);
    EXPECT_EQ(utf8_cut(c.text, 3), c.cut3) << testing::PrintToString(c.text);
  }
  EXPECT_EQ(utf8_cut("\xC3\xA9\xC3\xA9", 0), 0u);
  EXPECT_EQ(utf8_cut("\xC3\xA9\xC3\xA9", 100), 4u);
}

}  // namespace

namespace {

TEST(names, characters_are_counted_as_utf8_and_stray_bytes_one_each) {
  struct {
    const char* text;
    size_t count;
  } cases[] = {
      {"", 0},
      {"game.exe", 8},
      {"j\xC3\xA9ux", 4},                 // a 2-byte character
      {"\xE6\xB8\xB8", 1},                // 3 bytes
      {"\xF0\x9F\x8E\xAE!", 2},           // 4 bytes and one
      {"\xC3", 1},                        // cut short at the end
      {"\xC3(", 2},                       // a lead byte without its follower
      {"\xC0\xAF", 2},                    // overlong: two stray bytes
      {"\xED\xA0\x80", 3},                // a surrogate: three stray bytes
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_char_count(c.text), c.count) << c.text;
}

}  // namespace
