// How names are compared and how they are written where they could break a
// line or a field.
#include <gtest/gtest.h>

#include <string>

#include "engine/scan/names.h"
#include "platform/os.h"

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

}  // namespace
