// The front-end operations of purgatex without the full screen: printed
// lines, quiet mode, the yes/no question, the stop poll, the spinner and
// the key pushed back after the results; and which front end is in force
// before, on and after the full screen.
#include "dos/front_end_dos.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dos/cli_test_fixture.h"
#include "dos/menu.h"
#include "dos/screen_buffer.h"
#include "platform/test_util.h"

namespace {

struct FrontEnd : cli_fixture {
  std::string printed(const std::function<void()>& fn) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
  }
};

struct line_case {
  const char* what;
  std::function<void()> call;
  std::string loud;  // printed without quiet
};

TEST_F(FrontEnd, BatchLinesAndQuietMode) {
  const line_case cases[] = {
      {"show_field", [] { fe_show_field(2, "Brass Badger Rally"); }, "Brass Badger Rally\n"},
      {"show_field row 5", [] { fe_show_field(5, "/a/very/long/search/path/that/is/never/shortened/here"); },
       "/a/very/long/search/path/that/is/never/shortened/here\n"},
      {"show_status label", [] { fe_show_status(activity_label, "Deleting:"); }, "Deleting:\n"},
      {"show_status line", [] { fe_show_status(status_line, "Searching..."); }, "Searching...\n"},
      {"add_line", [] { fe_add_line("   Search Complete !"); }, "   Search Complete !\n"},
      {"show_labels", [] { fe_show_labels(totals_labels); }, ""},
      {"clear_activity", [] { fe_clear_activity(); }, ""},
  };
  for (const line_case& c : cases) {
    run_options.quiet = 0;
    EXPECT_EQ(printed(c.call), c.loud) << c.what;
    run_options.quiet = 1;
    EXPECT_EQ(printed(c.call), "") << c.what << " in quiet mode";
  }
}

TEST_F(FrontEnd, MessagesPrintAlsoInQuietMode) {
  run_options.quiet = 1;
  int result = -1;
  EXPECT_EQ(printed([&] { result = message_box("Cannot delete /g/x.exe"); }), "Cannot delete /g/x.exe\n");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(printed([] { fe_error("Cannot delete /g/x.exe"); }), "\aCannot delete /g/x.exe\n");
  int n = 0;
  EXPECT_EQ(printed([&] { n = fe_print("\nMax game number is %ld", 42L); }), "\nMax game number is 42");
  EXPECT_EQ(n, 22);
}

struct question_case {
  std::string keys;    // typed ahead
  int quiet, auto_yes;
  int answer;
  int printings;       // how often the question stands on the terminal
};

TEST_F(FrontEnd, YesNoQuestion) {
  const question_case cases[] = {
      {"y", 0, 0, 'y', 1},
      {"N", 0, 0, 'n', 1},
      {"Y", 1, 0, 'y', 1},          // questions are printed in quiet mode too
      {"x\r7n", 0, 0, 'n', 4},      // every other key rings and asks again
      {std::string("\0H", 2) + "y", 0, 0, 'y', 3},  // an extended key is refused twice
      {"", 0, 0, 'n', 1},           // input has ended: no
      {"q", 0, 0, 'n', 2},          // ... also after a refused key
      {"", 0, 1, 'y', 0},           // -y: yes, unasked
  };
  const std::string q = "Stop searching ? [y/n]";
  for (const question_case& c : cases) {
    console_drop_keys();
    type_keys(c.keys);
    run_options.quiet = static_cast<int16_t>(c.quiet);
    run_options.auto_yes = static_cast<int16_t>(c.auto_yes);
    int answer = 0;
    std::string out = printed([&] { answer = fe_ask_yes_no(q.c_str()); });
    std::string expected;
    for (int i = 0; i < c.printings; ++i) expected += (i ? "\a" : "") + q + "\n";
    if (c.printings > 1 && c.keys.empty()) expected += "\a";
    EXPECT_EQ(answer, c.answer) << testing::PrintToString(c.keys);
    EXPECT_EQ(out, expected) << testing::PrintToString(c.keys);
  }
}

TEST_F(FrontEnd, QuestionWithoutTextReadsAKeyOnly) {
  type_keys("ay");
  int answer = 0;
  EXPECT_EQ(printed([&] { answer = fe_ask_yes_no(nullptr); }), "\a");
  EXPECT_EQ(answer, 'y');
}

TEST_F(FrontEnd, DeleteGameQuestion) {
  type_keys("n");
  int answer = 0;
  EXPECT_EQ(printed([&] { answer = fe_ask_delete_game("Delete game files [y/n] ?"); }), "Delete game files [y/n] ?\n");
  EXPECT_EQ(answer, 'n');
  // Quiet: the key only.
  run_options.quiet = 1;
  type_keys("Y");
  EXPECT_EQ(printed([&] { answer = fe_ask_delete_game("Delete game files [y/n] ?"); }), "");
  EXPECT_EQ(answer, 'y');
  // -y: shown (when not quiet) but no key read.
  run_options.quiet = 0;
  run_options.auto_yes = 1;
  type_keys("n");
  EXPECT_EQ(printed([&] { answer = fe_ask_delete_game("Delete x.zip [y/n] ?"); }), "Delete x.zip [y/n] ?\n");
  EXPECT_EQ(answer, 'y');
  EXPECT_EQ(console_read_key(), 'n');
}

TEST_F(FrontEnd, StopPoll) {
  EXPECT_EQ(fe_poll_stop(), 0);  // nothing waiting: no wait either
  type_keys("\x1b");
  EXPECT_EQ(fe_poll_stop(), 27);
  EXPECT_EQ(console_key_waiting(), 0);
  // An arrow key is read whole and handed over as its scan code.
  type_keys(std::string("\0P", 2));
  EXPECT_EQ(fe_poll_stop(), 'P');
  EXPECT_EQ(console_key_waiting(), 0);
  // -d: the key stays for later.
  run_options.break_enabled = 0;
  type_keys("\x1b");
  EXPECT_EQ(fe_poll_stop(), 0);
  EXPECT_EQ(console_key_waiting(), 1);
}

TEST_F(FrontEnd, StopPollIsASafePointForCtrlBreak) {
  run_options.log_name = "purgatex.log";
  console_note_break();
  type_keys("n\x1b");
  int key = 0;
  EXPECT_EQ(printed([&] { key = fe_poll_stop(); }), "Terminate Purgatex ? [y/n]\n");
  EXPECT_EQ(key, 27);  // answered no, the poll goes on
  // -d: dropped without a question.
  run_options.break_enabled = 0;
  console_note_break();
  EXPECT_EQ(printed([&] { key = fe_poll_stop(); }), "");
  EXPECT_EQ(console_break_pending(), 0);
  // Answered yes: the program ends with 1.
  run_options.break_enabled = 1;
  console_note_break();
  type_keys("y");
  int code = -1;
  testing::internal::CaptureStdout();
  try {
    fe_poll_stop();
  } catch (const program_ended& e) {
    code = e.code;
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 1);
}

TEST_F(FrontEnd, SpinnerTurnsAndWraps) {
  spinner_position = 0;
  std::string out = printed([] {
    for (int i = 0; i < 6; ++i) fe_spin();
  });
  EXPECT_EQ(out, "|\b/\b\xE2\x94\x80\b\\\b|\b/\b");
  EXPECT_EQ(spinner_position, 2);
}

TEST_F(FrontEnd, NoSpinnerAndNoBellIntoAFileOrPipe) {
  // Standard output on a file and on a pipe, each asked afresh.
  std::string file = dir.path + "/out.txt";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int targets[] = {open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), fds[1]};
  for (int fd : targets) {
    ASSERT_GE(fd, 0);
    console_set_output(fd);
    spinner_position = 1;
    std::string out = printed([] {
      fe_spin();
      fe_show_status(status_line, "Searching...");
      fe_spin();
      fe_error("Cannot delete /g/x.exe");
      ring_bell();
      fe_add_line("   Search Complete !");
    });
    EXPECT_EQ(out, "Searching...\nCannot delete /g/x.exe\n   Search Complete !\n") << fd;
    EXPECT_EQ(spinner_position, 1) << "the spinner stands still";
    // The questions still stand, without their bell on a refused key.
    type_keys("xy");
    int answer = 0;
    EXPECT_EQ(printed([&] { answer = fe_ask_yes_no("Stop searching ? [y/n]"); }),
              "Stop searching ? [y/n]\nStop searching ? [y/n]\n");
    EXPECT_EQ(answer, 'y');
  }
  // Back on a terminal, both are there again.
  console_set_output(pty_slave);
  EXPECT_EQ(printed([] {
              fe_spin();
              ring_bell();
            }),
            "/\b\a");
  for (int fd : targets) close(fd);
  close(fds[0]);
}

TEST_F(FrontEnd, WaitKeyLeavesTheKeyForTheNextRead) {
  type_keys("S");
  fe_wait_key();
  EXPECT_EQ(console_key_waiting(), 1);
  EXPECT_EQ(console_read_key(), 'S');
  fe_wait_key();  // input has ended: nothing to leave
  EXPECT_EQ(console_key_waiting(), 0);
}

// Drawing the main screen puts the screen front end in force: the engine's
// output lands in the cells, nothing is printed as a line. Leaving the
// screen puts the batch front end back, and leaves a front end that is not
// the screen's alone.
TEST_F(FrontEnd, TheMainScreenBringsTheScreenFrontEndAndTakesItAway) {
  test_util::env_guard term("TERM", "xterm");
  struct winsize size = {25, 80, 0, 0};
  ASSERT_EQ(ioctl(pty_slave, TIOCSWINSZ, &size), 0);
  // What the screen writes is read off the terminal meanwhile, so that the
  // drawing never waits on a full terminal.
  std::atomic<bool> done{false};
  std::string shown;
  std::thread drain([&] {
    while (!done) {
      struct pollfd p = {pty_master, POLLIN, 0};
      if (poll(&p, 1, 10) != 1) continue;
      char buf[4096];
      ssize_t n = read(pty_master, buf, sizeof buf);
      if (n > 0) shown.append(buf, static_cast<size_t>(n));
    }
  });
  std::fflush(stdout);
  int saved_out = dup(1), saved_in = dup(0);
  dup2(pty_slave, 1);
  dup2(pty_slave, 0);
  front_end* before = program_settings.fe;
  front_end* on_screen = nullptr;
  std::string status_row;
  try {
    prepare_screen();
    draw_main_screen();
    on_screen = program_settings.fe;
    fe_show_status(status_line, "Searching...");
    for (int c = 0; c < screen_cols; ++c) status_row.push_back(static_cast<char>(screen_buffer.cells[24][c].ch));
    restore_screen();
  } catch (const program_ended& e) {
    ADD_FAILURE() << "the screen did not start: exit code " << e.code;
  }
  front_end* after = program_settings.fe;
  std::fflush(stdout);
  dup2(saved_out, 1);
  dup2(saved_in, 0);
  close(saved_out);
  close(saved_in);
  done = true;
  drain.join();

  EXPECT_EQ(before, &fe);
  EXPECT_EQ(on_screen, &the_screen_front_end);
  EXPECT_NE(status_row.find("Searching..."), std::string::npos) << status_row;
  EXPECT_EQ(shown.find("Searching...\r\n"), std::string::npos) << "printed as a line";
  EXPECT_EQ(after, &the_batch_front_end);
  EXPECT_EQ(screen_active, 0);

  // Once the screen is gone the batch front end prints the lines again.
  EXPECT_EQ(printed([] { fe_add_line("   Search Complete !"); }), "   Search Complete !\n");
  program_settings.fe = &fe;
  restore_screen();
  EXPECT_EQ(program_settings.fe, &fe);
}

}  // namespace
