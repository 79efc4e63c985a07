#include "windows/front_end_win.h"

#include "engine/run/run_state.h"
#include "windows/run_and_wait.h"
#include "windows/window_test_fixture.h"

namespace {

// A window that takes the Stop command as the main window does.
LRESULT CALLBACK stop_taker(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // 112 must match the id that stop_command posts.
  if (message == WM_COMMAND && LOWORD(wparam) == 112) app.stop_code = 27;
  return DefWindowProcW(window, message, wparam, lparam);
}

struct front_end_test : list_boxes {
  HWND taker = nullptr;
  void SetUp() override {
    list_boxes::SetUp();
    WNDCLASSW wc = {};
    wc.lpfnWndProc = stop_taker;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"stop_taker";
    // The class stays registered after the first test, so later calls fail and CreateWindowExW
    // uses the class already there; the result is therefore not checked.
    RegisterClassW(&wc);
    taker = CreateWindowExW(0, L"stop_taker", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(taker, nullptr);
    app.stop_code = 0;
    app.close_pending = 0;
    app.stop_by_close = 0;
  }
  void TearDown() override {
    DestroyWindow(taker);
    app.close_pending = 0;
    app.stop_by_close = 0;
    list_boxes::TearDown();
  }
  // Posted, not sent: a sent command would set the code at once, and poll_stop would clear it on
  // entry.
  void stop_command() { PostMessageW(taker, WM_COMMAND, 112, 0); }
};

TEST_F(front_end_test, APollSeesOnlyAStopThatArrivesDuringIt) {
  EXPECT_EQ(the_window_front_end.poll_stop(), 0);
  stop_command();
  EXPECT_EQ(the_window_front_end.poll_stop(), 27);
  // The stop code is cleared by the next poll.
  EXPECT_EQ(the_window_front_end.poll_stop(), 0);
  // A Stop handled before the poll (no search running) is forgotten.
  app.stop_code = 27;
  EXPECT_EQ(the_window_front_end.poll_stop(), 0);
}

TEST_F(front_end_test, APollLeavesTheQuitMessageForTheMessageLoop) {
  // Windows hands out WM_QUIT only when no posted messages are left, so the Stop command posted
  // after it is still handled first.
  PostQuitMessage(3);
  stop_command();
  EXPECT_EQ(the_window_front_end.poll_stop(), 27);
  MSG m;
  // Taking the quit message out also keeps it from reaching the next test's poll.
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(m.wParam, 3u);
}

TEST_F(front_end_test, AClosedWindowStopsTheSearchWithoutAQuestion) {
  app.close_pending = 1;
  // No Stop command is posted here; the 27 comes from close_pending alone.
  EXPECT_EQ(the_window_front_end.poll_stop(), 27);
  // The stop question that follows is answered at once (no box: the test
  // would hang on one).
  EXPECT_EQ(the_window_front_end.ask_yes_no("Stop searching ?"), 'y');
  // The answer is used up, so a later question would be shown again.
  EXPECT_EQ(app.stop_by_close, 0);
}

TEST_F(front_end_test, TheActivityLineHoldsOneLineShortenedTo60Characters) {
  struct row {
    size_t length;
    std::string shown;  // empty: the text itself
  } rows[] = {{0, ""}, {60, ""}, {61, "\\..."}};
  for (const row& r : rows) {
    std::string text;
    for (size_t i = 0; i < r.length; ++i) text += static_cast<char>('a' + i % 26);
    // This line must be gone afterwards, which shows that add_line replaces and does not append.
    the_window_front_end.add_line("an earlier line");
    the_window_front_end.add_line(text.c_str());
    std::vector<std::string> lines = list_box_lines(app.activity_line);
    ASSERT_EQ(lines.size(), 1u) << r.length;
    if (r.shown.empty()) {
      EXPECT_EQ(lines[0], text) << r.length;
    } else {
      // At 61 characters the four of "\..." and the last 56 of the text make up the 60 allowed.
      EXPECT_EQ(lines[0], r.shown + text.substr(text.size() - 56)) << r.length;
    }
  }
}

TEST_F(front_end_test, AFatalEndShowsThePrintedMessageThatNoBoxHasShown) {
  struct row {
    const char* printed;
    int code;
    std::string shown;
  } rows[] = {
      {"\nMax game number is 7", 1, "Max game number is 7"},
      {"\r\nMax game number is 0\n\n", 1, "Max game number is 0"},
      {"\nMax game number is 7", 0, ""},  // a normal end shows nothing
      {"\n\n", 1, ""},
  };
  for (const row& r : rows) {
    // Each print replaces the remembered text, so the rows need no box between them. The third row
    // has text waiting but exit code 0; the fourth holds newlines only, so nothing is left to
    // show.
    the_window_front_end.print(r.printed);
    EXPECT_EQ(std::string(unshown_fatal_text(r.code).c_str()), r.shown) << r.printed;
  }
  // The message stays in the log list too, as printed.
  EXPECT_EQ(list_box_lines(app.log_list).front(), "\nMax game number is 7");
}

TEST_F(front_end_test, StatusTextsAndTheSpinnerShowNothing) {
  the_window_front_end.add_line("kept");
  the_window_front_end.show_status(activity_label, "Now checking:");
  the_window_front_end.show_status(status_line, "Searching...");
  the_window_front_end.clear_activity();
  // The line is still there, so clear_activity does not empty the box either.
  EXPECT_EQ(list_box_lines(app.activity_line), std::vector<std::string>{"kept"});
  EXPECT_TRUE(list_box_lines(app.log_list).empty());
}

TEST_F(front_end_test, InstallingBindsTheWholeEngineToTheWindow) {
  program_settings_record saved = program_settings;
  void (*saved_report)(int, uint32_t) = out_of_memory_report;
  // Starting from reset settings shows that the values checked below come from the install call.
  reset_program_settings();
  install_window_front_end();
  program_settings_record s = program_settings;
  void (*report)(int, uint32_t) = out_of_memory_report;
  // The saved settings go back before the checks, which read only the copies s and report.
  program_settings = saved;
  out_of_memory_report = saved_report;
  EXPECT_EQ(s.fe, &the_window_front_end);
  EXPECT_STREQ(s.stop_question, "Stop searching ?");
  EXPECT_EQ(s.names_per_line, 4);
  EXPECT_EQ(s.windows_date_form, 1);
  EXPECT_NE(s.log_sink, nullptr);
  // The window keeps working while an unpacker runs.
  EXPECT_EQ(s.run_unpacker, run_and_wait);
  EXPECT_EQ(report, out_of_memory_boxed);
}

}  // namespace
