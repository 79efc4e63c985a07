// Searches started from the window: the log list, the info panel, the
// activity line and the menu during and after a search; the game-found
// dialog; Search and Clean's question.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "windows/rig/search_world.h"
#include "windows/rig/steps.h"

namespace {

// Checks the log block of game i of the world, starting at line `at`;
// returns the line after it.
size_t expect_game_block(search_world& s, const std::vector<std::string>& log, size_t at, size_t i,
                         long deleted) {
  // Reads go through at(), so a log that ends too early throws and fails the test instead of being
  // read past its end.
  const db_game& g = s.world.games[i];
  std::string where = lower(s.world.game_dir(i)) + "\\" + g.exe_name;
  EXPECT_EQ(log.at(at), "Game found        : " + where);
  EXPECT_EQ(log.at(at + 1), "Description       : " + g.description);
  EXPECT_EQ(log.at(at + 2), "Exe size          : " + std::to_string(g.file_length) + " Bytes");
  EXPECT_EQ(log.at(at + 3), "Files found       : " + std::to_string(g.files.size()));
  // Line at + 4, the total size, is left to the caller: the files may already be deleted here, so
  // this function has no size to compare with.
  EXPECT_EQ(log.at(at + 5), "Game file names   :");
  // Four names to a line, in the order the directory lists them.
  std::set<std::string> names;
  // Six files, for example, take two lines: four names on at + 6 (1 + 13 * 4 = 53 characters) and
  // two on at + 7 (27 characters), which leaves line at at + 8.
  size_t line = at + 6;
  for (size_t left = g.files.size(); left > 0; ++line) {
    size_t on_line = std::min<size_t>(left, 4);
    std::string text = log.at(line);
    // One leading blank, then 13 columns for each name with the padding of the last one kept. The
    // slicing below relies on this width.
    EXPECT_EQ(text.size(), 1 + 13 * on_line) << text;
    for (size_t k = 0; k < on_line; ++k) {
      std::string name = text.substr(1 + 13 * k, 13);
      // For a field of blanks only, find_last_not_of gives npos and npos + 1 wraps to 0. The name
      // becomes empty and the set comparison fails.
      name.erase(name.find_last_not_of(' ') + 1);
      names.insert(name);
    }
    left -= on_line;
  }
  // Sets are compared because the directory's order is not fixed. A name listed twice would take
  // the place of another, so the set would come out short.
  EXPECT_EQ(names, std::set<std::string>(g.files.begin(), g.files.end()));
  // The two lines exist only after a deletion. With deleted at 0 the empty line must follow the
  // names directly, so an unexpected deletion line fails below. Of the deleted size only the label
  // is checked.
  if (deleted > 0) {
    EXPECT_EQ(log.at(line), "Files deleted     : " + std::to_string(deleted));
    EXPECT_EQ(log.at(line + 1).compare(0, 20, "Files deleted size: "), 0) << log.at(line + 1);
    line += 2;
  }
  EXPECT_EQ(log.at(line), "");
  return line + 1;
}

TEST(SearchAndLog, FromTheMenu) {
  search_world s;
  ASSERT_NO_FATAL_FAILURE(s.start({sample_game(1, 6), sample_game(2, 1)}));
  // Measured on disk before the search, so that the expected sizes do not depend on what the
  // search leaves behind.
  int64_t sizes[2] = {s.game_size(0), s.game_size(1)};
  s.program.command(IDM_SEARCH_LOG);
  // The wait goes by menu states that still hold after an earlier search. A second search in the
  // same program could therefore pass it before it has begun.
  ASSERT_NO_FATAL_FAILURE(s.wait_search_done());
  expect_menu(s.program, after_search);

  std::vector<std::string> log = s.log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0].compare(0, 37, "Purgatex Log File.    Date and Time: "), 0) << log[0];
  EXPECT_EQ(log[1], "");
  // The games come in the order the tree lists them.
  size_t at = 2;
  std::set<size_t> seen;
  while (at < log.size() && log[at].compare(0, 20, "Game found        : ") == 0) {
    // A path without game1.exe is taken for the second game. A wrong guess does not pass, as the
    // block's path and description are compared with that game's.
    size_t i = log[at].find("game1.exe") != std::string::npos ? 0 : 1;
    seen.insert(i);
    EXPECT_EQ(log[at + 4], "Total game size   : " + std::to_string(sizes[i]) + " Bytes");
    at = expect_game_block(s, log, at, i, 0);
  }
  // Indexes go into a set, so one game logged twice in place of the other would leave a single
  // entry.
  EXPECT_EQ(seen.size(), 2u);
  std::vector<std::string> results = {
      "",
      "  SEARCH FINAL RESULTS",
      "",
      "Search Path           : " + s.world.tree,
      "Total files checked   : 2",
      "Total files           : 7",
      "Games found           : 2",
      "Total games size      : " + std::to_string(sizes[0] + sizes[1]) + " Bytes",
      "Total games files     : 7",
      "Games deleted         : 0",
      "Files deleted         : 0",
      "Total bytes deleted   : 0",
      std::string(72, '*'),
  };
  // All that follows the last block has to equal the summary, so stray lines at the end fail too.
  // The totals of 7 files are the 6 and 1 given to the sample games.
  EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<long>(std::min(at, log.size())), log.end()), results);

  EXPECT_EQ(s.activity(), std::vector<std::string>{"   Search Complete !"});
  std::vector<panel_text> labels, values;
  panel_after_repaint(s.program, &labels, &values);
  EXPECT_EQ(labels, drawn_labels({"Files checked:", "Games found  :", "Total size   :", "Files deleted:", "Total deleted:"}));
  EXPECT_EQ(values, drawn_values({"2", "2", std::to_string(sizes[0] + sizes[1]) + " Bytes", "0", "0 Bytes"}));
  // Nothing was deleted.
  EXPECT_EQ(s.files_left(0).size(), 6u);
}

TEST(SearchAndLog, LongLinesAreCarriedOnAFurtherLine) {
  search_world s;
  ASSERT_NO_FATAL_FAILURE(s.start({sample_game(40, 1)}));
  // The game moved down a directory with a long name: its "Game found" line
  // is longer than a line of the log can hold.
  std::string deep = s.world.tree + "\\" + std::string(70, 'd');
  std::filesystem::create_directory(std::filesystem::u8path(deep));
  // The program is already running, but it searches only on the command below, so it meets the
  // game in its new place. From here on game_dir(0) names a directory that is gone.
  std::filesystem::rename(std::filesystem::u8path(s.world.game_dir(0)), std::filesystem::u8path(deep + "\\game40"));
  s.program.command(IDM_SEARCH_LOG);
  ASSERT_NO_FATAL_FAILURE(s.wait_search_done());
  std::string whole = "Game found        : " + lower(deep) + "\\game40\\game40.exe";
  // The label (20), the long directory with its separator (71) and the game's part (18) make 109
  // characters before the tree's path is added, so the line is too long wherever the world lies.
  ASSERT_GT(whole.size(), 79u);
  std::vector<std::string> log = s.log();
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[2], whole.substr(0, 79));
  EXPECT_EQ(log[3], whole.substr(79));
  EXPECT_EQ(log[4], "Description       : Test game 40");
}

// Folders named with letters beyond A to Z: shown, logged and written to the
// MIF file lower-cased as the system folds them, except for a letter whose
// lower case would name another folder.
TEST(SearchAndLog, PathsAreLowerCasedWithTheSystemsMapping) {
  namespace fs = std::filesystem;
  search_world s;
  std::string mif = s.world.root.path + "\\rows.mif";
  // The switch and its path are quoted as one argument, so blanks in the path do not split it.
  ASSERT_NO_FATAL_FAILURE(s.start({sample_game(41, 1), sample_game(42, 1)}, quote_arg("/M" + mif)));
  // The literals are broken after \xaa because a hex escape takes in every hex digit that follows,
  // and the E of ELVIN is one.
  struct row {
    std::string folder, shown;
  } rows[] = {
      {"\xc3\x89T\xc3\x89_Spiele\\GAME41", "\xc3\xa9t\xc3\xa9_spiele\\game41"},  // ÉTÉ_Spiele
      {"\xe2\x84\xaa" "ELVIN\\\xce\xa3\xce\x9f\xce\xa6\xce\x86",
       "\xe2\x84\xaa" "elvin\\\xcf\x83\xce\xbf\xcf\x86\xce\xac"},  // KELVIN with the Kelvin sign, ΣΟΦΆ
  };
  std::set<std::string> want;
  for (size_t i = 0; i < 2; ++i) {
    fs::path to = fs::u8path(s.world.tree + "\\" + rows[i].folder);
    // Renaming does not create missing directories, so the parent has to exist first. The last
    // part of the path becomes the game directory's new name.
    fs::create_directories(to.parent_path());
    fs::rename(fs::u8path(s.world.game_dir(i)), to);
    want.insert(lower(s.world.tree) + "\\" + rows[i].shown + "\\" + s.world.games[i].exe_name);
  }
  s.program.command(IDM_SEARCH_LOG);
  ASSERT_NO_FATAL_FAILURE(s.wait_search_done());
  // Only lines that begin with the label are collected, so each path has to fit on one log line
  // beside it. The rest of a carried line would be missed.
  std::set<std::string> found;
  for (const std::string& l : s.log())
    if (l.compare(0, 20, "Game found        : ") == 0) found.insert(l.substr(20));
  EXPECT_EQ(found, want);
  s.program.command(IDM_EXIT);
  HWND ask = wait_dialog(s.pid(), "Purgatex");
  ASSERT_NE(ask, nullptr);
  press_button(ask, IDNO);
  // The MIF file is read only after the program has ended, when nothing can still be waiting to be
  // written to it.
  ASSERT_EQ(s.program.wait_exit(), 0);
  std::string rows_written = file_text(mif);
  for (const char* part : {"\\\xc3\xa9t\xc3\xa9_spiele\\", "\\\xe2\x84\xaa" "elvin\\", "\\\xcf\x83\xce\xbf\xcf\x86\xce\xac\\"})
    EXPECT_NE(rows_written.find(part), std::string::npos) << part << " in " << rows_written;
  // The first loop would also pass if both spellings had been written, so the upper-case ones must
  // be absent.
  for (const char* part : {"\xc3\x89T\xc3\x89", "\xce\xa3\xce\x9f"})
    EXPECT_EQ(rows_written.find(part), std::string::npos) << part << " in " << rows_written;
}

// A damaged verify.ovl ends the program during a search: its message is
// shown in a box before the program ends.
TEST(SearchAndLog, AFatalErrorIsShownInABoxBeforeTheProgramEnds) {
  search_world s;
  ASSERT_NO_FATAL_FAILURE(s.start({sample_game(43, 1), sample_game(44, 1)}));
  // The first record only: game 44 asks for a record the file lacks.
  std::filesystem::resize_file(std::filesystem::u8path(s.world.data + "\\verify.ovl"), 73);
  s.program.command(IDM_SEARCH_LOG);
  HWND box = nullptr;
  // The wait also ends when the program does, so a missing box is reported at once with the exit
  // code instead of after the whole search time.
  wait_until([&] { return (box = find_dialog(s.pid(), "Purgatex")) != nullptr || !s.program.running(); },
             rig_search_wait);
  ASSERT_NE(box, nullptr) << "no box; exit code " << s.program.wait_exit(0);
  EXPECT_EQ(dialog_text(box), "Max game number is 1\n");
  EXPECT_EQ(dialog_buttons(box), std::vector<int>{IDOK});
  // The box must belong to the main window, not stand alone on the desktop.
  EXPECT_EQ(GetWindow(box, GW_OWNER), s.program.main);
  EXPECT_TRUE(s.program.running()) << "the program ended before the box was answered";
  press_button(box, IDOK);
  EXPECT_EQ(s.program.wait_exit(), 1);
  EXPECT_EQ(find_dialog(s.pid(), "Purgatex"), nullptr);
}

TEST(SearchForGames, GameFoundDialogDecides) {
  struct row {
    int button;
    bool deleted;
  } rows[] = {{IDC_DELGAME_YES, true}, {IDC_DELGAME_NO, false}};
  // Each answer gets a world of its own, since Yes removes the files the other row needs.
  for (const row& r : rows) {
    search_world s;
    ASSERT_NO_FATAL_FAILURE(s.start({sample_game(3, 3)}));
    s.program.command(IDC_SEARCH_BUTTON);
    HWND dialog = wait_dialog(s.pid(), "Game found");
    ASSERT_NE(dialog, nullptr) << s.boxes();
    EXPECT_EQ(dialog_text(dialog), "Delete game files ?\n");
    std::vector<int> buttons = dialog_buttons(dialog);
    // dialog_buttons gives window order. After sorting, the expected list matches only while
    // IDC_DELGAME_YES is the smaller id.
    std::sort(buttons.begin(), buttons.end());
    EXPECT_EQ(buttons, (std::vector<int>{IDC_DELGAME_YES, IDC_DELGAME_NO}));
    // A stray Enter must keep the files.
    EXPECT_EQ(default_button(dialog), IDC_DELGAME_NO);
    // While the question stands the window is in its searching state.
    expect_menu(s.program, while_searching);
    // The panel shows the game.
    std::vector<panel_text> labels, values;
    panel_after_repaint(s.program, &labels, &values);
    EXPECT_EQ(labels, drawn_labels({"Game found   :", "Description  :", "EXE size     :", "No. of files :", "Total size   :"}));
    ASSERT_GE(values.size(), 4u);
    EXPECT_EQ(values[0], (panel_text{85, "game3.exe"}));
    EXPECT_EQ(values[1], (panel_text{115, "Test game 3"}));

    // Escape, Cancel and Close do not end it: the answer that follows still
    // decides, as the files show.
    HWND focus_button = GetDlgItem(dialog, IDC_DELGAME_NO);
    // Escape goes to the button with the focus, since a dialog's message loop turns that key into
    // IDCANCEL. The other two messages try the same cancel directly and through the system menu.
    PostMessageW(focus_button, WM_KEYDOWN, VK_ESCAPE, 0);
    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    // answer() returns only when the box is gone. This matters because wait_search_done() fails on
    // a titled box that is still up.
    ASSERT_NO_FATAL_FAILURE(s.answer(dialog, r.button));
    ASSERT_NO_FATAL_FAILURE(s.wait_search_done());
    EXPECT_EQ(s.files_left(0).empty(), r.deleted);
    std::vector<std::string> log = s.log();
    ASSERT_GE(log.size(), 3u);
    expect_game_block(s, log, 2, 0, r.deleted ? 3 : 0);
  }
}

TEST(SearchAndClean, ButtonAndMenuAskFirst) {
  for (int id : {IDC_CLEAN_BUTTON, IDM_SEARCH_CLEAN}) {
    search_world s;
    ASSERT_NO_FATAL_FAILURE(s.start({sample_game(4, 2)}));
    s.program.command(id);
    HWND box = wait_dialog(s.pid(), "Attention");
    ASSERT_NE(box, nullptr) << id;
    EXPECT_EQ(dialog_text(box),
              "This option will erase games without any warning.\n                                Are you sure ? \n");
    EXPECT_EQ(default_button(box), IDNO);
    ASSERT_NO_FATAL_FAILURE(s.answer(box, IDNO));
    // No: no search, nothing deleted.
    EXPECT_TRUE(wait_until([&] { return find_dialog(s.pid(), "Attention") == nullptr; }));
    expect_menu(s.program, at_startup);
    EXPECT_EQ(s.files_left(0).size(), 2u);
    // An empty log shows that no search was begun at all, not merely that one ended without
    // deleting.
    EXPECT_TRUE(s.log().empty());

    // The same program is asked again, so a No must not keep a later Yes from working.
    s.program.command(id);
    box = wait_dialog(s.pid(), "Attention");
    ASSERT_NE(box, nullptr) << id;
    ASSERT_NO_FATAL_FAILURE(s.answer(box, IDYES));
    ASSERT_NO_FATAL_FAILURE(s.wait_search_done());
    EXPECT_TRUE(s.files_left(0).empty()) << id;
  }
}

TEST(SearchAndClean, CommandLineDoesNotAsk) {
  search_world s;
  ASSERT_NO_FATAL_FAILURE(s.start({sample_game(5, 3), sample_game(6, 1)}, "/C"));
  // This wait fails on any titled box, which is what proves that /C asks nothing.
  ASSERT_NO_FATAL_FAILURE(s.wait_search_done());
  EXPECT_TRUE(s.files_left(0).empty());
  EXPECT_TRUE(s.files_left(1).empty());
  std::vector<std::string> log = s.log();
  EXPECT_NE(std::find(log.begin(), log.end(), "Files deleted         : 4"), log.end());
  std::vector<panel_text> labels, values;
  panel_after_repaint(s.program, &labels, &values);
  ASSERT_EQ(values.size(), 5u);
  // The fourth value is the count of deleted files, 3 + 1, drawn at y 85 + 3 * 30 = 175.
  EXPECT_EQ(values[3], (panel_text{175, "4"}));
}

// An empty search path is the root of the current drive, drive and all: on
// a drive of the test's own, the whole world is searched.
TEST(SearchStartup, AnEmptyPathSearchesTheRootOfTheCurrentDrive) {
  rig_world world;
  ASSERT_EQ(world.build({sample_game(45, 1), sample_game(46, 1)}), "");
  private_drive drive(world.root.path);
  ASSERT_FALSE(drive.letter.empty()) << "no drive letter could be made";
  rig_program program;
  ASSERT_TRUE(program.start("\"\" /L", drive.letter + "\\tree", world.data)) << program.failure;
  ASSERT_TRUE(program.wait_main_window()) << program.failure;
  ASSERT_TRUE(wait_until(
      [&] {
        std::vector<std::string> line = program.list_lines(IDC_ACTIVITY_LINE);
        return line.size() == 1 && line[0] == "   Search Complete !" && grayed(program.menu_state(IDM_STOP));
      },
      rig_search_wait));
  std::vector<std::string> log = program.list_lines(IDC_LOG_LIST);
  std::set<std::string> found;
  for (const std::string& l : log)
    if (l.compare(0, 20, "Game found        : ") == 0) found.insert(l.substr(20));
  std::string letter = lower(drive.letter);
  EXPECT_EQ(found,
            (std::set<std::string>{letter + "\\tree\\game45\\game45.exe", letter + "\\tree\\game46\\game46.exe"}));
  EXPECT_NE(std::find_if(log.begin(), log.end(),
                         [&](const std::string& l) { return lower(l) == "search path           : " + letter + "\\"; }),
            log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "Games found           : 2"), log.end());
}

TEST(SearchStartup, CommandLineModesRunOnce) {
  struct row {
    const char* switches;
  } rows[] = {{"/S /L"}, {"/l"}};
  for (const row& r : rows) {
    search_world s;
    ASSERT_NO_FATAL_FAILURE(s.start({sample_game(7, 1)}, r.switches));
    ASSERT_NO_FATAL_FAILURE(s.wait_search_done());
    std::vector<std::string> log = s.log();
    // Each search log opens with this heading, so a count of 1 means the switches did not set off
    // a second search.
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.compare(0, 18, "Purgatex Log File.") == 0; }),
              1)
        << r.switches;
    EXPECT_EQ(s.files_left(0).size(), 1u);
  }
}

}  // namespace
