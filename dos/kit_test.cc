#include "dos/kit.h"

#include <unistd.h>

#include <clocale>
#include <cstdio>

#include "dos/render_curses.h"

#include "dos/screen_test_fixture.h"

namespace {

using kit_test = screen_test;

// Every cell outside the rectangle still as the fresh screen has it.
void expect_untouched_outside(int col, int row, int width, int height) {
  // A default cell is what a fresh screen holds, so the caller must not have drawn elsewhere
  // before. A width and height of 0 exclude nothing and check the whole screen. The assertion
  // leaves only this helper at the first bad cell; the calling test goes on.
  screen_cell blank;
  for (int r = 1; r <= screen_rows; ++r)
    for (int c = 1; c <= screen_cols; ++c) {
      if (c >= col && c < col + width && r >= row && r < row + height) continue;
      ASSERT_EQ(screen_at(c, r), blank) << "column " << c << " row " << r;
    }
}

TEST_F(kit_test, shadow_lies_right_and_below_starting_half_a_row_lower) {
  // The rectangle covers columns 10 to 15 and rows 5 to 8, so its shadow belongs in column 16 and
  // row 9.
  draw_shadow(10, 5, 6, 4, 0x70);
  // Top right: lower half block; right column: full blocks; bottom row:
  // upper half blocks shifted one column right.
  EXPECT_EQ(screen_at(16, 5).ch, 0xDC);
  for (int r = 6; r <= 8; ++r) EXPECT_EQ(screen_at(16, r).ch, 0xDB) << r;
  for (int c = 11; c <= 16; ++c) EXPECT_EQ(screen_at(c, 9).ch, 0xDF) << c;
  EXPECT_EQ(screen_at(10, 9).ch, ' ');
  for (int r = 5; r <= 9; ++r) EXPECT_EQ(attr_at(16, r), 0x70);
  // Inside the rectangle nothing is drawn.
  EXPECT_EQ(text_at(10, 5, 6), "      ");
  EXPECT_EQ(attr_at(10, 5), 0x07);
  // Columns 11 to 16 and rows 5 to 9 bound the shadow. Column 10 lies outside, so this also proves
  // the one-column shift of the bottom row.
  expect_untouched_outside(11, 5, 6, 5);
}

TEST_F(kit_test, field_shadow_has_no_full_blocks) {
  // The field ends in column 29, so its shadow starts in column 30. Being one row high, it has a
  // corner and a bottom row but no row between them for a full block.
  text_field f = make_field('l', 0x30, 5, 7, 1, 25);
  field_shadow(f, 0x70);
  EXPECT_EQ(screen_at(30, 7).ch, 0xDC);
  for (int c = 6; c <= 30; ++c) EXPECT_EQ(screen_at(c, 8).ch, 0xDF) << c;
  expect_untouched_outside(6, 7, 25, 2);
}

TEST_F(kit_test, panel_is_filled_then_erased_in_its_shadow_colour) {
  // Columns 40 to 75 and rows 5 to 15 are the panel; column 76 and row 16 take the shadow.
  panel p = make_panel(40, 5, 36, 11, 0x1F, 0x70);
  draw_panel(p);
  for (int r = 5; r <= 15; ++r)
    for (int c = 40; c <= 75; ++c) ASSERT_EQ(attr_at(c, r), 0x1F);
  EXPECT_EQ(screen_at(76, 5).ch, 0xDC);
  EXPECT_EQ(screen_at(76, 15).ch, 0xDB);
  EXPECT_EQ(screen_at(41, 16).ch, 0xDF);
  EXPECT_EQ(screen_at(76, 16).ch, 0xDF);
  expect_untouched_outside(40, 5, 37, 12);

  // Erasing covers the full bounding rectangle, including the corner at column 40, row 16, which
  // the shadow had left alone.
  erase_panel(p);
  for (int r = 5; r <= 16; ++r)
    for (int c = 40; c <= 76; ++c) {
      ASSERT_EQ(screen_at(c, r).ch, ' ');
      ASSERT_EQ(attr_at(c, r), 0x70);
    }
  expect_untouched_outside(40, 5, 37, 12);
}

// One text in one field. offset and shown are written out by hand rather than computed, so a
// mistake in the alignment formula cannot repeat itself in the expectation.
struct placement_case {
  char align;
  int width;
  const char* text;
  int offset;     // columns after the field's first column
  int shown;      // characters shown
};

TEST_F(kit_test, field_alignment_leaves_the_last_column_free) {
  // Texts as long as the field or longer are cut to width - 1 before they are aligned, which is
  // why the long ones start at offset 0 for every alignment.
  const placement_case cases[] = {
      {'c', 39, "0123456789", 14, 10},        // (39 - 1 - 10) / 2
      {'c', 80, "Purgatex - Ludoclast", 29, 20},
      {'r', 20, "Now checking:", 6, 13},      // 7th to 19th column
      {'r', 20, "Deleting:", 10, 9},
      {'l', 10, "0123456789", 0, 9},          // exactly width: width - 1 shown
      {'l', 10, "012345678901234", 0, 9},
      {'r', 10, "012345678901234", 0, 9},
      {'c', 10, "012345678901234", 0, 9},
      {'x', 10, "abc", 0, 3},                 // unknown alignment acts as left
      {'c', 20, "", 0, 0},
  };
  for (const placement_case& pc : cases) {
    SCOPED_TRACE(std::string(1, pc.align) + " " + pc.text);
    // Each case needs a fresh screen: the 80-column case colours the whole row, and the narrower
    // ones after it would then fail the check outside the field.
    screen_buffer = screen_buffer_record();
    text_field f = make_field(pc.align, 0x1E, 1, 3, -1, pc.width);
    write_field(f, pc.text);
    // The expected row is blanks over the full width with the visible part of the text laid in, so
    // the free last column is checked as well.
    std::string expect(pc.width, ' ');
    expect.replace(pc.offset, pc.shown, std::string(pc.text, pc.shown));
    EXPECT_EQ(text_at(1, 3, pc.width), expect);
    for (int c = 1; c < 1 + pc.width; ++c) EXPECT_EQ(attr_at(c, 3), 0x1E);
    expect_untouched_outside(1, 3, pc.width, 1);
  }
}

TEST_F(kit_test, field_is_blanked_before_a_shorter_text) {
  text_field f = make_field('l', 0x1F, 1, 25, -1, 30);
  write_field(f, "a rather long status text");
  // The second write must remove the tail of the first one, though it covers only five characters
  // itself.
  write_field(f, "short");
  EXPECT_EQ(text_at(1, 25, 30), "short" + std::string(25, ' '));
}

TEST_F(kit_test, hot_letter_is_red_on_the_field_background) {
  // Position 12 counts from 0 in the text and falls on the C of Clean, which stands in column 17.
  // The neighbours on both sides must keep the field's own colour.
  text_field f = make_field('l', 0x30, 5, 7, 12, 25);
  write_field(f, " Search and Clean");
  EXPECT_EQ(text_at(5, 7, 17), " Search and Clean");
  EXPECT_EQ(attr_at(5 + 12, 7), 0x34);
  EXPECT_EQ(attr_at(5 + 11, 7), 0x30);
  EXPECT_EQ(attr_at(5 + 13, 7), 0x30);
  // The red is derived at each write, so changing the field's colour moves the letter from 0x34 to
  // 0x24 without setting the hot position again.
  set_field_colour(&f, 0x20);
  write_field(f, " Search and Clean");
  EXPECT_EQ(attr_at(5 + 12, 7), 0x24);
  EXPECT_EQ(attr_at(5, 7), 0x20);
  // A hot position past the text marks nothing.
  text_field g = make_field('l', 0x30, 5, 9, 30, 25);
  write_field(g, " Search");
  for (int c = 5; c < 30; ++c) EXPECT_EQ(attr_at(c, 9), 0x30);
}

TEST_F(kit_test, utf8_names_take_one_cell_a_character) {
  text_field f = make_field('l', 0x1E, 27, 20, -1, 49);
  // Sixteen bytes make fifteen cells, in columns 27 to 41; column 42 would be filled if bytes were
  // counted.
  write_field(f, "/home/caf\xC3\xA9/jeux");  // é is 0x82 in code page 437
  EXPECT_EQ(text_at(27, 20, 15), "/home/caf\x82/jeux");
  EXPECT_EQ(screen_at(42, 20).ch, ' ');
  // Bytes that are not UTF-8 are code page 437 already; a character
  // without a code page 437 form shows as '?'.
  write_field(f, "\x82t\xC3\xA9 \xE2\x82\xAC");
  EXPECT_EQ(text_at(27, 20, 5), "\x82t\x82 ?");
}

struct shorten_case {
  size_t length;
  size_t n;
  bool shortened;
};

TEST_F(kit_test, shorten_path_left_keeps_a_backslash_three_dots_and_the_tail) {
  // The lengths 49 and 48 sit on both sides of the limit. At 49, five characters go and four take
  // their place; at 48, nothing changes.
  const shorten_case cases[] = {{60, 48, true}, {49, 48, true}, {48, 48, false}, {10, 48, false}, {25, 19, true}};
  for (const shorten_case& sc : cases) {
    SCOPED_TRACE(sc.length);
    mystring path;
    // Running through the alphabet makes a tail that starts one character off visible in the
    // comparison.
    for (size_t i = 0; i < sc.length; ++i) path.push_back(static_cast<char>('a' + i % 26));
    mystring text = path;
    shorten_path_left(&text, sc.n);
    if (!sc.shortened) {
      EXPECT_EQ(text, path);
      continue;
    }
    EXPECT_EQ(text.size(), sc.n);
    EXPECT_EQ(text.substr(0, 4), "\\...");
    // Of 60 characters cut to 48, the last 44 remain, so the tail begins at position 16.
    EXPECT_EQ(text.substr(4), path.substr(sc.length - (sc.n - 4)));
  }
}

TEST_F(kit_test, shorten_path_left_counts_characters_not_bytes) {
  // 50 characters, each two bytes in UTF-8: cut between characters.
  mystring path;
  for (int i = 0; i < 50; ++i) path += "\xC3\xA9";
  mystring text = path;
  shorten_path_left(&text, 48);
  // Forty-four characters of two bytes follow the mark, which makes 92 bytes in all but still 48
  // characters.
  EXPECT_EQ(text, "\\..." + path.substr(0, 44 * 2));
  EXPECT_EQ(text_char_count(text.c_str()), 48u);
}

TEST_F(kit_test, without_the_screen_paths_stay_whole_and_fields_print) {
  screen_active = 0;
  mystring text(60, 'x');
  shorten_path_left(&text, 48);
  EXPECT_EQ(text.size(), 60u);
  testing::internal::CaptureStdout();
  text_field f = make_field('l', 0x1E, 27, 20, -1, 49);
  // The field has room for only 48 characters, but on standard output the 60 are printed whole.
  write_field_path(f, text.c_str());
  write_field(f, "Deleting:");
  // Set while the capture is running, so the missing third line shows that quiet mode suppresses
  // field output too.
  run_options.quiet = 1;
  write_field(f, "quiet");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, std::string(text.c_str()) + "\nDeleting:\n");
  // And nothing was drawn.
  expect_untouched_outside(1, 1, 0, 0);
}

TEST_F(kit_test, text_list_fills_the_panel_from_its_second_row_and_column) {
  const char* lines[] = {"first", "a line that is far too long for the panel", "third", "fourth", ""};
  int count = 0;
  text_list list = make_text_list(lines, &count);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(list.lines.back(), "");
  panel p = make_panel(10, 3, 12, 4, 0x1F, 0x70);
  // The area is first filled with other letters and colours, so cells the list merely leaves alone
  // would be noticed.
  screen_fill(10, 3, 12, 4, 'z', 0x47);
  show_text_list(list, p);
  EXPECT_EQ(text_at(10, 3, 12), std::string(12, ' '));
  EXPECT_EQ(text_at(10, 4, 12), " first      ");
  EXPECT_EQ(text_at(10, 5, 12), " a line that");  // cut to width - 1
  EXPECT_EQ(text_at(10, 6, 12), " third      ");  // the panel's last row
  for (int r = 3; r <= 6; ++r)
    for (int c = 10; c <= 21; ++c) EXPECT_EQ(attr_at(c, r), 0x1F);
  // The shadow is not drawn, and nothing below the panel changes.
  expect_untouched_outside(10, 3, 12, 4);
}

// ---- the line editor ----

struct edit_case {
  const char* name;
  const char* initial;
  int limit;
  std::vector<int> keys;
  const char* result;  // null: cancelled
  int cursor;          // cursor position after the last key, -1: not checked
};

TEST_F(kit_test, edit_line_key_table) {
  const int bs = key_backspace, enter = key_enter, esc = key_esc;
  const int home = ext(scan_home), left = ext(scan_left), right = ext(scan_right), end = ext(scan_end),
            del = ext(scan_delete), f1 = ext(scan_f1);
  // These keys stand for characters of two and three bytes, which the editor must treat as one
  // position each.
  const int e_acute = unicode_key(0xE9), euro = unicode_key(0x20AC);
  // A non-empty initial text sends the first key through the special first step, so many rows open
  // with Home to reach ordinary editing. Rows with an empty text start there directly. In the
  // first of the two rows with limit 4, Enter alone returns all six characters; the cut shows only
  // once the text is edited.
  const edit_case cases[] = {
      {"first printable key replaces the whole text", "purgatex.log", 47, {'x', enter}, "x", -1},
      {"Enter alone keeps the text", "purgatex.log", 47, {enter}, "purgatex.log", -1},
      {"Esc cancels", "purgatex.log", 47, {esc}, nullptr, -1},
      {"Esc after editing cancels", "abc", 47, {'x', 'y', esc}, nullptr, -1},
      {"first Backspace deletes the last character", "abc", 47, {bs, enter}, "ab", -1},
      {"first Home then overwrite", "abc", 47, {home, 'X', enter}, "Xbc", -1},
      {"first Left then overwrite", "abc", 47, {left, 'X', enter}, "abX", -1},
      {"first other extended key is ignored", "abc", 47, {f1, 'X', enter}, "abcX", -1},
      {"editor overwrites, never inserts", "abcdef", 47, {home, right, 'X', 'Y', enter}, "aXYdef", -1},
      {"three Rights from the start stop on c", "abc", 47, {home, right, right, right}, nullptr, 2},
      {"End goes after the last character", "abc", 47, {home, end}, nullptr, 3},
      {"Delete at the end does nothing", "abc", 47, {home, end, del, enter}, "abc", -1},
      {"Delete removes under the cursor", "abcd", 47, {home, right, del, enter}, "acd", -1},
      {"Backspace removes before the cursor", "abcd", 47, {home, right, right, bs, enter}, "acd", -1},
      {"Backspace at the start does nothing", "abc", 47, {home, bs, enter}, "abc", -1},
      {"Left at the start stays", "ab", 47, {home, left, 'X', enter}, "Xb", -1},
      {"typing from an empty text", "", 47, {'h', 'i', enter}, "hi", -1},
      {"control keys are ignored", "", 47, {'a', 1, 9, 'b', enter}, "ab", -1},
      {"text beyond the limit is ignored", "", 3, {'a', 'b', 'c', 'd', 'e', enter}, "abc", -1},
      {"initial text is cut to the limit", "abcdef", 4, {enter}, "abcdef", -1},
      {"cut initial text edited", "abcdef", 4, {home, 'X', enter}, "Xbcd", -1},
      // Characters typed in UTF-8 are one character each.
      {"typed UTF-8 characters are kept", "", 47, {'c', 'a', 'f', e_acute, enter}, "caf\xC3\xA9", -1},
      {"Backspace takes a typed character whole", "", 47, {'c', e_acute, euro, bs, enter}, "c\xC3\xA9", -1},
      {"a first UTF-8 key replaces the text", "abc", 47, {unicode_key(0x65E5), enter}, "\xE6\x97\xA5", -1},
      {"four-byte characters", "", 47, {unicode_key(0x1F600), enter}, "\xF0\x9F\x98\x80", -1},
      {"overwriting a character of another length", "", 47, {'a', euro, 'b', left, left, 'x', enter}, "axb", -1},
      {"the limit counts characters", "", 3, {e_acute, e_acute, e_acute, e_acute, enter}, "\xC3\xA9\xC3\xA9\xC3\xA9", -1},
      {"the cursor moves a column a character", "", 47, {e_acute, euro, e_acute}, nullptr, 3},
      {"C1 controls and surrogates are not typed", "", 47, {unicode_key(0x85), unicode_key(0xD800), 'a', enter}, "a", -1},
  };
  for (const edit_case& ec : cases) {
    SCOPED_TRACE(ec.name);
    // The fixture is set up again for each row, so that the screen, the queued keys and the
    // pictures of one row do not reach the next.
    SetUp();
    std::vector<int> k = ec.keys;
    // A picture is taken when a key is awaited, so one more key is needed to see the effect of the
    // last one under test. Esc also ends the editor.
    if (ec.cursor >= 0) k.push_back(esc);
    keys(k);
    int cancelled = -1;
    mystring text = edit_line(27, 20, 48, ec.limit, ec.initial, 0x1F, &cancelled);
    if (ec.cursor >= 0) {
      // The picture taken while the Esc was awaited shows the cursor.
      const screen_picture& p = screen_script.pictures.back();
      EXPECT_EQ(p.cursor_col, 27 + ec.cursor);
      EXPECT_EQ(p.cursor_row, 20);
      EXPECT_TRUE(p.cursor_visible);
      continue;
    }
    if (!ec.result) {
      EXPECT_EQ(cancelled, 1);
      EXPECT_EQ(text, "");
    } else {
      EXPECT_EQ(cancelled, 0);
      EXPECT_EQ(text, ec.result);
    }
  }
}

TEST_F(kit_test, edit_line_with_maximum_48_takes_47_characters_silently) {
  // Thirteen of the sixty keys come after the limit is reached. They are swallowed without a bell,
  // and the two columns after the text stay blank.
  std::vector<int> k(60, 'q');
  k.push_back(key_enter);
  keys(k);
  int cancelled = 0;
  mystring text = edit_line(27, 20, 48, 47, "", 0x1F, &cancelled);
  EXPECT_EQ(text, mystring(47, 'q'));
  EXPECT_EQ(screen_bell_count, 0);
  EXPECT_EQ(text_at(27, 20, 49), std::string(47, 'q') + "  ");
}

TEST_F(kit_test, edit_line_first_key_not_understood_rings_the_bell) {
  // 7 is neither printable nor an editing key. It rings once and changes nothing, and the Enter
  // after it is then handled by the ordinary loop, which gives back the unchanged text.
  keys({7, key_enter});
  int cancelled = 0;
  mystring text = edit_line(27, 20, 48, 47, "abc", 0x1F, &cancelled);
  EXPECT_EQ(text, "abc");
  EXPECT_EQ(screen_bell_count, 1);
}

TEST_F(kit_test, edit_line_shows_the_initial_text_inverted_until_the_first_key) {
  keys({'x', key_enter});
  int cancelled = 0;
  edit_line(27, 20, 48, 47, "purgatex.log", 0x1F, &cancelled);
  // Two keys give two pictures: the first before x is read, the second after it has taken effect.
  ASSERT_EQ(screen_script.pictures.size(), 2u);
  const screen_picture& before = screen_script.pictures[0];
  EXPECT_EQ(text_at(before, 27, 20, 12), "purgatex.log");
  // Bright white on blue inverted is blue on light grey.
  for (int c = 27; c < 39; ++c) EXPECT_EQ(before.cells[19][c - 1].attr, 0x71) << c;
  // After x the old text is blanked out to its full length, normal colours.
  const screen_picture& after = screen_script.pictures[1];
  EXPECT_EQ(text_at(after, 27, 20, 13), "x            ");
  for (int c = 27; c < 39; ++c) EXPECT_EQ(after.cells[19][c - 1].attr, 0x1F) << c;
  // The single remaining character is in column 27, so the cursor stands in the next one.
  EXPECT_EQ(after.cursor_col, 28);
}

TEST_F(kit_test, edit_line_keeps_and_scrolls_a_path_longer_than_the_field) {
  // The path has 13 + 70 + 6 = 89 characters, well over the 48 columns of the view.
  mystring path = "/srv/archive/" + mystring(70, 'p') + "/games";
  keys({key_enter});
  int cancelled = 0;
  EXPECT_EQ(edit_line(27, 20, 48, edit_text_limit, path.c_str(), 0x1F, &cancelled), path);
  // The end of the text is shown, the cursor after it inside the field.
  SetUp();
  // The pictures are numbered by key, an extended key counting as one: 0 before Home, 2 after the
  // X, 3 after End.
  keys({ext(scan_home), 'X', ext(scan_end), key_esc});
  edit_line(27, 20, 48, edit_text_limit, path.c_str(), 0x1F, &cancelled);
  const screen_picture& first = screen_script.pictures[0];
  // With the cursor at 89, the view starts at 89 - 48 + 1 = 42. That leaves 47 characters and one
  // blank column for the cursor.
  EXPECT_EQ(text_at(first, 27, 20, 47), std::string(path.c_str() + path.size() - 47));
  const screen_picture& at_home = screen_script.pictures[2];
  // Home scrolls back to the start, and X overwrites the leading slash.
  EXPECT_EQ(text_at(at_home, 27, 20, 6), "Xsrv/a");
  EXPECT_EQ(at_home.cursor_col, 28);
  const screen_picture& at_end = screen_script.pictures[3];
  // End brings the same offset of 42 back, so the cursor stands in the last of the 48 columns, 74.
  EXPECT_EQ(at_end.cursor_col, 27 + 47);
  EXPECT_EQ(text_at(at_end, 27, 20, 47), std::string(path.c_str() + path.size() - 47));
  // Nothing of the earlier view stays, nothing is drawn past the field.
  for (int c = 74; c <= 80; ++c) EXPECT_EQ(at_end.cells[19][c - 1].ch, ' ');
}

TEST_F(kit_test, first_key_over_a_long_text_is_shown_from_the_field_start) {
  // The initial text was shown by its tail; the first key replaces it, and
  // the new text stands whole from the first column.
  const mystring long_text = "/srv/" + mystring(50, 'p') + "/games";  // 61 characters
  keys({'g', 'a', 'm', 'e', 's', key_enter});
  int cancelled = 0;
  EXPECT_EQ(edit_line(27, 20, 48, edit_text_limit, long_text.c_str(), 0x1F, &cancelled), "games");
  ASSERT_EQ(screen_script.pictures.size(), 6u);
  EXPECT_EQ(text_at(screen_script.pictures[1], 27, 20, 3), "g  ");
  EXPECT_EQ(screen_script.pictures[1].cursor_col, 28);
  EXPECT_EQ(text_at(screen_script.pictures[5], 27, 20, 49), "games" + std::string(44, ' '));
  EXPECT_EQ(screen_script.pictures[5].cursor_col, 32);
  // Shortened from its end by Backspace, a long text scrolls back as far
  // as the view allows.
  SetUp();
  keys({key_backspace, key_backspace, key_backspace, key_backspace, key_backspace, key_backspace, key_esc});
  edit_line(27, 20, 48, edit_text_limit, long_text.c_str(), 0x1F, &cancelled);
  const mystring kept = long_text.substr(0, long_text.size() - 6);
  EXPECT_EQ(text_at(screen_script.pictures.back(), 27, 20, 47), std::string(kept.c_str() + kept.size() - 47));
}

// What a UTF-8 terminal draws in one column, as the renderer tells it, in a
// UTF-8 locale, as while the full screen runs.
struct unicode_cells : kit_test {
  std::string old_locale;
  void SetUp() override {
    kit_test::SetUp();
    old_locale = setlocale(LC_CTYPE, nullptr);
    if (!setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
    screen_buffer.shows_in_one_column = render_one_column;
  }
  void TearDown() override {
    setlocale(LC_CTYPE, old_locale.c_str());
    kit_test::TearDown();
  }
  static std::string shown(int col, int row, int width) {
    std::string s;
    for (int c = col; c < col + width; ++c) s += utf8_of(cell_to_unicode(screen_at(c, row).ch));
    return s;
  }
};

TEST_F(unicode_cells, a_cell_holds_any_character_one_column_wide) {
  text_field f = make_field('l', 0x1E, 27, 20, -1, 49);
  struct {
    const char* text;
    const char* cells;
  } cases[] = {
      {"/home/\xD0\x98\xD0\xB3\xD1\x80\xD1\x8B", "/home/\xD0\x98\xD0\xB3\xD1\x80\xD1\x8B"},  // Cyrillic
      {"\xCE\xA0\xCE\xB1\xCE\xB9\xCF\x87\xCE\xBD\xCE\xAF\xCE\xB4\xCE\xB9\xCE\xB1",         // Greek
       "\xCE\xA0\xCE\xB1\xCE\xB9\xCF\x87\xCE\xBD\xCE\xAF\xCE\xB4\xCE\xB9\xCE\xB1"},
      {"\xE2\x82\xAC 5", "\xE2\x82\xAC 5"},                                               // the euro sign
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.log", "???.log"},                            // two columns each
      {"e\xCC\x81t\xC3\xA9", "e?t\xC3\xA9"},  // a combining accent; a precomposed letter
  };
  for (const auto& c : cases) {
    write_field(f, c.text);
    EXPECT_EQ(shown(27, 20, static_cast<int>(text_char_count(c.cells))), c.cells) << c.text;
  }
  // Text that is code page 437 keeps its codes, cell for cell: an e-acute
  // typed in UTF-8, and a database text's raw byte.
  write_field(f, "caf\xC3\xA9 \x82");
  EXPECT_EQ(screen_at(30, 20).ch, 0x82u);
  EXPECT_EQ(screen_at(32, 20).ch, 0x82u);
}

TEST_F(unicode_cells, the_editor_and_the_shortened_path_hold_them_too) {
  const int zhe = 0x416, ya = 0x42F;
  keys({unicode_key(zhe), unicode_key(ya), unicode_key(0x65E5), key_esc});
  int cancelled = 0;
  edit_line(27, 20, 48, 47, "", 0x1F, &cancelled);
  EXPECT_EQ(shown(27, 20, 4), "\xD0\x96\xD0\xAF? ");
  // A path's tail in the activity line, counted by characters.
  std::string path = "/srv";
  for (int i = 0; i < 30; ++i) path += "/\xD0\x96";
  text_field line = make_field('l', 0x1E, 27, 20, -1, 49);
  write_field_path(line, path.c_str());
  std::string tail;
  for (int i = 0; i < 22; ++i) tail += "/\xD0\x96";
  EXPECT_EQ(shown(27, 20, 48), "\\..." + tail);
}

TEST_F(kit_test, edit_line_keeps_utf8_characters_whole) {
  // A first End is ignored, since the cursor already stands at the end. Backspace then has to
  // remove both bytes of the last character before the s is added.
  keys({ext(scan_end), key_backspace, 's', key_enter});
  int cancelled = 0;
  EXPECT_EQ(edit_line(27, 20, 48, 47, "caf\xC3\xA9", 0x1F, &cancelled), "cafs");
}

TEST_F(kit_test, edit_line_shows_a_typed_utf8_character_in_one_cell) {
  keys({'c', 'a', 'f', unicode_key(0xE9), key_esc});
  int cancelled = 0;
  edit_line(27, 20, 48, 47, "", 0x1F, &cancelled);
  const screen_picture& p = screen_script.pictures.back();
  EXPECT_EQ(text_at(p, 27, 20, 5), "caf\x82 ");  // e-acute in code page 437
  // Four characters were typed from column 27 on, so the cursor is in column 31 although the text
  // has five bytes.
  EXPECT_EQ(p.cursor_col, 31);
}

TEST_F(kit_test, edit_field_shows_the_cursor_only_while_editing) {
  text_field f = make_field('l', 0x1F, 27, 20, -1, 49);
  // Letters left in the field show that edit_field blanks all 49 columns, including the last one,
  // which the editor itself does not draw.
  screen_fill(27, 20, 49, 1, 'z', 0x1E);
  keys({key_enter});
  int cancelled = 0;
  EXPECT_EQ(edit_field(f, "old", &cancelled), "old");
  ASSERT_EQ(screen_script.pictures.size(), 1u);
  EXPECT_TRUE(screen_script.pictures[0].cursor_visible);
  EXPECT_EQ(text_at(screen_script.pictures[0], 27, 20, 49), "old" + std::string(46, ' '));
  EXPECT_FALSE(screen_buffer.cursor_visible);
}

TEST_F(kit_test, edit_line_ends_as_Esc_when_the_input_ends) {
  // The keys run out without Enter or Esc. The typed letters must be discarded as by a cancel, and
  // the editor must return rather than wait.
  keys({'a', 'b'});
  int cancelled = 0;
  EXPECT_EQ(edit_line(27, 20, 48, 47, "", 0x1F, &cancelled), "");
  EXPECT_EQ(cancelled, 1);
}

// Standard input fed from a pipe for one test, put back after it.
struct piped_stdin {
  // The member is initialised before the constructor's body runs, so it holds the real standard
  // input before descriptor 0 is replaced.
  int saved = dup(0);
  explicit piped_stdin(const std::string& text) {
    int fds[2];
    if (pipe(fds) != 0) return;
    (void)!write(fds[1], text.data(), text.size());
    // The text is short enough to wait in the pipe with nobody reading yet. Closing the write end
    // lets the reader meet the end of input after it.
    close(fds[1]);
    dup2(fds[0], 0);
    close(fds[0]);
    // An end of file met earlier stays set on stdin and would otherwise stop the next read at
    // once.
    clearerr(stdin);
  }
  ~piped_stdin() {
    // Words left unread, such as "next" in the first case, may already sit in stdin's buffer; they
    // are read away here so that the next case does not begin with them.
    while (fgetc(stdin) != EOF) {
    }
    dup2(saved, 0);
    close(saved);
    clearerr(stdin);
  }
};

TEST(kit_without_screen, the_entry_reads_one_word_of_80_characters_at_most) {
  const std::string e = "\xC3\xA9", han = "\xE5\xB9\xB4";
  auto times = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct word_case {
    std::string input, word;
    int cancelled;
  };
  // Each input that is too long is cut after 80 characters whatever their size: 80 of one byte, 80
  // of two bytes, or one of one byte and 79 of three.
  const word_case cases[] = {
      {"  games.log next", "games.log", 0},
      {"\n\tcaf" + e + "\n", "caf" + e, 0},
      {times("a", 85) + " x", times("a", 80), 0},
      {times(e, 100), times(e, 80), 0},        // cut by characters, not bytes
      {"x" + times(han, 90), "x" + times(han, 79), 0},
      {"", "", 1},                              // input ended: cancelled
  };
  // This test has no fixture, so it saves the flag and puts it back itself.
  int saved_active = screen_active;
  screen_active = 0;
  text_field f = make_field('l', 0x1F, 27, 20, -1, 49);
  for (const word_case& c : cases) {
    // The pipe lives for one pass of the loop, so standard input is back in place before the next
    // case.
    piped_stdin in(c.input);
    int cancelled = -1;
    // The initial text "old" appears in none of the results, since it is not used without the
    // screen.
    EXPECT_EQ(std::string(edit_field(f, "old", &cancelled).c_str()), c.word) << testing::PrintToString(c.input);
    EXPECT_EQ(cancelled, c.cancelled) << testing::PrintToString(c.input);
  }
  screen_active = saved_active;
}

}  // namespace
