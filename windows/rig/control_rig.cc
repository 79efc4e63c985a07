// Stopping a search, closing the window, Exit, Clear Screen, the two check
// items and the log list's limit.
#include <gtest/gtest.h>

#include <algorithm>

#include "windows/rig/search_world.h"

namespace {

// Starts the program with its thread held, so that the commands posted
// next are all waiting when the first of them runs.
void start_held(search_world& s, const db_list& games) {
  ASSERT_NO_FATAL_FAILURE(s.start(games));
  s.program.suspend();
}

int header_count(const std::vector<std::string>& log) {
  return static_cast<int>(std::count_if(log.begin(), log.end(), [](const std::string& l) {
    return l.compare(0, 18, "Purgatex Log File.") == 0;
  }));
}

int game_count(const std::vector<std::string>& log) {
  return static_cast<int>(std::count_if(log.begin(), log.end(), [](const std::string& l) {
    return l.compare(0, 20, "Game found        : ") == 0;
  }));
}

TEST(Stop, AsksWhetherToStop) {
  struct row {
    int stop_id;
    int answer;
    int games_logged;
  } rows[] = {{IDM_STOP, IDNO, 3}, {IDC_STOP_BUTTON, IDYES, 0}};
  for (const row& r : rows) {
    search_world s;
    ASSERT_NO_FATAL_FAILURE(start_held(s, {sample_game(8, 1), sample_game(9, 1), sample_game(10, 1)}));
    s.program.command(IDM_SEARCH_LOG);
    s.program.command(r.stop_id);
    s.program.resume();
    HWND box = wait_dialog(s.pid(), "Attention");
    ASSERT_NE(box, nullptr) << s.boxes();
    EXPECT_EQ(dialog_text(box), "Stop searching ?\n");
    EXPECT_EQ(default_button(box), IDNO);
    expect_menu(s.program, while_searching);
    // What the guard turns away meanwhile: another search and Exit.
    s.program.command(IDM_SEARCH);
    s.program.command(IDC_EXIT_BUTTON);
    s.program.command(IDM_CLEAR_SCREEN);
    ASSERT_NO_FATAL_FAILURE(s.answer(box, r.answer));
    ASSERT_NO_FATAL_FAILURE(s.wait_search_done());
    EXPECT_TRUE(s.program.running());
    expect_menu(s.program, after_search);
    std::vector<std::string> log = s.log();
    EXPECT_EQ(header_count(log), 1);
    EXPECT_EQ(game_count(log), r.games_logged);
    EXPECT_NE(std::find(log.begin(), log.end(), "Games found           : " + std::to_string(r.games_logged)),
              log.end());
    EXPECT_EQ(s.activity(), std::vector<std::string>{"   Search Complete !"});
  }
}

TEST(Stop, BeforeASearchIsForgotten) {
  search_world s;
  ASSERT_NO_FATAL_FAILURE(s.start({sample_game(11, 1)}));
  s.program.command(IDC_STOP_BUTTON);
  s.program.command(IDM_STOP);
  s.program.command(IDM_SEARCH_LOG);
  // No question comes up: the search runs to its end.
  ASSERT_NO_FATAL_FAILURE(s.wait_search_done());
  EXPECT_EQ(game_count(s.log()), 1);
}

TEST(Close, DuringASearchStopsItAndEnds) {
  search_world s;
  ASSERT_NO_FATAL_FAILURE(start_held(s, {sample_game(12, 1), sample_game(13, 1)}));
  s.program.command(IDM_SEARCH_LOG);
  PostMessageW(s.program.main, WM_SYSCOMMAND, SC_CLOSE, 0);
  s.program.resume();
  std::string seen;
  bool ended = wait_until([&] {
    seen += s.boxes();
    return !s.program.running();
  });
  EXPECT_TRUE(ended);
  EXPECT_EQ(seen, "") << "no question is asked";
  EXPECT_EQ(s.program.wait_exit(), 0);
}

TEST(Close, WithAnUnsavedLogEndsWithoutAsking) {
  search_world s;
  ASSERT_NO_FATAL_FAILURE(s.start({sample_game(14, 1)}));
  s.program.command(IDM_SEARCH_LOG);
  ASSERT_NO_FATAL_FAILURE(s.wait_search_done());
  PostMessageW(s.program.main, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_EQ(s.program.wait_exit(), 0) << s.boxes();
}

TEST(Exit, AsksToSaveAnUnsavedLog) {
  search_world s;
  ASSERT_NO_FATAL_FAILURE(s.start({sample_game(15, 1)}));
  s.program.command(IDM_SEARCH_LOG);
  ASSERT_NO_FATAL_FAILURE(s.wait_search_done());
  for (int id : {IDM_EXIT, IDC_EXIT_BUTTON}) {
    s.program.command(id);
    HWND box = wait_dialog(s.pid(), "Purgatex");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(dialog_text(box), "Save the Log File ?\n");
    std::vector<int> buttons = dialog_buttons(box);
    std::sort(buttons.begin(), buttons.end());
    EXPECT_EQ(buttons, (std::vector<int>{IDCANCEL, IDYES, IDNO}));
    // Cancel: the program goes on as it was.
    ASSERT_NO_FATAL_FAILURE(s.answer(box, IDCANCEL));
    EXPECT_TRUE(wait_until([&] { return find_dialog(s.pid(), "Purgatex") == nullptr; }));
    EXPECT_TRUE(s.program.running());
    expect_menu(s.program, after_search);
  }
  s.program.command(IDM_EXIT);
  HWND box = wait_dialog(s.pid(), "Purgatex");
  ASSERT_NE(box, nullptr);
  ASSERT_NO_FATAL_FAILURE(s.answer(box, IDNO));
  EXPECT_EQ(s.program.wait_exit(), 0);
}

TEST(ClearScreen, AnsweredNoThenYes) {
  search_world s;
  ASSERT_NO_FATAL_FAILURE(s.start({sample_game(16, 2)}));
  s.program.command(IDM_SEARCH_LOG);
  ASSERT_NO_FATAL_FAILURE(s.wait_search_done());
  std::vector<std::string> before = s.log();
  ASSERT_FALSE(before.empty());

  s.program.command(IDM_CLEAR_SCREEN);
  HWND box = wait_dialog(s.pid(), "Purgatex");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(dialog_text(box), "Clear screen,  Are you sure ? \n");
  EXPECT_EQ(default_button(box), IDNO);
  ASSERT_NO_FATAL_FAILURE(s.answer(box, IDNO));
  EXPECT_TRUE(wait_until([&] { return find_dialog(s.pid(), "Purgatex") == nullptr; }));
  EXPECT_EQ(s.log(), before);
  expect_menu(s.program, after_search);

  s.program.command(IDM_CLEAR_SCREEN);
  box = wait_dialog(s.pid(), "Purgatex");
  ASSERT_NE(box, nullptr);
  ASSERT_NO_FATAL_FAILURE(s.answer(box, IDYES));
  EXPECT_TRUE(wait_until([&] { return s.log().empty(); }));
  EXPECT_EQ(s.activity(), std::vector<std::string>{""});
  expect_menu(s.program, after_clear);
  std::vector<panel_text> labels, values;
  panel_after_repaint(s.program, &labels, &values);
  EXPECT_EQ(labels, (std::vector<panel_text>{{85, " "}}));
  EXPECT_TRUE(values.empty());
  // The log is no longer unsaved: Exit asks nothing.
  s.program.command(IDM_EXIT);
  EXPECT_EQ(s.program.wait_exit(), 0) << s.boxes();
}

TEST(CheckItems, ToggleTheirMarks) {
  search_world s;
  ASSERT_NO_FATAL_FAILURE(s.start({sample_game(17, 1)}));
  for (int id : {IDM_ALL_FILES, IDM_COMPRESSED}) {
    EXPECT_FALSE(checked(s.program.menu_state(id))) << id;
    s.program.command(id);
    // Without an unpacker on the PATH the compressed-files item is checked
    // all the same.
    EXPECT_TRUE(wait_until([&] { return checked(s.program.menu_state(id)); })) << id;
    s.program.command(id);
    EXPECT_TRUE(wait_until([&] { return !checked(s.program.menu_state(id)); })) << id;
  }
}

TEST(LogList, KeepsTheNewest801Lines) {
  // 100 games of one file: 8 lines each, 2 of header, 13 of results.
  db_list games;
  for (int n = 20; n < 120; ++n) games.push_back(sample_game(n, 1));
  search_world s;
  ASSERT_NO_FATAL_FAILURE(s.start(games));
  s.program.command(IDM_SEARCH_LOG);
  ASSERT_NO_FATAL_FAILURE(s.wait_search_done());
  std::vector<std::string> log = s.log();
  ASSERT_EQ(log.size(), 801u);
  // 815 lines in all: the first 14 went to the store, so the list starts
  // at line 5 of the second game's block.
  EXPECT_EQ(log[0].compare(0, 20, "Total game size   : "), 0) << log[0];
  EXPECT_EQ(log[800], std::string(72, '*'));
  EXPECT_NE(std::find(log.begin(), log.end(), "Games found           : 100"), log.end());
}

TEST(LogList, ScrollsSidewaysAsFarAsItsWidestLine) {
  search_world s;
  ASSERT_NO_FATAL_FAILURE(s.start({sample_game(8, 1)}));
  // A "Game found" line much wider than the list.
  std::string deep = s.world.tree + "\\" + std::string(40, 'd');
  std::filesystem::create_directory(std::filesystem::u8path(deep));
  std::filesystem::rename(std::filesystem::u8path(s.world.game_dir(0)), std::filesystem::u8path(deep + "\\game8"));
  s.program.command(IDM_SEARCH_LOG);
  ASSERT_NO_FATAL_FAILURE(s.wait_search_done());
  HWND list = s.program.control(IDC_LOG_LIST);
  RECT client;
  GetClientRect(list, &client);
  long widest = atol(s.program.ask_probe("widest " + std::to_string(reinterpret_cast<uintptr_t>(list))).c_str());
  ASSERT_GT(widest, client.right) << "no line is wider than the list";
  DWORD_PTR extent = 0;
  ASSERT_TRUE(SendMessageTimeoutW(list, LB_GETHORIZONTALEXTENT, 0, 0, SMTO_NORMAL, rig_wait, &extent));
  EXPECT_GE(static_cast<long>(extent), widest);
  EXPECT_NE(GetWindowLongPtrW(list, GWL_STYLE) & WS_HSCROLL, 0) << "no scroll bar";

  // Clear Screen: nothing to scroll to.
  s.program.command(IDM_CLEAR_SCREEN);
  HWND ask = wait_dialog(s.pid(), "Purgatex");
  ASSERT_NE(ask, nullptr);
  s.answer(ask, IDYES);
  ASSERT_TRUE(SendMessageTimeoutW(list, LB_GETHORIZONTALEXTENT, 0, 0, SMTO_NORMAL, rig_wait, &extent));
  EXPECT_EQ(extent, 0u);
}

TEST(LogList, ShowsTheReportInAFixedPitchFont) {
  search_world s;
  ASSERT_NO_FATAL_FAILURE(s.start({sample_game(7, 1)}));
  s.program.command(IDM_SEARCH_LOG);
  ASSERT_NO_FATAL_FAILURE(s.wait_search_done());
  // Whatever font stands in for Courier New, its columns line up.
  std::string font = s.program.control_font(IDC_LOG_LIST);
  EXPECT_EQ(font.compare(0, 2, "1 "), 0) << font;
}

}  // namespace
