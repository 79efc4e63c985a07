// The front ends of purgatex. The batch front end prints lines and reads
// keys from the terminal; it is in force from the start, in batch mode the
// whole run. The screen front end shows everything on the 80 x 25 screen
// (dos/screen.h); draw_main_screen installs it, restore_screen puts the
// batch one back.
#pragma once

#include "engine/run/run_state.h"

// What both share: the yes/no question, the stop poll, the spinner, the
// bell and printed text. Each front end supplies how keys are read, how a
// question is put and where a key is left for the next read.
struct dos_front_end : front_end {
  int ask_yes_no(const char* question) override;
  int ask_delete_game(const char* question) override;
  int poll_stop() override;
  void spin() override;
  void wait_key() override;
  int print(const char* text) override;
  void bell() override;

  // One key without echo, after any pending Ctrl-Break has been dealt with;
  // -1 when input has ended.
  virtual int read_key() = 0;
  // 1 when a key can be read without waiting.
  virtual int key_waiting() = 0;
  // The next read_key returns key.
  virtual void push_key(int key) = 0;
  // Puts a question and returns the key that answers it (-1: input ended).
  virtual int put_question(const char* question) = 0;
};

struct batch_front_end : dos_front_end {
  void show_labels(const char* const* labels) override;
  void show_field(int row, const char* text) override;
  void show_status(status_place place, const char* text) override;
  void add_line(const char* text) override;
  void clear_activity() override;
  int message_box(const char* text) override;
  int read_key() override;
  int key_waiting() override;
  void push_key(int key) override;
  int put_question(const char* question) override;
};

struct screen_front_end : dos_front_end {
  void show_labels(const char* const* labels) override;
  void show_field(int row, const char* text) override;
  void show_status(status_place place, const char* text) override;
  void add_line(const char* text) override;
  void clear_activity() override;
  int message_box(const char* text) override;
  int read_key() override;
  int key_waiting() override;
  void push_key(int key) override;
  int put_question(const char* question) override;
};

extern batch_front_end the_batch_front_end;
extern screen_front_end the_screen_front_end;

// Where the spinner stands (0 to 3) and its four characters as printed.
extern int spinner_position;
extern const char* const spinner_chars[4];
