// The engine's front-end operations in the main window.
#pragma once

#include "engine/run/run_state.h"

struct window_front_end : front_end {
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
  // The message and, below it, what to do about it: one box.
  int message_box_with_hint(const char* text, const char* hint) override;
  void bell() override;
  // A fatal end shows in a box the message that no box has shown yet, so
  // that it does not vanish with the window's log list.
  [[noreturn]] void exit_program(int code) override;
};
extern window_front_end the_window_front_end;

// Binds the engine to the window: the front end, the boxed out-of-memory
// report, the log's output, four file names to a line of a game block,
// the date form of the log header, the stop question and the unpacker run
// that keeps the window working.
void install_window_front_end();

const int activity_width = 60;  // characters the activity line shows

// The text a fatal end with this exit code is to show in its box: the last
// printed message when no box has come after it, without its leading and
// trailing newlines; empty when there is none or the end is not fatal.
mystring unshown_fatal_text(int code);

// Set > Clear Screen: asks, then empties the log, the panel and the
// activity line.
void clear_screen();
