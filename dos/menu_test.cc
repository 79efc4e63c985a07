#include "dos/menu.h"

#include "dos/screen_test_fixture.h"
#include "engine/scan/walk.h"

namespace {

int searches = 0;
int search_mode_seen = 0;
// Notes the mode at the moment of the call, which shows that run_command set it before searching.
void count_search() {
  ++searches;
  search_mode_seen = run_options.mode;
  // What a search leaves behind: the activity panel in use.
  if (!screen_active) return;
  screen_clear_activity();
  screen_add_line("   Search Complete !");
}

class menu_test : public screen_test {
 protected:
  void SetUp() override {
    screen_test::SetUp();
    // The counters are globals shared by the tests, so each test starts them again from zero.
    searches = 0;
    search_mode_seen = 0;
    menu_search = count_search;
    prepare_screen();
    // Paints into the cell buffer only; draw_main_screen would also check and start a terminal.
    paint_main_screen();
  }
  void TearDown() override {
    // menu_search is global too, so the real search is put back.
    menu_search = run_search;
    screen_test::TearDown();
  }
  // Runs the menu until the script's keys run out (which ends the program).
  int run_menu_to_the_end() {
    try {
      run_menu();
    } catch (const exit_called& e) {
      return e.code;
    }
    // run_menu loops until an exit is thrown, so -1 would mean that it returned, and no test
    // expects that value.
    return -1;
  }
};

const char* const search_help[] = {"* The Search option scans", "  the search path for games.", "    ",
                                   "* If a game is found, you have", "  the option to clean all the",
                                   "  game files or continue without", "  cleaning (erasing)."};

TEST_F(menu_test, main_screen_after_start_up) {
  // With no keys the first read already ends the program, but the picture of the waiting menu has
  // been taken by then.
  keys({});
  EXPECT_THROW(menu_key_loop(0), exit_called);
  ASSERT_EQ(screen_script.pictures.size(), 1u);
  const screen_picture& p = screen_script.pictures[0];
  screen_buffer_record copy;
  memcpy(copy.cells, p.cells, sizeof p.cells);
  // text_at and attr_at read screen_buffer when given no picture, so the saved cells are put there
  // for the checks below.
  screen_buffer = copy;

  // Title, centred, bright white on blue across the top row.
  EXPECT_EQ(text_at(30, 1, 20), "Purgatex - Ludoclast");
  EXPECT_EQ(text_at(1, 1, 29), std::string(29, ' '));
  for (int c = 1; c <= 80; ++c) EXPECT_EQ(attr_at(c, 1), 0x1F) << c;
  // Search highlighted: black on green with its S in red.
  EXPECT_EQ(text_at(5, 5, 25), " Search" + std::string(18, ' '));
  // The low digit is the letter colour: 0x20 turns into 0x24, red on the same green. Column 6 is
  // the button's first column, 5, plus the hot index 1.
  EXPECT_EQ(attr_at(6, 5), 0x24);
  for (int c = 7; c <= 29; ++c) EXPECT_EQ(attr_at(c, 5), 0x20) << c;
  // The other buttons black on cyan, their letters in red.
  const struct {
    int row;
    const char* caption;
    int hot;
  } buttons[] = {{7, " Search and Clean", 12}, {9, " Search and Log", 12}, {11, " Set Log File", 9},
                 {13, " Select Search Path", 15}, {15, " EXit", 2}};
  for (const auto& b : buttons) {
    SCOPED_TRACE(b.caption);
    EXPECT_EQ(text_at(5, b.row, static_cast<int>(strlen(b.caption))), b.caption);
    // The button covers 25 columns, 5 to 29. For " Search and Clean" the hot index 12 puts the
    // single 0x34 cell in column 17.
    for (int c = 5; c <= 29; ++c) EXPECT_EQ(attr_at(c, b.row), c == 5 + b.hot ? 0x34 : 0x30) << c;
    // One-row shadow: lower half block at the right, upper half blocks below.
    EXPECT_EQ(screen_at(30, b.row).ch, 0xDC);
    // The lower shadow is shifted one column to the right, so the cell below the button's left
    // edge stays blank and the shadow runs from 6 to 30.
    EXPECT_EQ(screen_at(5, b.row + 1).ch, ' ');
    for (int c = 6; c <= 30; ++c) EXPECT_EQ(screen_at(c, b.row + 1).ch, 0xDF) << c;
    EXPECT_EQ(attr_at(30, b.row), 0x70);
  }
  // Search's help in the info panel from row 6, column 41.
  for (int i = 0; i < 7; ++i) {
    std::string line = search_help[i];
    EXPECT_EQ(text_at(41, 6 + i, 35), line + std::string(35 - line.size(), ' '));
  }
  // The panel's first row is an empty margin; the help starts one row down and one column in.
  EXPECT_EQ(text_at(40, 5, 36), std::string(36, ' '));
  // Column 76 is the first one right of the panel, 40 + 36. Its shadow starts with a half block in
  // the top row and goes on with full blocks.
  for (int r = 5; r <= 15; ++r) EXPECT_EQ(screen_at(76, r).ch, r == 5 ? 0xDC : 0xDB);
  // The version line, centred in the status line.
  std::string version = menu_version_line().c_str();
  // The same centring as for the title; the division rounds down, so an even length sits half a
  // column to the left.
  int start = 1 + (79 - static_cast<int>(version.size())) / 2;
  EXPECT_EQ(text_at(start, 25, static_cast<int>(version.size())), version);
  for (int c = 1; c <= 80; ++c) EXPECT_EQ(attr_at(c, 25), 0x1F) << c;
  // The rest is black on light grey.
  EXPECT_EQ(attr_at(1, 2), 0x70);
  EXPECT_EQ(attr_at(80, 24), 0x70);
  // Column 35 lies in the gap between the button shadows, which end at 30, and the info panel,
  // which starts at 40.
  EXPECT_EQ(attr_at(35, 10), 0x70);
  EXPECT_FALSE(p.cursor_visible);

  expect_reference_screen(p, "main_screen.ref");
}

// letter is what the loop returns, current the item highlighted afterwards, and bells the number
// of keys it refused.
struct menu_key_case {
  const char* name;
  std::vector<int> keys;
  int letter;
  int current;
  int bells;
};

TEST_F(menu_test, menu_key_loop_key_table) {
  const int enter = key_enter, esc = key_esc;
  // ext marks a key that the loop reads in two steps, a zero and then the scan code.
  const int up = ext(scan_up), down = ext(scan_down), home = ext(scan_home), end = ext(scan_end),
            pgup = ext(scan_pgup), pgdn = ext(scan_pgdn);
  const menu_key_case cases[] = {
      {"Enter takes the highlighted item", {enter}, 'S', 0, 0},
      {"Down six times comes back to Search", {down, down, down, down, down, down, enter}, 'S', 0, 0},
      {"Down once", {down, enter}, 'C', 1, 0},
      {"Up from Search is EXit", {up, enter}, 'X', 5, 0},
      {"Up then Down is Search again", {up, down, enter}, 'S', 0, 0},
      {"End is EXit", {end, enter}, 'X', 5, 0},
      {"End from further down is EXit too", {down, down, end, enter}, 'X', 5, 0},
      {"PgDn is EXit", {pgdn, enter}, 'X', 5, 0},
      {"Home is Search", {down, down, home, enter}, 'S', 0, 0},
      {"PgUp is Search", {down, down, pgup, enter}, 'S', 0, 0},
      {"Esc chooses EXit", {esc}, 'X', 5, 0},
      {"x chooses EXit", {'x'}, 'X', 5, 0},
      {"c", {'c'}, 'C', 1, 0},
      {"L", {'L'}, 'L', 2, 0},
      {"f", {'f'}, 'F', 3, 0},
      {"p", {'p'}, 'P', 4, 0},
      {"s after moving", {down, down, 's'}, 'S', 0, 0},
      {"F1 rings the bell", {ext(scan_f1), enter}, 'S', 0, 1},
      // Scan codes are taken in lower case: Delete (83, 'S') is no command,
      // and typed h, g, o are not Up, Home, End.
      {"Delete is no Search", {down, ext(scan_delete), enter}, 'C', 1, 1},
      {"lower-case letters of scan codes", {'h', 'g', 'o', enter}, 'S', 0, 3},
      {"other keys ring", {'q', '1', ' ', key_backspace, enter}, 'S', 0, 4},
  };
  for (const menu_key_case& mc : cases) {
    SCOPED_TRACE(mc.name);
    // Sets the fixture up again for each case, since the bell counts in the table are per case and
    // not running totals.
    SetUp();
    keys(mc.keys);
    EXPECT_EQ(menu_key_loop(0), mc.letter);
    EXPECT_EQ(layout.current, mc.current);
    EXPECT_EQ(screen_bell_count, mc.bells);
  }
}

TEST_F(menu_test, select_item_moves_the_highlight_and_the_help) {
  select_item(-1, 0);
  select_item(0, 1);
  EXPECT_EQ(attr_at(5, 5), 0x30);
  EXPECT_EQ(attr_at(6, 5), 0x34);
  EXPECT_EQ(attr_at(5, 7), 0x20);
  EXPECT_EQ(attr_at(5 + 12, 7), 0x24);
  EXPECT_EQ(text_at(41, 6, 29), "* The Search and Clean option");
  // Row 12 holds the seventh and last help line, 6 + 6; row 13 has to be blank.
  EXPECT_EQ(text_at(41, 12, 35), "  continues." + std::string(23, ' '));
  EXPECT_EQ(text_at(41, 13, 35), std::string(35, ' '));
  // The last item's help is two lines; nothing of the earlier help stays.
  select_item(1, 5);
  EXPECT_EQ(text_at(41, 6, 31), "* This option quits the program");
  EXPECT_EQ(text_at(41, 7, 35), "  and exits to DOS" + std::string(17, ' '));
  EXPECT_EQ(text_at(41, 8, 35), std::string(35, ' '));
  EXPECT_EQ(attr_at(5, 7), 0x30);
  EXPECT_EQ(attr_at(5, 15), 0x20);
}

struct help_case {
  int item;
  std::vector<std::string> lines;
};

TEST_F(menu_test, each_item_shows_its_help_in_the_info_panel) {
  const help_case cases[] = {
      {0, {"* The Search option scans", "  the search path for games.", "    ", "* If a game is found, you have",
           "  the option to clean all the", "  game files or continue without", "  cleaning (erasing)."}},
      {1, {"* The Search and Clean option", "  scans the search path for", "  games. ", "    ",
           "* If a game is found, the game", "  files are deleted and the scan", "  continues."}},
      {2, {"* The Search and Log option", "  scans the search path for", "  games. ", "    ",
           "* If a game is found, a message", "  is displayed, the log file is", "  updated and the scan continues."}},
      {3, {"* The Set Log File option lets", "  you specify a log file name.", "    ", "* All the Purgatex activities",
           "  will be writen to the log file.", "  ", "* The default name is: Purgatex.log"}},
      {4, {"* The Select Search Path option", "  lets you select a new path to", "  scan.", "  ",
           "* The default search path is the", "  current drive."}},
      {5, {"* This option quits the program", "  and exits to DOS"}},
  };
  for (const help_case& hc : cases) {
    SCOPED_TRACE(hc.item);
    // Works whether or not an item is current: -1 means there is none to put back, and an item may
    // also be selected over itself.
    select_item(layout.current, hc.item);
    EXPECT_EQ(text_at(40, 5, 36), std::string(36, ' '));
    // Goes through to the panel's last row, so rows below a short help text are compared with
    // blanks.
    for (int row = 6; row <= 15; ++row) {
      size_t i = static_cast<size_t>(row - 6);
      std::string line = i < hc.lines.size() ? hc.lines[i] : "";
      // One margin column plus 35 of text. The subtraction is unsigned, so an expected line may
      // have at most 35 characters; the one naming Purgatex.log has exactly 35 and gets no
      // padding.
      EXPECT_EQ(text_at(40, row, 36), " " + line + std::string(35 - line.size(), ' ')) << row;
    }
  }
}

TEST_F(menu_test, ring_is_closed_both_ways) {
  int at = 0;
  // Six steps along next must lead back to the start.
  for (int i = 0; i < menu_item_count; ++i) at = layout.items[at].next;
  EXPECT_EQ(at, 0);
  EXPECT_EQ(layout.items[0].previous, 5);
  EXPECT_EQ(layout.items[5].next, 0);
  // Fixes the order of the items as well, on which item_exit and the item numbers in these tests
  // depend.
  const char letters[] = "SCLFPX";
  for (int i = 0; i < menu_item_count; ++i) EXPECT_EQ(layout.items[i].hot_letter, letters[i]);
}

TEST_F(menu_test, clean_answered_no_searches_nothing) {
  keys({'c', 'n'});
  EXPECT_EQ(run_menu_to_the_end(), 1);
  EXPECT_EQ(searches, 0);
  ASSERT_EQ(fe.questions.size(), 1u);
  EXPECT_EQ(fe.questions[0], "Going to erase games !  Are you sure ? [y/n]");
  // Back in the menu: Search and Clean still highlighted.
  ASSERT_EQ(screen_script.pictures.size(), 3u);
  const screen_picture& back = screen_script.pictures[2];
  // Cells are indexed from 0 with the row first, so row 7, column 5 is written as [7 - 1][5 - 1].
  EXPECT_EQ(back.cells[7 - 1][5 - 1].attr, 0x20);
  EXPECT_EQ(text_at(back, 41, 6, 29), "* The Search and Clean option");
}

TEST_F(menu_test, clean_answered_yes_searches_in_clean_mode) {
  keys({'c', 'y'});
  // The 1 comes from the keys running out in the menu after the search.
  EXPECT_EQ(run_menu_to_the_end(), 1);
  EXPECT_EQ(searches, 1);
  EXPECT_EQ(search_mode_seen, mode_clean);
}

TEST_F(menu_test, clean_with_auto_yes_asks_nothing) {
  run_options.auto_yes = 1;
  run_options.mode = mode_clean;
  keys({});
  EXPECT_EQ(run_menu_to_the_end(), 1);
  EXPECT_EQ(searches, 1);
  // The question is still put to the front end but answered without a key. The only picture is
  // therefore that of the menu after the search.
  EXPECT_EQ(fe.questions.size(), 1u);
  EXPECT_EQ(screen_script.pictures.size(), 1u);
}

TEST_F(menu_test, a_mode_from_the_command_line_runs_at_once) {
  run_options.mode = mode_log;
  keys({key_enter});
  EXPECT_EQ(run_menu_to_the_end(), 1);
  // Search and Log ran at once, and Enter at the results ran it again.
  EXPECT_EQ(searches, 2);
  EXPECT_EQ(search_mode_seen, mode_log);
  // run_menu highlighted this item before the first search, which is why Enter returned L.
  EXPECT_EQ(layout.current, 2);
}

TEST_F(menu_test, after_a_search_the_activity_panel_goes_and_the_help_comes_back) {
  keys({'s'});
  EXPECT_EQ(run_menu_to_the_end(), 1);
  EXPECT_EQ(searches, 1);
  ASSERT_EQ(screen_script.pictures.size(), 2u);
  const screen_picture& back = screen_script.pictures[1];
  // The panel covers rows 19 to 21 and columns 5 to 75; the extra row and column are its shadow,
  // which must go as well.
  for (int r = 19; r <= 22; ++r)
    for (int c = 5; c <= 76; ++c) ASSERT_EQ(back.cells[r - 1][c - 1].attr, 0x70) << c << "," << r;
  EXPECT_EQ(text_at(back, 41, 6, 25), "* The Search option scans");
}

TEST_F(menu_test, esc_asks_to_terminate_and_no_returns_to_exit_highlighted) {
  // Starts switched off, so that the 1 expected at the end can only come from the exit command.
  run_options.break_enabled = 0;
  keys({key_esc, 'n'});
  EXPECT_EQ(run_menu_to_the_end(), 1);
  ASSERT_EQ(fe.questions.size(), 1u);
  EXPECT_EQ(fe.questions[0], "Terminate Purgatex ? [y/n]");
  EXPECT_EQ(layout.current, 5);
  // Exit turned Ctrl-Break back on, also after 'n'.
  EXPECT_EQ(run_options.break_enabled, 1);
}

TEST_F(menu_test, exit_answered_yes_ends_with_code_1) {
  keys({'x', 'y', 's'});
  EXPECT_EQ(run_menu_to_the_end(), 1);
  EXPECT_EQ(searches, 0);
  // The key after the answer was never read.
  EXPECT_EQ(screen_script.next, 2u);
}

TEST_F(menu_test, set_log_file_shows_its_entry_and_esc_leaves_it) {
  run_options.log_name = "purgatex.log";
  keys({'f', key_esc});
  EXPECT_EQ(run_menu_to_the_end(), 1);
  ASSERT_EQ(screen_script.pictures.size(), 3u);
  const screen_picture& entry = screen_script.pictures[1];
  std::string status = "Select Log File";
  // For 15 characters the start is 1 + 64 / 2 = column 33.
  EXPECT_EQ(text_at(entry, 1 + (79 - 15) / 2, 25, 15), status);
  EXPECT_EQ(text_at(entry, 9, 20, 16), "Enter file name:");
  EXPECT_EQ(text_at(entry, 25, 20, 1), " ");
  EXPECT_EQ(text_at(entry, 27, 20, 12), "purgatex.log");
  // The name offered for editing stands out in 0x71, blue on grey, against the field's usual 0x1F.
  EXPECT_EQ(entry.cells[20 - 1][27 - 1].attr, 0x71);
  // The bottom left cell of the activity panel, which shows that the panel was drawn behind the
  // entry field.
  EXPECT_EQ(entry.cells[21 - 1][5 - 1].attr, 0x1F);
  EXPECT_EQ(run_options.log_name, "purgatex.log");
  // Back in the menu the activity panel is gone and the version line back.
  const screen_picture& back = screen_script.pictures[2];
  EXPECT_EQ(back.cells[20 - 1][27 - 1].attr, 0x70);
  EXPECT_EQ(text_at(back, 1 + (79 - static_cast<int>(menu_version_line().size())) / 2, 25, 8), "Purgatex");
}

TEST_F(menu_test, batch_run_draws_and_prints_nothing_of_the_menu) {
  screen_active = 0;
  // Drops what the set-up painted, so that changed can only become true through the calls below.
  screen_buffer = screen_buffer_record();
  run_options.batch = 1;
  run_options.mode = mode_log;
  testing::internal::CaptureStdout();
  select_item(-1, 2);
  run_command('L');
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "");
  EXPECT_EQ(searches, 1);
  EXPECT_FALSE(screen_buffer.changed);
}

TEST_F(menu_test, batch_clean_declined_ends_the_program) {
  leave_screen();
  run_options.batch = 1;
  // Without the full screen the answer is read from the console, so the key goes there and not
  // into the script.
  console_push_key('n');
  testing::internal::CaptureStdout();
  EXPECT_THROW(
      {
        try {
          run_command('C');
        } catch (const exit_called& e) {
          EXPECT_EQ(e.code, 1);
          // Thrown again after the code is checked, so that EXPECT_THROW also sees that
          // run_command did not return.
          throw;
        }
      },
      exit_called);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Going to erase games !  Are you sure ? [y/n]\n");
  EXPECT_EQ(searches, 0);
}

TEST_F(menu_test, ended_input_leaves_the_screen_and_says_why) {
  keys({'x', 'n'});  // then nothing more can be read
  testing::internal::CaptureStdout();
  int code = run_menu_to_the_end();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 1);
  EXPECT_EQ(screen_active, 0);
  // A printed line, not a box on a screen no one sees.
  EXPECT_NE(out.find("Fatal Error: Standard input has ended; without a keyboard use -b\n"), std::string::npos) << out;
  EXPECT_EQ(searches, 0);
}

TEST_F(menu_test, restore_screen_clears_in_the_colours_found_at_start) {
  // Shown first, so that the hidden cursor checked below is the work of restore_screen.
  screen_show_cursor(1);
  restore_screen();
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c) ASSERT_EQ(screen_at(c, r), screen_cell());
  EXPECT_FALSE(screen_buffer.cursor_visible);
  EXPECT_EQ(screen_active, 0);
}

}  // namespace
