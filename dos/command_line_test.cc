// purgatex's command line: the switches and their values, the checks and
// their order, the defaults, the batch start, the exit clean-up and the
// Ctrl-Break question.
#include "dos/command_line.h"
#include "platform/archive_reader.h"
#include "platform/unpackers.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dos/break.h"
#include "dos/cli_test_fixture.h"
#include "dos/screen.h"
#include "engine/scan/archive.h"
#include "engine/scan/walk.h"
#include "platform/test_util.h"

namespace {

struct CommandLine : cli_fixture {
  // Runs the parser on the arguments after the program name; returns the
  // exit code when it ended the program, -1 when it returned.
  int parse(std::vector<std::string> args, std::string* out = nullptr) {
    args.insert(args.begin(), "purgatex");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    int code = -1;
    try {
      parse_command_line(static_cast<int>(args.size()), argv.data());
    } catch (const program_ended& e) {
      code = e.code;
    }
    std::string text = testing::internal::GetCapturedStdout();
    if (out) *out = text;
    return code;
  }
};

struct switch_case {
  std::vector<std::string> args;
  int mode, batch, auto_yes, wipe, all_files, only_if_found, break_enabled, quiet;
};

TEST_F(CommandLine, SwitchesSetTheirFields) {
  const switch_case cases[] = {
      {{}, 0, 0, 0, 0, 0, 0, 1, 0},
      {{"-s"}, 1, 0, 0, 0, 0, 0, 1, 0},
      {{"-S"}, 1, 0, 0, 0, 0, 0, 1, 0},
      {{"-Search"}, 1, 0, 0, 0, 0, 0, 1, 0},  // only the letter after "-" counts
      {{"-c"}, 2, 0, 0, 0, 0, 0, 1, 0},
      {{"-L"}, 3, 0, 0, 0, 0, 0, 1, 0},
      {{"-?"}, 4, 0, 0, 0, 0, 0, 1, 0},
      {{"-h"}, 4, 0, 0, 0, 0, 0, 1, 0},
      {{"-H"}, 4, 0, 0, 0, 0, 0, 1, 0},
      {{"--help"}, 4, 0, 0, 0, 0, 0, 1, 0},
      {{"-s", "-c"}, 2, 0, 0, 0, 0, 0, 1, 0},  // the later mode wins
      {{"-c", "-?"}, 4, 0, 0, 0, 0, 0, 1, 0},
      {{"-?", "-c"}, 2, 0, 0, 0, 0, 0, 1, 0},
      {{"-y", "-W", "-a", "-O", "-d"}, 0, 0, 1, 1, 1, 1, 0, 0},
      {{"-b", "-l", "-q"}, 3, 1, 0, 0, 0, 0, 1, 1},
      {{"-B", "-C", "-Y"}, 2, 1, 1, 0, 0, 0, 1, 0},
  };
  for (const switch_case& c : cases) {
    std::string out;
    ASSERT_EQ(parse(c.args, &out), -1) << testing::PrintToString(c.args) << out;
    EXPECT_EQ(run_options.mode, c.mode) << testing::PrintToString(c.args);
    EXPECT_EQ(run_options.batch, c.batch) << testing::PrintToString(c.args);
    EXPECT_EQ(run_options.auto_yes, c.auto_yes) << testing::PrintToString(c.args);
    EXPECT_EQ(run_options.wipe, c.wipe) << testing::PrintToString(c.args);
    EXPECT_EQ(run_options.all_files, c.all_files) << testing::PrintToString(c.args);
    EXPECT_EQ(run_options.log_only_if_found, c.only_if_found) << testing::PrintToString(c.args);
    EXPECT_EQ(run_options.break_enabled, c.break_enabled) << testing::PrintToString(c.args);
    EXPECT_EQ(run_options.quiet, c.quiet) << testing::PrintToString(c.args);
    EXPECT_EQ(out, "");
    if (run_options.log_file) std::fclose(run_options.log_file);
    run_options.log_file = nullptr;
  }
}

struct fatal_case {
  std::vector<std::string> args;
  std::string message;
};

TEST_F(CommandLine, BadCommandLinesAreFatalInOrder) {
  dir.write("afile.txt", "x");
  // A message made from a long argument is cut: with "Fatal Error: " it
  // fills one line of 79 characters.
  const std::string long_path = "no/such/" + std::string(100, 'd');
  const std::string long_message = (" Cannot find search path  " + long_path).substr(0, 79 - 13);
  const fatal_case cases[] = {
      {{"-k"}, " Unknown switch  -k\n"},
      {{"-K", "-b"}, " Unknown switch  -K\n"},  // arguments are taken before the checks
      {{"-"}, " Unknown switch  -\n"},
      {{"--verbose"}, " Unknown switch  --verbose\n"},
      {{"-b"}, "Batch mode should be used with -L or -C modes only."},
      {{"-b", "-s"}, "Batch mode should be used with -L or -C modes only."},
      {{"-b", "-q"}, "Batch mode should be used with -L or -C modes only."},
      {{"-?", "-b"}, "Batch mode should be used with -L or -C modes only."},
      {{"-q", "-l"}, "Quiet mode should be used with batch mode only."},
      {{"-f"}, "Cannot open Log File"},
      {{"-f", "log.txt"}, "Cannot open Log File"},  // the value is never the next argument
      {{"-Fno/such/dir/log.txt"}, "Cannot open Log File"},
      {{"-m"}, "Cannot open MIF file"},
      {{"-mno/such/dir/x.mif"}, "Cannot open MIF file"},
      {{"-j"}, "Cannot open JSON file"},
      {{"-j", "-l"}, "Cannot open JSON file"},  // a switch is never the report's name
      {{"-jno/such/dir/x.json"}, "Cannot open JSON file"},
      {{"no-such-dir"}, " Cannot find search path  no-such-dir\n"},
      {{""}, " Cannot find search path  \n"},  // no drive here: an empty path names nothing
      {{".", "no-such-dir", "-l"}, " Cannot find search path  no-such-dir\n"},
      {{"afile.txt"}, " Cannot find search path  afile.txt\n"},
      {{long_path}, long_message},
      {{"-xmissing.txt"}, "Cannot find exclude list file "},
  };
  for (const fatal_case& c : cases) {
    std::string out;
    EXPECT_EQ(parse(c.args, &out), 1) << testing::PrintToString(c.args);
    EXPECT_EQ(out, "\aFatal Error: " + c.message + "\n") << testing::PrintToString(c.args);
    if (run_options.log_file) std::fclose(run_options.log_file);
    run_options.log_file = nullptr;
  }
  // Each of them ended the parse before the default log was made.
  EXPECT_FALSE(exists("purgatex.log"));
}

TEST_F(CommandLine, ReportFilesFromTheSameArgument) {
  ASSERT_EQ(parse({"-Fmy.log", "-Mrows.mif"}), -1);
  EXPECT_EQ(run_options.log_name, "my.log");
  EXPECT_EQ(run_options.mif_name, "rows.mif");
  ASSERT_NE(run_options.log_file, nullptr);
  ASSERT_NE(run_options.mif_file, nullptr);
  EXPECT_TRUE(exists("my.log"));
  EXPECT_TRUE(exists("rows.mif"));
  EXPECT_FALSE(exists("purgatex.log"));  // -F replaces the default log
}

TEST_F(CommandLine, JsonReportNamedInTheSameOrTheNextArgument) {
  dir.make_dir("tree");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-Jrun.json", "tree"}, std::vector<std::string>{"-J", "run.json", "tree"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    ASSERT_EQ(parse(args), -1);
    EXPECT_EQ(run_options.json_name, "run.json");
    EXPECT_NE(run_options.json_file, nullptr);
    EXPECT_EQ(run_options.search_path, "tree");
    EXPECT_TRUE(exists("run.json"));
    if (run_options.json_file) std::fclose(run_options.json_file);
    if (run_options.log_file) std::fclose(run_options.log_file);
    run_options = run_options_record();
    std::remove("run.json");
  }
}

TEST_F(CommandLine, ReportFileReplacesAnEarlierFile) {
  dir.write("old.log", "earlier contents\n");
  ASSERT_EQ(parse({"-fold.log"}), -1);
  EXPECT_TRUE(read_whole_file(dir.file("old.log")).empty());
}

TEST_F(CommandLine, SecondLogSwitchOpensBothAndUsesTheLater) {
  ASSERT_EQ(parse({"-fa.log", "-fb.log"}), -1);
  EXPECT_TRUE(exists("a.log"));
  EXPECT_TRUE(exists("b.log"));
  EXPECT_EQ(run_options.log_name, "b.log");
  std::fputs("text\n", run_options.log_file);
  std::fflush(run_options.log_file);
  EXPECT_EQ(read_whole_file(dir.file("b.log")).size(), 5u);
}

TEST_F(CommandLine, DefaultLogExceptForHelp) {
  ASSERT_EQ(parse({"-s"}), -1);
  EXPECT_EQ(run_options.log_name, "purgatex.log");
  EXPECT_NE(run_options.log_file, nullptr);
  EXPECT_TRUE(exists("purgatex.log"));
  std::fclose(run_options.log_file);
  run_options.log_file = nullptr;
  std::remove("purgatex.log");

  ASSERT_EQ(parse({"-?"}), -1);
  EXPECT_EQ(run_options.log_file, nullptr);
  EXPECT_FALSE(exists("purgatex.log"));
}

// The full screen's start: refused, it ends the program like any fatal
// error of the start-up, and the report files made so far stay (empty).
struct screen_start_case {
  const char* what;
  int on_terminal;   // standard output a terminal of this size, else a file
  unsigned short cols, rows;
  const char* term;
  std::string message;
};

TEST_F(CommandLine, RefusedFullScreenEndsLikeAnEarlyFatalError) {
  const screen_start_case cases[] = {
      {"into a file", 0, 0, 0, "xterm",
       "Fatal Error: Standard output is not a terminal; without the full screen use -b"},
      {"too small", 1, 60, 20, "xterm", "Fatal Error: The terminal has 60 x 20 characters; 80 x 25 are needed"},
      {"one row short", 1, 80, 24, "xterm", "Fatal Error: The terminal has 80 x 24 characters; 80 x 25 are needed"},
      {"no cursor addressing", 1, 80, 25, "dumb", "Fatal Error: Use -b: the terminal \"dumb\" has no full screen"},
      {"TERM not set", 1, 80, 25, nullptr, "Fatal Error: Use -b: TERM is not set, so the terminal has no full screen"},
      {"TERM empty", 1, 80, 25, "", "Fatal Error: Use -b: TERM is not set, so the terminal has no full screen"},
  };
  for (const screen_start_case& c : cases) {
    ASSERT_EQ(parse({"-l", "-mrows.mif"}), -1) << c.what;
    test_util::env_guard term("TERM", c.term);
    std::string shown;
    int code = -1;
    if (!c.on_terminal) {
      int file = open(dir.file("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ASSERT_GE(file, 0);
      console_set_output(file);
      testing::internal::CaptureStdout();
      try {
        draw_main_screen();
      } catch (const program_ended& e) {
        code = e.code;
      }
      shown = testing::internal::GetCapturedStdout();
      close(file);
    } else {
      // The program's own standard input and output on the pseudo-terminal
      // for the start, put back after it.
      struct winsize size = {c.rows, c.cols, 0, 0};
      ASSERT_EQ(ioctl(pty_slave, TIOCSWINSZ, &size), 0);
      std::fflush(stdout);
      int saved_out = dup(1), saved_in = dup(0);
      dup2(pty_slave, 1);
      dup2(pty_slave, 0);
      try {
        draw_main_screen();
      } catch (const program_ended& e) {
        code = e.code;
      }
      std::fflush(stdout);
      dup2(saved_out, 1);
      dup2(saved_in, 0);
      close(saved_out);
      close(saved_in);
      // What reached the terminal, up to the end of the message's line.
      for (int waited = 0; shown.find(c.message + "\r\n") == std::string::npos && waited < 5000; waited += 10) {
        struct pollfd p = {pty_master, POLLIN, 0};
        if (poll(&p, 1, 10) != 1) continue;
        char buf[4096];
        ssize_t n = read(pty_master, buf, sizeof buf);
        if (n > 0) shown.append(buf, static_cast<size_t>(n));
      }
    }
    EXPECT_EQ(code, 1) << c.what;
    EXPECT_NE(shown.find(c.message), std::string::npos) << c.what << ": " << testing::PrintToString(shown);
    EXPECT_EQ(screen_active, 0) << c.what;
    EXPECT_TRUE(exists("purgatex.log")) << c.what;
    EXPECT_TRUE(exists("rows.mif")) << c.what;
    console_set_output(pty_slave);
    std::fclose(run_options.log_file);
    std::fclose(run_options.mif_file);
    run_options.log_file = run_options.mif_file = nullptr;
    std::remove("purgatex.log");
    std::remove("rows.mif");
  }
}

TEST_F(CommandLine, SearchPathAsTypedLastWins) {
  dir.make_dir("one");
  dir.make_dir("two");
  ASSERT_EQ(parse({"one", "-l", "two/"}), -1);
  EXPECT_EQ(run_options.search_path, "two/");
  ASSERT_EQ(parse({"-l"}), -1);
  EXPECT_EQ(run_options.search_path, os_current_root());
}

// Without unpackers -z stays on only where archives are read in the
// process; either way nothing needs a scratch directory.
TEST_F(CommandLine, ArchiveSwitchWithoutUnpackers) {
  const char* old_path = getenv("PATH");
  std::string saved = old_path ? old_path : "";
  setenv("PATH", dir.make_dir("empty-bin").c_str(), 1);
  std::string tmp = dir.make_dir("tmp");
  setenv("TMP", tmp.c_str(), 1);
  int code = parse({"-z", "-l"});
  setenv("PATH", saved.c_str(), 1);
  unsetenv("TMP");
  ASSERT_EQ(code, -1);
  EXPECT_EQ(run_options.check_archives, os_archive_reads_kind(archive_zip));
  EXPECT_EQ(std::string(scratch_directory()), "");
}

// The exit code with which fn ended the program, -1 when it returned.
int end_code(void (*fn)()) {
  try {
    fn();
  } catch (const program_ended& e) {
    return e.code;
  }
  return -1;
}

TEST_F(CommandLine, UsageTextAndExitCode) {
  std::string text = usage_text().c_str();
  // A few landmarks; the whole text is compared byte for byte end to end.
  EXPECT_EQ(text.rfind("\nPurgatex - Ludoclast, version 1.0.\n\n", 0), 0u);
  EXPECT_NE(text.find("\npurgatex [search path] [-Flogfile] [-Xexclude] [other switches]\n"), std::string::npos);
  EXPECT_NE(text.find("\n-S          Search mode. \n"), std::string::npos);
  EXPECT_NE(text.find("executed with -C or -L only.\n"), std::string::npos);
  EXPECT_EQ(text.find("/C"), std::string::npos);
  testing::internal::CaptureStdout();
  int code = end_code(show_usage);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), text);
  EXPECT_EQ(code, 0);
}

TEST_F(CommandLine, BatchCleanAsksFirst) {
  run_options.batch = 1;
  run_options.mode = mode_clean;
  type_keys("n");
  prepare_screen();
  testing::internal::CaptureStdout();
  int code = end_code(run_menu);
  // Declined: nothing searched, and the program says so by its exit code.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Going to erase games !  Are you sure ? [y/n]\n");
  EXPECT_EQ(code, 1);
}

TEST_F(CommandLine, ExitCleanupDropsEmptyReportsKeepsWrittenOnes) {
  ASSERT_EQ(parse({"-Mrows.mif", "-l"}), -1);
  std::fputs("Purgatex Log File.\n", run_options.log_file);
  exit_cleanup();
  EXPECT_EQ(run_options.log_file, nullptr);
  EXPECT_EQ(run_options.mif_file, nullptr);
  EXPECT_TRUE(exists("purgatex.log"));
  EXPECT_FALSE(exists("rows.mif"));
  exit_cleanup();  // a second run finds nothing left to do
  EXPECT_TRUE(exists("purgatex.log"));
}

TEST_F(CommandLine, CtrlBreakQuestion) {
  ASSERT_EQ(parse({"-l"}), -1);
  // Nothing pending: nothing asked.
  testing::internal::CaptureStdout();
  check_break();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  // Pending and answered no (after a refused key): the program goes on.
  console_note_break();
  type_keys("xn");
  testing::internal::CaptureStdout();
  EXPECT_EQ(end_code(check_break), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Terminate Purgatex ? [y/n]\n\aTerminate Purgatex ? [y/n]\n");
  EXPECT_EQ(console_break_pending(), 0);

  // With the input ended the answer is no.
  console_note_break();
  testing::internal::CaptureStdout();
  EXPECT_EQ(end_code(check_break), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Terminate Purgatex ? [y/n]\n");

  // Ctrl-Break switched off: the request is dropped unasked.
  run_options.break_enabled = 0;
  console_note_break();
  testing::internal::CaptureStdout();
  EXPECT_EQ(end_code(check_break), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(console_break_pending(), 0);
  run_options.break_enabled = 1;

  // Answered yes: the empty log is closed and removed, exit code 1.
  console_note_break();
  type_keys("Y");
  testing::internal::CaptureStdout();
  EXPECT_EQ(end_code(check_break), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(run_options.log_file, nullptr);
  EXPECT_FALSE(exists("purgatex.log"));
}

TEST_F(CommandLine, StopSignalEndsTheProgramBetweenGames) {
  ASSERT_EQ(parse({"-l"}), -1);
  console_note_stop_signal();
  // While a game is dealt with the program goes on, and the game's
  // questions are answered no whatever is typed, so that it gets its record.
  handling_game = 1;
  type_keys("y");
  testing::internal::CaptureStdout();
  EXPECT_EQ(end_code(check_break), -1);
  EXPECT_EQ(stop_answers_no(), 1);
  EXPECT_EQ(fe_ask_yes_no("x.exe is read only, delete ? [y/n]"), 'n');
  testing::internal::GetCapturedStdout();
  handling_game = 0;
  EXPECT_EQ(stop_answers_no(), 0);
  // Between games it ends with the exit clean-up, even with Ctrl-Break off.
  run_options.break_enabled = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(end_code(check_break), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(run_options.log_file, nullptr);
  EXPECT_FALSE(exists("purgatex.log"));
  // A second request after an exit that came back (as here) is carried out too.
  EXPECT_EQ(end_code(check_break), 1);
  console_clear_stop_signal();
  run_options.break_enabled = 1;
}

TEST_F(CommandLine, CtrlBreakWithAutoYesEndsAtOnce) {
  ASSERT_EQ(parse({"-l", "-y"}), -1);
  console_note_break();
  testing::internal::CaptureStdout();
  EXPECT_EQ(end_code(check_break), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
