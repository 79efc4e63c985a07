// The front-end operations of purgatex. On the full screen they go to the
// screen's halves (dos/screen.h); without it (batch mode, and before the
// main screen is drawn) they print lines and read keys from the terminal.
#pragma once

#include "engine/scan/run_state.h"

struct dos_front_end : front_end {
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

extern dos_front_end the_dos_front_end;

// One key without echo from the screen or the terminal, after any pending
// Ctrl-Break has been dealt with; -1 when input has ended.
int dos_read_key();

// Where the spinner stands (0 to 3) and its four characters as printed.
extern int spinner_position;
extern const char* const spinner_chars[4];
