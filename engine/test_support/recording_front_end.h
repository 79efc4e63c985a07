// A front end for tests: records every call as one line of text, answers
// questions from scripted queues, and turns the end of the program into an
// exception so that fatal paths can be caught and checked.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "engine/run/run_state.h"

// Thrown by recording_front_end::exit_program.
struct fatal_exit {
  int code;
};

// Runs f; returns the exit code it ended with, or -1 when it returned.
template <class F>
int exit_code_of(F f) {
  try {
    f();
  } catch (const fatal_exit& e) {
    return e.code;
  }
  return -1;
}

// Lines look like "add_line|/x/game.exe", "show_field|2|Doom",
// "show_labels|game", "show_status|activity|Now checking:",
// "ask_yes_no|Stop searching ? [y/n]" (a null question gives
// "ask_yes_no|"), "message_box|Fatal Error: ...", "hint|..." (the second
// text of message_box_with_hint, after its message_box line), "print|...",
// "bell", "exit_program|1".
struct recording_front_end : front_end {
  std::vector<std::string> calls;
  std::deque<int> yes_no_answers;   // for ask_yes_no; empty: 'n'
  std::deque<int> delete_answers;   // for ask_delete_game; empty: 'n'
  std::deque<int> stop_answers;     // for poll_stop; empty: 0
  int message_box_result = 0;

  void show_labels(const char* const* labels) override;
  void show_field(int row, const char* text) override;
  void show_status(status_place place, const char* text) override;
  void add_line(const char* text) override;
  void clear_activity() override;
  int ask_yes_no(const char* question) override;
  int ask_delete_game(const char* question) override;
  int poll_stop() override;
  void spin() override;
  void wait_key() override;
  int print(const char* text) override;
  int message_box(const char* text) override;
  int message_box_with_hint(const char* text, const char* hint) override;
  void bell() override;
  [[noreturn]] void exit_program(int code) override;

  // The recorded lines that start with prefix, in order.
  std::vector<std::string> matching(const std::string& prefix) const;
  // The texts of every message_box call, in order.
  std::vector<std::string> messages() const;
};

// Starts a fresh run (reset_run, the environment read again) with a fresh
// recording_front_end as the front end; at the end closes the log, MIF and
// JSON streams still open in run_options (close them through
// close_report_file, which clears the pointer, never with a bare fclose),
// resets the run again and puts the previous program settings back.
struct recording_guard {
  recording_front_end fe;
  program_settings_record previous;
  recording_guard();
  ~recording_guard();
  recording_guard(const recording_guard&) = delete;
  recording_guard& operator=(const recording_guard&) = delete;
};

// A new empty directory, removed with everything in it at the end. Declared
// before a recording_guard, so that the streams a test left open are closed
// first: on Windows an open file keeps itself and its directory.
struct temp_dir {
  std::string path;  // without a final separator
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;

  // path + separator + name.
  std::string file(const std::string& name) const;
  // Writes bytes to name below the directory (making parent directories);
  // returns the full path.
  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const;
  std::string write(const std::string& name, const std::string& text) const;
  // Makes a subdirectory; returns its full path.
  std::string make_dir(const std::string& name) const;
};

// The whole content of a file, or empty when it cannot be read.
std::vector<uint8_t> read_whole_file(const std::string& path);
