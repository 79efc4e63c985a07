/*
 * Checks where text and colours land on the full-screen layout by calling the drawing functions
 * and then reading cells back from the shared screen buffer. Columns and rows count from 1, and
 * expected strings are padded with blanks so that leftovers of earlier text fail too. The last two
 * tests feed scripted keys through the fixture's key source, which also takes a picture of the
 * screen at each wait for a key.
 */
#include "dos/screen.h"

#include "dos/screen_test_fixture.h"

namespace {

// The base SetUp must run first: it empties the screen buffer and rebuilds the layout, so anything
// painted before it would be lost.
class screen_places_test : public screen_test {
 protected:
  void SetUp() override {
    screen_test::SetUp();
    prepare_screen();
    paint_main_screen();
  }
};

// Labels sit at even indexes, so value row n has its label at 2 * (n - 1); each label is 14
// characters long.
const char* const labels[] = {"Game found   :", "  ", "Description  :", "  ", "EXE size     :", "  ",
                              "No. of files :", "  ", "Total size   :", ""};

TEST_F(screen_places_test, labels_stand_beside_the_value_rows) {
  select_item(-1, 0);  // the help is in the panel first
  screen_show_labels(labels);
  for (int i = 0; i < 5; ++i) {
    std::string label = labels[2 * i];
    EXPECT_EQ(text_at(40, 6 + 2 * i, 36), " " + label + std::string(35 - label.size(), ' '));
    EXPECT_EQ(text_at(40, 7 + 2 * i, 36), std::string(36, ' '));
  }
  for (int c = 40; c <= 75; ++c) EXPECT_EQ(attr_at(c, 10), 0x1F);
}

struct value_case {
  int row;
  const char* text;
  const char* shown;  // from column 56, 20 columns
};

// Values occupy columns 56 to 74 and column 75 stays blank. The 27-character path keeps its last
// 15 characters behind a 4-character prefix, which makes 19.
TEST_F(screen_places_test, value_rows_cut_at_19_and_the_path_row_shortens_left) {
  const value_case cases[] = {
      {1, "Tetrominoes", "Tetrominoes         "},
      {2, "A falling-blocks game", "A falling-blocks ga "},  // 21 characters: 19 shown
      {2, "01234567890123456789", "0123456789012345678 "},  // 20 characters
      {3, "123456", "123456              "},
      {5, "/home/user/games/dos/tetris", "\\...ames/dos/tetris "},
      {5, "/short/path", "/short/path         "},
  };
  for (const value_case& vc : cases) {
    SCOPED_TRACE(vc.text);
    // Drawing the labels again blanks the value left by the previous case.
    screen_show_labels(labels);
    screen_show_field(vc.row, vc.text);
    int screen_row = 6 + 2 * (vc.row - 1);
    EXPECT_EQ(text_at(56, screen_row, 20), vc.shown);
    for (int c = 56; c <= 75; ++c) EXPECT_EQ(attr_at(c, screen_row), 0x1E);
    // The label beside it is untouched.
    EXPECT_EQ(text_at(41, screen_row, 14), labels[2 * (vc.row - 1)]);
  }
}

TEST_F(screen_places_test, rows_outside_one_to_five_are_ignored) {
  screen_picture before = take_picture();
  screen_show_field(0, "x");
  screen_show_field(6, "x");
  EXPECT_TRUE(same_cells(take_picture(), before));
}

// path60 is 58 characters padded to 60. Dropping the first 16 leaves 44, and the 4-character
// prefix brings that to the 48 that fit; a path of exactly 48 is shown whole.
TEST_F(screen_places_test, activity_line_shows_a_long_path_by_its_tail) {
  screen_clear_activity();
  std::string path60 = "/home/user/games/" + std::string(30, 'd') + "/tetris.exe";
  path60.resize(60, 'x');
  screen_add_line(path60.c_str());
  EXPECT_EQ(text_at(27, 20, 49), "\\..." + path60.substr(16) + " ");
  for (int c = 27; c <= 75; ++c) EXPECT_EQ(attr_at(c, 20), 0x1E);
  std::string path48(48, 'p');
  screen_add_line(path48.c_str());
  EXPECT_EQ(text_at(27, 20, 49), path48 + " ");
}

// The path is 90 bytes long, so cutting by bytes would leave fewer than the 14 accented characters
// expected here.
TEST_F(screen_places_test, activity_line_shortens_utf8_paths_by_characters) {
  // 60 characters, the first 30 of them two bytes each.
  std::string path;
  for (int i = 0; i < 30; ++i) path += "\xC3\xA9";  // é, 0x82 in code page 437
  path += std::string(30, 'a');
  screen_add_line(path.c_str());
  EXPECT_EQ(text_at(27, 20, 49), "\\..." + std::string(14, '\x82') + std::string(30, 'a') + " ");
}

TEST_F(screen_places_test, activity_label_ends_in_column_24_and_status_is_centred) {
  screen_clear_activity();
  screen_show_status(activity_label, "Now checking:");
  EXPECT_EQ(text_at(6, 20, 20), "      Now checking: ");
  // The shorter label must also erase the start of the longer one before it.
  screen_show_status(activity_label, "Deleting:");
  EXPECT_EQ(text_at(6, 20, 20), "          Deleting: ");
  screen_show_status(status_line, "Searching...");
  // The 12 characters start in column 34, one column left of an even split.
  EXPECT_EQ(text_at(1, 25, 80), std::string(33, ' ') + "Searching..." + std::string(35, ' '));
  for (int c = 1; c <= 80; ++c) EXPECT_EQ(attr_at(c, 25), 0x1F);
}

TEST_F(screen_places_test, clear_activity_draws_the_empty_panel_with_its_shadow) {
  screen_add_line("/somewhere/file.exe");
  screen_show_status(activity_label, "Now checking:");
  screen_clear_activity();
  for (int r = 19; r <= 21; ++r) EXPECT_EQ(text_at(5, r, 71), std::string(71, ' '));
  EXPECT_EQ(attr_at(5, 19), 0x1F);
  EXPECT_EQ(screen_at(76, 19).ch, 0xDC);
  EXPECT_EQ(screen_at(76, 20).ch, 0xDB);
  EXPECT_EQ(screen_at(6, 22).ch, 0xDF);
  EXPECT_EQ(attr_at(6, 22), 0x70);
}

TEST_F(screen_places_test, delete_question_stands_alone_in_the_activity_line) {
  screen_clear_activity();
  fe_show_status(activity_label, "Now checking:");
  fe_add_line("/games/tetris/tetris.exe");
  // 'x' is refused with a bell and 'N' is accepted as 'n', so two waits give two pictures.
  keys({'x', 'N'});
  EXPECT_EQ(fe_ask_delete_game("Delete game files [y/n] ?"), 'n');
  EXPECT_EQ(fe.bells, 1);
  ASSERT_EQ(screen_script.pictures.size(), 2u);
  for (const screen_picture& p : screen_script.pictures) {
    EXPECT_EQ(text_at(p, 6, 20, 20), std::string(20, ' '));
    EXPECT_EQ(text_at(p, 27, 20, 49), "Delete game files [y/n] ?" + std::string(24, ' '));
  }
  // With -y the question is shown and answered at once.
  run_options.auto_yes = 1;
  EXPECT_EQ(fe_ask_delete_game("Delete x.zip [y/n] ?"), 'y');
  EXPECT_EQ(text_at(27, 20, 20), "Delete x.zip [y/n] ?");
  // Still two pictures: the automatic answer waited for no key.
  EXPECT_EQ(screen_script.pictures.size(), 2u);
}

TEST_F(screen_places_test, key_pushed_back_is_read_first_and_an_extended_key_keeps_its_order) {
  keys({ext(scan_down), 'a'});
  EXPECT_EQ(screen_read_key(), 0);
  // Were the 0 queued behind the scan code instead, the pair would be read in the wrong order.
  screen_push_key(0);  // what the wait for a key after the results does
  EXPECT_EQ(screen_read_key(), 0);
  EXPECT_EQ(screen_read_key(), scan_down);
  EXPECT_EQ(screen_read_key(), 'a');
  EXPECT_FALSE(screen_key_waiting());
  // The input has ended: questions are answered no from now on.
  EXPECT_EQ(screen_read_key(), 'n');
  // The script reports its end only when a key is waited for, hence the read before this check.
  EXPECT_TRUE(screen_input_ended());
}

}  // namespace
