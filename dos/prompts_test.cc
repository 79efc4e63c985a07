#include "dos/prompts.h"

#include <filesystem>
#include <fstream>

#include "dos/screen_test_fixture.h"

namespace {

namespace fs = std::filesystem;

class prompts_test : public screen_test {
 protected:
  fs::path dir;
  void SetUp() override {
    screen_test::SetUp();
    prepare_screen();
    paint_main_screen();
    select_item(-1, 0);
    // mkdtemp writes the finished name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/screen-prompts-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir = tmpl;
  }
  void TearDown() override {
    // A test may end with its log still open; it is closed here, before its directory is removed.
    if (run_options.log_file) fclose(run_options.log_file);
    // TearDown can run twice for one test, as the loop over spellings calls it by hand; the null
    // keeps the second run from closing the same file again.
    run_options.log_file = nullptr;
    // With an error code remove_all reports a failure instead of throwing, so the base class is
    // still torn down.
    std::error_code ec;
    fs::remove_all(dir, ec);
    screen_test::TearDown();
  }
  mystring path(const char* name) const { return mystring((dir / name).string().c_str()); }
  // A file that cannot be opened also gives an empty string, so a test that expects "" needs
  // another check that the file is there.
  static std::string contents(const mystring& name) {
    std::ifstream in(name.c_str());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Keys that type a text over the entry's old one, then Enter.
  static std::vector<int> typed(const mystring& text, std::vector<int> then = {key_enter}) {
    // The keys in then take the place of the closing Enter and do not follow it: a caller with
    // more to send puts key_enter first, as in {key_enter, ' ', key_esc}.
    std::vector<int> k(text.begin(), text.end());
    k.insert(k.end(), then.begin(), then.end());
    return k;
  }
};

// Columns count from 1 and both ends belong to the box, so 20 to 58 is 39 columns wide.
struct box_case {
  size_t length;
  int left, right;  // the box's columns
};

TEST_F(prompts_test, message_box_is_drawn_and_leaves_the_screen_as_it_found_it) {
  // 38 and 39 lie on the two sides of the switch from the short box to the long one, and 58 is the
  // longest text the long box shows whole.
  const box_case cases[] = {{10, 20, 58}, {38, 20, 58}, {39, 10, 68}, {40, 10, 68}, {58, 10, 68}};
  for (const box_case& bc : cases) {
    SCOPED_TRACE(bc.length);
    // One fixture serves all the cases, so the pictures and keys of the last round are dropped;
    // otherwise the count of one picture below would fail from the second case on.
    screen_script = screen_script_record();
    screen_reset_keys();
    keys({'k'});
    screen_picture before = take_picture();
    std::string text;
    for (size_t i = 0; i < bc.length; ++i) text.push_back(static_cast<char>('A' + i % 26));
    EXPECT_EQ(screen_message_box(text.c_str()), 'k');
    EXPECT_TRUE(same_cells(take_picture(), before));

    ASSERT_EQ(screen_script.pictures.size(), 1u);
    const screen_picture& box = screen_script.pictures[0];
    for (int r = 9; r <= 11; ++r)
      for (int c = bc.left; c <= bc.right; ++c) ASSERT_EQ(box.cells[r - 1][c - 1].attr, 0x4F) << c << "," << r;
    // The text centred in row 10, one column of the field kept free.
    int width = bc.right - bc.left + 1;
    // For 10 characters in the short box this is 20 + (39 - 1 - 10) / 2 = 34; for 39 in the long
    // one 10 + (59 - 1 - 39) / 2 = 19, the odd column going to the right.
    int start = bc.left + (width - 1 - static_cast<int>(bc.length)) / 2;
    EXPECT_EQ(text_at(box, start, 10, static_cast<int>(bc.length)), text);
    // Shadows: black on light grey under the left part, black on blue
    // under the right part, which lies over the info panel.
    EXPECT_EQ(box.cells[12 - 1][bc.left + 1 - 1].ch, 0xDF);
    EXPECT_EQ(box.cells[12 - 1][bc.left + 1 - 1].attr, 0x70);
    EXPECT_EQ(box.cells[12 - 1][bc.right + 1 - 1].ch, 0xDF);
    EXPECT_EQ(box.cells[12 - 1][bc.right + 1 - 1].attr, 0x10);
    // The shadow at the side begins half a row down: a lower half block beside row 9, then a full
    // block beside row 10.
    EXPECT_EQ(box.cells[9 - 1][bc.right + 1 - 1].ch, 0xDC);
    EXPECT_EQ(box.cells[10 - 1][bc.right + 1 - 1].ch, 0xDB);
    // Outside the saved area nothing changed.
    for (int r = 1; r <= 25; ++r)
      for (int c = 1; c <= 80; ++c) {
        // The same area that screen_message_box saves: five rows from 9, and two columns past the
        // right edge for the shadow.
        if (r >= 9 && r <= 13 && c >= bc.left && c <= bc.right + 2) continue;
        ASSERT_EQ(box.cells[r - 1][c - 1], before.cells[r - 1][c - 1]) << c << "," << r;
      }
  }
}

TEST_F(prompts_test, long_message_shows_its_first_58_characters) {
  std::string text(70, 'x');
  text.replace(0, 3, "abc");
  keys({' '});
  screen_message_box(text.c_str());
  const screen_picture& box = screen_script.pictures[0];
  // The text does not end in [y/n], so it is not shortened from the left: its end is cut off, and
  // the 59th column stays blank.
  EXPECT_EQ(text_at(box, 10, 10, 59), text.substr(0, 58) + " ");
}

TEST_F(prompts_test, message_box_closed_by_an_extended_key_takes_its_second_half) {
  // An arrow that closes an error box must not reach the entry behind it.
  keys({ext(scan_up), 'k'});
  // An extended key arrives as 0 and then its scan code. The box returns the 0 but reads the code
  // too, so the next read gets 'k'.
  EXPECT_EQ(screen_message_box("Cannot open Log File"), 0);
  EXPECT_EQ(screen_read_key(), 'k');
}

TEST_F(prompts_test, question_box_refuses_other_keys_with_the_bell_and_stands_again) {
  // Enter, then an extended key (refused once, both halves), then Y.
  keys({key_enter, ext(scan_up), 'Y'});
  screen_picture before = take_picture();
  EXPECT_EQ(fe_ask_yes_no("Terminate Purgatex ? [y/n]"), 'y');
  // One bell for Enter and one for the arrow. The box is drawn anew after each refusal, which
  // makes three pictures, and the capital Y comes back as 'y'.
  EXPECT_EQ(fe.bells, 2);
  ASSERT_EQ(screen_script.pictures.size(), 3u);
  for (const screen_picture& p : screen_script.pictures)
    EXPECT_EQ(text_at(p, 26, 10, 26), "Terminate Purgatex ? [y/n]");
  EXPECT_TRUE(same_cells(take_picture(), before));
}

struct question_case {
  std::string text;
  std::string shown;  // the 58 columns from column 10 of row 10, as cells
};

TEST_F(prompts_test, long_question_gives_up_the_head_of_its_path_not_the_question) {
  const std::string ask = " is read only, delete ? [y/n]";  // 29 characters
  const std::string path = "/a/rather/long/path/" + std::string(40, 'd') + "/GAME.ZIP";
  // The same path with e-acute (0x82 on the screen) for its d's.
  std::string utf8_path = "/a/rather/long/path/", cells_path = utf8_path;
  // Each e-acute is two bytes but one cell, so this path has 109 bytes for 69 cells; shortening by
  // bytes would cut away too much or split a character.
  for (int i = 0; i < 40; ++i) utf8_path += "\xC3\xA9", cells_path += "\x82";
  utf8_path += "/GAME.ZIP";
  cells_path += "/GAME.ZIP";
  // The room is 58 columns and the question takes 29. The mark "\..." takes 4 more, which leaves
  // the last 25 characters of the path: 16 d's and /GAME.ZIP.
  const question_case cases[] = {
      {path + ask, "\\..." + path.substr(path.size() - 25) + ask},
      {utf8_path + ask, "\\..." + cells_path.substr(cells_path.size() - 25) + ask},
      // Exactly 58 characters: shown whole.
      {std::string(29, 'p') + ask, std::string(29, 'p') + ask},
  };
  for (const question_case& qc : cases) {
    SCOPED_TRACE(qc.text);
    screen_script = screen_script_record();
    screen_reset_keys();
    keys({'n'});
    EXPECT_EQ(fe_ask_yes_no(qc.text.c_str()), 'n');
    ASSERT_EQ(screen_script.pictures.size(), 1u);
    // Checks the table itself: an expected text of another length would make the comparison below
    // meaningless.
    ASSERT_EQ(qc.shown.size(), 58u);
    EXPECT_EQ(text_at(screen_script.pictures[0], 10, 10, 59), qc.shown + " ");
  }
}

TEST_F(prompts_test, ctrl_break_at_a_key_read_asks_in_a_box_and_no_goes_on) {
  keys({'n', 'k'});
  screen_picture before = take_picture();
  // This only records the break; the question is asked by the key read that follows. It takes the
  // 'n', and the read then goes on to return 'k'.
  console_note_break();
  EXPECT_EQ(screen_read_key(), 'k');
  ASSERT_EQ(fe.questions.size(), 1u);
  EXPECT_EQ(fe.questions[0], "Terminate Purgatex ? [y/n]");
  EXPECT_EQ(text_at(screen_script.pictures[0], 26, 10, 26), "Terminate Purgatex ? [y/n]");
  // The second picture was taken while the read waited for 'k', after the question box had gone.
  EXPECT_TRUE(same_cells(screen_script.pictures[1], before));
}

TEST_F(prompts_test, ctrl_break_while_the_question_stands_is_dropped) {
  struct breaking {
    // Ctrl-Break pressed again while the terminate question waits.
    static int source(int wait) {
      // next is still 0 until the script hands out its first key, so this break arrives while the
      // question waits for its 'n'.
      if (wait && screen_script.next == 0) console_note_break();
      return script_source(wait);
    }
  };
  screen_key_source = breaking::source;
  keys({'n', 'k'});
  console_note_break();
  EXPECT_EQ(screen_read_key(), 'k');
  EXPECT_EQ(fe.questions.size(), 1u);
  EXPECT_EQ(console_break_pending(), 0);
}

TEST_F(prompts_test, message_box_without_the_screen_prints_a_line_even_when_quiet) {
  screen_active = 0;
  run_options.quiet = 1;
  testing::internal::CaptureStdout();
  // With no screen there is no key to wait for: the box returns 0 at once, and the quiet option is
  // not consulted.
  EXPECT_EQ(screen_message_box("Cannot open Log File"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Cannot open Log File\n");
  EXPECT_TRUE(screen_script.pictures.empty());
}

TEST_F(prompts_test, nested_box_puts_the_first_one_back) {
  // A question asked over a box (Ctrl-Break while an error stands).
  keys({'n', ' '});
  screen_picture before = take_picture();
  struct inner {
    static int source(int wait) {
      if (wait && screen_script.next == 0) {
        screen_script.pictures.push_back(take_picture());
        // Set before the inner box opens. Its own wait comes through this function too, and with
        // next still 0 it would open box after box without end. It also skips the 'n', so the
        // space closes the inner box.
        screen_script.next = 1;
        screen_message_box("Terminate Purgatex ? [y/n]");
        // The script has no key left for the outer box, so the one that closes it is queued by
        // hand.
        screen_queue_key(' ');
        return 0;
      }
      return script_source(wait);
    }
  };
  screen_key_source = inner::source;
  screen_message_box("Cannot delete /games/a/very/long/name/of/a/file.exe");
  ASSERT_EQ(screen_script.pictures.size(), 2u);
  // Each box keeps its own copy of what it covered, and the inner one closes first, so the two
  // restores in turn lead back to the first screen.
  screen_picture after_inner = take_picture();
  EXPECT_TRUE(same_cells(after_inner, before));
}

TEST_F(prompts_test, terminate_answered_no_returns_and_yes_ends_with_code_1) {
  run_options.log_name = path("run.log");
  run_options.log_file = fopen(run_options.log_name.c_str(), "w");
  keys({'n'});
  ask_terminate();
  EXPECT_TRUE(run_options.log_file);
  ASSERT_EQ(fe.questions.size(), 1u);
  EXPECT_EQ(fe.questions[0], "Terminate Purgatex ? [y/n]");

  keys({'y'});
  // In the tests exit_program throws, which lets the test go on and look at what was closed before
  // the exit.
  try {
    ask_terminate();
    ADD_FAILURE() << "ask_terminate returned after y";
  } catch (const exit_called& e) {
    EXPECT_EQ(e.code, 1);
  }
  // The log was closed, and dropped since nothing was written to it.
  EXPECT_FALSE(run_options.log_file);
  EXPECT_FALSE(fs::exists(run_options.log_name.c_str()));
}

TEST_F(prompts_test, terminate_with_auto_yes_shows_nothing) {
  // No keys are queued: the question must be answered without a box or a read.
  run_options.auto_yes = 1;
  EXPECT_THROW(ask_terminate(), exit_called);
  EXPECT_TRUE(screen_script.pictures.empty());
}

TEST_F(prompts_test, log_file_in_a_missing_directory_is_refused_and_the_old_name_offered) {
  run_options.log_name = path("purgatex.log");
  run_options.log_file = fopen(run_options.log_name.c_str(), "w");
  FILE* old = run_options.log_file;
  mystring bad = path("no-such-dir/x.log");
  // Enter submits the bad name, the space closes the error box, and Esc leaves the entry when it
  // is offered again.
  keys(typed(bad, {key_enter, ' ', key_esc}));
  select_log_file();
  ASSERT_EQ(fe.boxes.size(), 1u);
  EXPECT_EQ(fe.boxes[0], "Cannot open Log File");
  EXPECT_EQ(fe.bells, 1);
  // After the box the entry starts again from the old name, inverted.
  const screen_picture& again = screen_script.pictures.back();
  EXPECT_EQ(text_at(again, 27, 20, static_cast<int>(run_options.log_name.size())),
            std::string(run_options.log_name.c_str()));
  EXPECT_EQ(again.cells[20 - 1][27 - 1].attr, 0x71);
  // The new file is opened before the old one is closed, so a failed open leaves the log in use
  // untouched.
  EXPECT_EQ(run_options.log_file, old);
  EXPECT_EQ(run_options.log_name, path("purgatex.log"));
}

TEST_F(prompts_test, log_file_of_the_same_name_keeps_the_open_file_and_its_contents) {
  const char* spellings[] = {"purgatex.log", "./purgatex.log", "sub/../purgatex.log"};
  for (const char* spelling : spellings) {
    SCOPED_TRACE(spelling);
    // Each spelling in a fresh directory; the last one goes with the test.
    TearDown();
    SetUp();
    fs::create_directory(dir / "sub");
    run_options.log_name = path("purgatex.log");
    run_options.log_file = fopen(run_options.log_name.c_str(), "w");
    fputs("already logged\n", run_options.log_file);
    fflush(run_options.log_file);
    FILE* old = run_options.log_file;
    keys(typed(path(spelling)));
    select_log_file();
    EXPECT_EQ(run_options.log_file, old);
    EXPECT_EQ(run_options.log_name, path("purgatex.log"));
    EXPECT_EQ(contents(run_options.log_name), "already logged\n");
    EXPECT_TRUE(fe.boxes.empty());
  }
}

TEST_F(prompts_test, log_file_of_the_same_name_is_opened_when_none_is_open) {
  // The default log could not be made at start: its name opens it now.
  run_options.log_name = path("purgatex.log");
  // The name is compared with the current log only while a log is open, so here the same name goes
  // on to be opened.
  keys(typed(run_options.log_name));
  select_log_file();
  ASSERT_TRUE(run_options.log_file);
  EXPECT_TRUE(fs::exists(path("purgatex.log").c_str()));
  EXPECT_TRUE(fe.boxes.empty());
}

TEST_F(prompts_test, new_log_file_replaces_the_old_one) {
  run_options.log_name = path("purgatex.log");
  run_options.log_file = fopen(run_options.log_name.c_str(), "w");
  // The temporary stream is closed at the end of this statement, so the old contents are on disk
  // before the entry opens the file.
  std::ofstream(path("new.log").c_str()) << "old contents\n";
  keys(typed(path("new.log")));
  select_log_file();
  EXPECT_EQ(run_options.log_name, path("new.log"));
  ASSERT_TRUE(run_options.log_file);
  // Replaced: the file is empty and open for writing.
  EXPECT_EQ(contents(path("new.log")), "");
  fputs("x", run_options.log_file);
  fflush(run_options.log_file);
  EXPECT_EQ(contents(path("new.log")), "x");
  // The old log had nothing written to it and is gone.
  EXPECT_FALSE(fs::exists(path("purgatex.log").c_str()));
}

TEST_F(prompts_test, log_file_entry_left_with_esc_changes_nothing) {
  run_options.log_name = path("purgatex.log");
  keys({'z', key_esc});
  select_log_file();
  EXPECT_EQ(run_options.log_name, path("purgatex.log"));
  EXPECT_FALSE(run_options.log_file);
  EXPECT_FALSE(fs::exists(path("z").c_str()));
}

struct path_case {
  const char* name;
  int exists;
};

// Links are followed to what they name, and a slash at the end does not turn a file into a
// directory.
TEST_F(prompts_test, search_path_exists_only_for_directories) {
  fs::create_directory(dir / "games");
  std::ofstream((dir / "file.exe").string()) << "x";
  fs::create_symlink(dir / "games", dir / "link");
  const path_case cases[] = {{"games", 1}, {"games/", 1}, {"link", 1}, {"file.exe", 0},
                             {"file.exe/", 0}, {"missing", 0}};
  for (const path_case& pc : cases) {
    SCOPED_TRACE(pc.name);
    EXPECT_EQ(search_path_exists(path(pc.name).c_str()), pc.exists);
  }
  EXPECT_EQ(search_path_exists(""), 0);
}

TEST_F(prompts_test, search_path_is_taken_exactly_as_typed) {
  fs::create_directory(dir / "Games");
  run_options.search_path = "/";
  // The slash at the end and the capital G must both survive: the path is stored as typed, not in
  // a tidied form.
  mystring typed_path = path("Games") + "/";
  keys(typed(typed_path));
  select_search_path();
  EXPECT_EQ(run_options.search_path, typed_path);
  const screen_picture& entry = screen_script.pictures[0];
  EXPECT_EQ(text_at(entry, 7, 20, 18), "Enter search path:");
  EXPECT_TRUE(fe.boxes.empty());
}

TEST_F(prompts_test, search_path_longer_than_the_entry_is_taken_whole) {
  mystring long_path = path("a-directory-whose-name-alone-is-longer-than-the-entry-field");
  fs::create_directory(long_path.c_str());
  // Guards the test's own data: a path that fitted the entry would prove nothing about text that
  // runs past its edge.
  ASSERT_GT(long_path.size(), 48u);
  run_options.search_path = "/";
  keys(typed(long_path));
  select_search_path();
  EXPECT_EQ(run_options.search_path, long_path);
  EXPECT_TRUE(fe.boxes.empty());
}

TEST_F(prompts_test, missing_search_path_is_refused_until_esc) {
  std::ofstream((dir / "file.exe").string()) << "x";
  run_options.search_path = "/";
  // file.exe exists but is no directory, so it must be refused just as a missing name is.
  std::vector<int> k = typed(path("file.exe"));
  k.push_back(' ');  // closes the error box
  std::vector<int> more = typed(path("missing"));
  k.insert(k.end(), more.begin(), more.end());
  k.push_back(' ');
  k.push_back(key_esc);
  keys(k);
  select_search_path();
  EXPECT_EQ(run_options.search_path, "/");
  ASSERT_EQ(fe.boxes.size(), 2u);
  EXPECT_EQ(fe.boxes[0], " Cannot find search path !");
  // Each try starts again from the search path in force.
  const screen_picture& again = screen_script.pictures.back();
  // The blank after the slash shows that nothing of the refused name was left in the entry.
  EXPECT_EQ(text_at(again, 27, 20, 2), "/ ");
}

}  // namespace
