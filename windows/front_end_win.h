// The engine's front-end operations in the main window.
#pragma once

#include "engine/scan/run_state.h"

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
  void bell() override;
};
extern window_front_end the_window_front_end;

// Binds the engine to the window: the front end, the boxed out-of-memory
// report, the log's output, four file names to a line of a game block,
// the date form of the log header and the stop question.
void install_window_front_end();

const int activity_width = 60;  // characters the activity line shows

// Set > Clear Screen: asks, then empties the log, the panel and the
// activity line.
void clear_screen();
