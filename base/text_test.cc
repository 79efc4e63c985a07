#include "base/text.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(ascii_case, only_a_to_z_changes) {
  for (int c = 0; c < 256; ++c) {
    bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z';
    EXPECT_EQ(ascii_lower(c), upper ? c + 32 : c) << c;
    EXPECT_EQ(ascii_upper(c), lower ? c - 32 : c) << c;
  }
  // "[" and "{", like "@" and "`", lie 32 apart just outside the letters, so folding by the 0x20
  // bit alone would wrongly match them. The accented pair also differs by 32, in its second byte,
  // and must stay different.
  struct row {
    const char *a, *b;
    int same;
  } rows[] = {{"GAME.EXE", "game.exe", 1}, {"", "", 1},          {"game", "games", 0}, {"games", "game", 0},
              {"[", "{", 0},                {"\xC3\x89", "\xC3\xA9", 0}, {"@", "`", 0}};
  for (const row& r : rows) EXPECT_EQ(same_ascii_text(r.a, r.b), r.same) << r.a << " / " << r.b;
}

TEST(utf8_decode, valid_sequences_give_their_code_points_and_others_nothing) {
  struct row {
    const char* bytes;
    int length;
    uint32_t cp;
  } rows[] = {
      {"A", 1, 'A'},
      {"", 1, 0},                        // the terminator is a character of its own
      {"\xC3\xA9", 2, 0xE9},
      {"\xE2\x82\xAC", 3, 0x20AC},
      {"\xF0\x9F\x8E\xAE", 4, 0x1F3AE},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},  // the last code point
      {"\xC0\x80", 0, 0},                // overlong
      {"\xC1\xBF", 0, 0},
      {"\xE0\x9F\xBF", 0, 0},            // overlong in three bytes
      {"\xF0\x8F\xBF\xBF", 0, 0},        // overlong in four bytes
      {"\xED\xA0\x80", 0, 0},            // a surrogate
      {"\xF4\x90\x80\x80", 0, 0},        // past U+10FFFF
      {"\xF5\x80\x80\x80", 0, 0},
      {"\x80", 0, 0},                    // a lone continuation byte
      {"\xC3", 0, 0},                    // cut short by the terminator
      {"\xE2\x82", 0, 0},
      {"\xC3(", 0, 0},
  };
  for (const row& r : rows) {
    // No row expects this value, so a decode that returns a length without storing the code point
    // fails.
    uint32_t cp = 0xDEAD;
    int n = utf8_decode(reinterpret_cast<const unsigned char*>(r.bytes), &cp);
    EXPECT_EQ(n, r.length) << "first byte " << static_cast<int>(static_cast<unsigned char>(r.bytes[0]));
    if (n) {
      EXPECT_EQ(cp, r.cp);
    }
  }
}

TEST(utf8_decode, only_0x80_to_0xBF_continue_a_character) {
  for (int b = 0; b < 256; ++b) EXPECT_EQ(utf8_continues(static_cast<unsigned char>(b)), b >= 0x80 && b <= 0xBF) << b;
}

TEST(utf8_encode, gives_what_decode_reads_back_at_every_length_boundary) {
  const struct {
    uint32_t cp;
    int length;
  } cases[] = {{0x41, 1}, {0x7F, 1}, {0x80, 2}, {0x416, 2}, {0x7FF, 2}, {0x800, 3},
               {0x65E5, 3}, {0xFFFF, 3}, {0x10000, 4}, {0x1F600, 4}, {0x10FFFF, 4}};
  for (const auto& c : cases) {
    char bytes[5] = {};
    ASSERT_EQ(utf8_encode(c.cp, bytes), c.length) << std::hex << c.cp;
    uint32_t back = 0;
    EXPECT_EQ(utf8_decode(reinterpret_cast<const unsigned char*>(bytes), &back), c.length) << std::hex << c.cp;
    EXPECT_EQ(back, c.cp);
  }
}

TEST(path_cut, drops_enough_for_the_mark_and_keeps_the_tail) {
  // 11 in 10 drops 11 - 10 + 4 = 5, leaving 6 characters beside the mark. 5 in 4 leaves the mark
  // alone; 5 in 3 has no room for it and drops just 2.
  struct row {
    size_t count, width, dropped;
  } rows[] = {{10, 10, 0}, {0, 0, 0}, {11, 10, 5}, {60, 48, 16}, {5, 4, 5}, {5, 3, 2}, {5, 0, 5}, {4, 4, 0}};
  for (const row& r : rows) {
    size_t d = path_chars_dropped(r.count, r.width);
    EXPECT_EQ(d, r.dropped) << r.count << " in " << r.width;
    // What is kept and the mark fill the width exactly.
    if (d && r.width >= path_cut_mark_size) {
      EXPECT_EQ(r.count - d + path_cut_mark_size, r.width);
    }
  }
  // The size is a constant written apart from the text, so a change to one must be made in the
  // other.
  EXPECT_EQ(std::strlen(path_cut_mark), path_cut_mark_size);
}

}  // namespace

TEST(utf8_chars, are_counted_and_cut_whole) {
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

TEST(utf8_chars, count_stray_bytes_one_each) {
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
