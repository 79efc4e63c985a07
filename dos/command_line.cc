// purgatex's command line. A switch begins with "-" (a "/" begins a path)
// on POSIX, with "/" or "-" on Windows; only its second character tells
// which switch it is, and -F, -M, -J and -X take the rest of the same
// argument as their value (-J also the next argument).
#include "dos/command_line.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "dos/break.h"
#include "dos/prompts.h"
#include "dos/screen.h"
#include "engine/run/environment.h"
#include "engine/scan/archive.h"
#include "engine/scan/exclusion.h"
#include "engine/scan/json_report.h"
#include "engine/scan/walk.h"
#include "platform/console.h"
#include "platform/os.h"

const char* const purgatex_version = "version 1.0";

namespace {

const char* const usage_lines[] = {
    "",
    "%BANNER%",
    "",
    "%NAME% [search path] [-Flogfile] [-Xexclude] [other switches]",
    "",
    "search path Disk/path to begin the search.",
    "-S          Search mode. ",
    "-C          Search and Clean mode.",
    "-L          Search and Log mode.",
    "-B          Batch mode: Does not display the GUI. Exits Purgatex upon ",
    "            completion. This mode should be executed with -C or -L only.",
    "-Y          Automatic \"yes\" answer to all safety prompts issued by Purgatex.",
    "            Should be used with caution !",
    "-F          Set the log file name.",
    "-M          Create a MIF file and set the a MIF file name.",
    "-J          Create a JSON report file and set its name.",
    "-D          Disable the Ctrl-Break key.",
    "-Q          Quiet mode: Do not echo any text. Can be used in batch mode only.",
    "-O          Create log file Only if games are found",
    "-X          The filename of a file which contains the names of games and files",
    "            to be excluded from the search (so they will not be deleted.)",
    "            The game file name should be specified without the path.",
    "            For example: tetris.exe",
    "-W          Wipes the games .exe files so they cannot be recovered by an",
    "            undelete utility.",
    "-A          Check all files. By default only the exe and com files are checked.",
    "-Z          Check compressed files.",
    "-?          Display this help.",
    "",
    "Note: All command line options can be specified in either upper case or lower",
    "      case.",
};

mystring banner() { return mysprintf("Purgatex - Ludoclast, %s.", purgatex_version); }

// Opens a log, MIF or JSON file for writing, replacing an earlier file; the
// message names the kind of file that could not be opened.
FILE* open_report(const char* name, const char* failure) {
  FILE* f = os_open_report(name);
  if (!f) fe_fatal(failure, nullptr);
  return f;
}

}  // namespace

mystring usage_text() {
  mystring text;
  for (const char* line : usage_lines) {
    if (std::strcmp(line, "%BANNER%") == 0)
      text += banner();
    else if (std::strncmp(line, "%NAME%", 6) == 0)
      text += console_usage_name + switch_text(line + 6);
    else
      text += switch_text(line);
    text += '\n';
  }
  return text;
}

mystring switch_text(const char* text) {
  mystring out(text);
  for (size_t i = 0; i + 1 < out.size(); ++i) {
    if (out[i] != '-' || (i > 0 && out[i - 1] != ' ' && out[i - 1] != '[')) continue;
    unsigned char next = static_cast<unsigned char>(out[i + 1]);
    if (std::isalpha(next) || next == '?') out[i] = console_switch_char;
  }
  return out;
}

void show_usage() {
  mystring text = usage_text();
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
  exit_program(0);
}

namespace {

// A Ctrl-Break or a stop signal while an unpacker runs is answered at once,
// not when the unpacker is done; ending the program ends the unpacker too.
void poll_break(void*) { check_break(); }

int run_unpacker_polled(const char* const* argv, const os_run_limits* limits) {
  return os_run(argv, limits, poll_break, nullptr);
}

void unpacking_break() { check_break(); }

}  // namespace

void parse_command_line(int argc, char** argv) {
  console_catch_break();
  console_catch_stop_signals();
  program_settings.run_unpacker = run_unpacker_polled;
  program_settings.while_unpacking = unpacking_break;
  run_options = run_options_record();
  program_dir.clear();
  if (argc > 0 && argv[0] && argv[0][0]) program_dir = os_program_dir(argv[0]);
  // Before any switch opens a report file: a bad setting loses nothing.
  read_environment();

  int path_given = 0, log_given = 0;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!console_is_switch(arg)) {
      // The search path, as typed; the last one given wins. An empty one,
      // where it stands for the current drive's root, is that root with its
      // drive, as the Windows program takes it.
      if (!*arg && console_empty_path_is_root) {
        run_options.search_path = os_current_root();
        path_given = 1;
        continue;
      }
      if (!os_is_dir(arg)) fe_fatal(mysprintf(" Cannot find search path  %s\n", arg).c_str(), nullptr);
      run_options.search_path = arg;
      path_given = 1;
      continue;
    }
    if (std::strcmp(arg, "--help") == 0) {
      run_options.mode = mode_help;
      continue;
    }
    if (std::strcmp(arg, "--version") == 0) {
      std::printf("%s\n", banner().c_str());
      std::fflush(stdout);
      exit_program(0);
    }
    const char* value = arg[1] ? arg + 2 : arg + 1;
    switch (arg[1]) {
      case 's': case 'S': run_options.mode = mode_search; break;
      case 'c': case 'C': run_options.mode = mode_clean; break;
      case 'l': case 'L': run_options.mode = mode_log; break;
      case '?': case 'h': case 'H': run_options.mode = mode_help; break;
      case 'b': case 'B': run_options.batch = 1; break;
      case 'y': case 'Y': run_options.auto_yes = 1; break;
      case 'w': case 'W': run_options.wipe = 1; break;
      case 'a': case 'A': run_options.all_files = 1; break;
      case 'z': case 'Z': run_options.check_archives = 1; break;
      case 'o': case 'O': run_options.log_only_if_found = 1; break;
      case 'd': case 'D': run_options.break_enabled = 0; break;
      case 'q': case 'Q': run_options.quiet = 1; break;
      case 'f': case 'F':
        // An earlier -F's file stays open as it was; the later one is used.
        run_options.log_file = open_report(value, "Cannot open Log File");
        run_options.log_name = value;
        log_given = 1;
        break;
      case 'm': case 'M':
        run_options.mif_file = open_report(value, "Cannot open MIF file");
        run_options.mif_name = value;
        break;
      case 'j': case 'J':
        // The report's name also as the next argument ("-J run.json"), as
        // readers of other tools' usage type it; a bare -J before another
        // switch or at the end still names no file.
        if (!*value && i + 1 < argc && !console_is_switch(argv[i + 1])) value = argv[++i];
        run_options.json_file = open_report(value, "Cannot open JSON file");
        os_report_lf_only(run_options.json_file);
        run_options.json_name = value;
        json_report_start();
        break;
      case 'x': case 'X': load_exclusion_list(value); break;
      default: fe_fatal(mysprintf(" Unknown switch  %s\n", arg).c_str(), nullptr);
    }
  }

  if (run_options.batch && run_options.mode != mode_clean && run_options.mode != mode_log)
    fe_fatal(switch_text("Batch mode should be used with -L or -C modes only.").c_str(), nullptr);
  if (run_options.quiet && !run_options.batch) fe_fatal("Quiet mode should be used with batch mode only.", nullptr);
  if (run_options.check_archives && !setup_archive_check()) run_options.check_archives = 0;
  if (!path_given) run_options.search_path = os_current_root();
  if (!log_given && run_options.mode != mode_help) {
    run_options.log_name = "purgatex.log";
    run_options.log_file = os_open_report("purgatex.log");  // failure is silent: no log
  }
}

void exit_cleanup() {
  remove_scratch_dir();
  close_reports();
  restore_screen();
  console_restore();
}

// The Ctrl-Break question, asked at a safe point: a key read or a stop
// poll. A request made while the question stands is dropped.
void check_break() {
  static int asking = 0;
  // SIGTERM or SIGHUP is a confirmed stop. A game being dealt with is
  // finished and logged first: its questions are answered 'n' meanwhile.
  static int stopping = 0;
  if (console_stop_signalled() && !handling_game && !stopping) {
    struct stopping_now {  // the exit clean-up must not start the exit again
      stopping_now() { stopping = 1; }
      ~stopping_now() { stopping = 0; }
    } now;
    close_reports_and_exit(1);
  }
  if (!console_take_break()) return;
  if (!run_options.break_enabled || asking) return;
  struct asking_now {
    asking_now() { asking = 1; }
    ~asking_now() { asking = 0; }
  } now;
  ask_terminate();  // returns only on 'n'
}

int stop_answers_no() { return console_stop_signalled() && handling_game ? 1 : 0; }
