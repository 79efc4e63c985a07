// What the full-screen tests share: a fresh screen with the layout, keys
// from a script, a picture of the screen each time a key is waited for, and
// purgatex's own front end, its questions and boxes written down.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/text.h"
#include "dos/front_end_dos.h"
#include "dos/kit.h"
#include "dos/menu.h"
#include "dos/screen.h"
#include "dos/screen_buffer.h"
#include "dos/screen_keys.h"
#include "engine/run/run_state.h"
#include "platform/console.h"

// An extended key in a script: 0 and then the scan code.
inline int ext(int scan) { return 0x100 | scan; }
inline bool is_ext(int k) { return k >= 0x100 && k < 0x200; }

struct screen_picture {
  screen_cell cells[screen_rows][screen_cols];
  int cursor_col, cursor_row, cursor_visible;
};

struct exit_called {
  int code;
};

struct screen_script_record {
  std::vector<int> keys;
  size_t next = 0;
  std::vector<screen_picture> pictures;  // one per key waited for
};
inline screen_script_record screen_script;

inline screen_picture take_picture() {
  screen_picture p;
  memcpy(p.cells, screen_buffer.cells, sizeof p.cells);
  p.cursor_col = screen_buffer.cursor_col;
  p.cursor_row = screen_buffer.cursor_row;
  p.cursor_visible = screen_buffer.cursor_visible;
  return p;
}

inline int script_source(int wait) {
  if (!wait) return 0;  // nothing is ever waiting: a search is never stopped
  screen_script.pictures.push_back(take_picture());
  if (screen_script.next >= screen_script.keys.size()) return -1;
  int k = screen_script.keys[screen_script.next++];
  if (is_ext(k)) {
    screen_queue_key(0);
    screen_queue_key(k & 0xFF);
  } else {
    screen_queue_key(k);
  }
  return 0;
}

// The screen front end of purgatex with the end of the program turned into
// an exception; the questions, boxes and bells are written down.
struct screen_test_front_end : screen_front_end {
  int asked = 0;
  std::vector<std::string> boxes;      // texts of message_box (errors)
  std::vector<std::string> questions;  // texts of yes/no questions
  int bells = 0;
  int ask_yes_no(const char* question) override {
    ++asked;
    if (question) questions.push_back(question);
    return screen_front_end::ask_yes_no(question);
  }
  int message_box(const char* text) override {
    boxes.push_back(text);
    return screen_front_end::message_box(text);
  }
  void bell() override { ++bells; }
  [[noreturn]] void exit_program(int code) override { throw exit_called{code}; }
};

// The batch front end, in force once the screen is gone; it ends the
// program by exception too.
struct batch_test_front_end : batch_front_end {
  [[noreturn]] void exit_program(int code) override { throw exit_called{code}; }
};

// A character in UTF-8.
inline std::string utf8_of(uint32_t u) {
  char bytes[4];
  return std::string(bytes, static_cast<size_t>(utf8_encode(u, bytes)));
}

// A whole screen as text: 25 rows of characters in UTF-8, an empty line,
// then 25 rows of attributes, two hex digits a cell. The character half is
// what a terminal capture of the screen shows.
inline std::string dump_screen(const screen_picture& p) {
  std::string out;
  for (int r = 0; r < screen_rows; ++r) {
    for (int c = 0; c < screen_cols; ++c) {
      out += utf8_of(cell_to_unicode(p.cells[r][c].ch));
    }
    out.push_back('\n');
  }
  out.push_back('\n');
  static const char hex[] = "0123456789ABCDEF";
  for (int r = 0; r < screen_rows; ++r) {
    for (int c = 0; c < screen_cols; ++c) {
      out.push_back(hex[p.cells[r][c].attr >> 4]);
      out.push_back(hex[p.cells[r][c].attr & 15]);
    }
    out.push_back('\n');
  }
  return out;
}

// Compares a screen with a reference capture kept beside the tests
// (tests_screen/<name>). With SCREEN_WRITE_REFERENCE set the capture is
// written instead, for review.
inline void expect_reference_screen(const screen_picture& p, const std::string& name) {
  std::string dir(__FILE__);
  dir = dir.substr(0, dir.rfind('/') + 1) + "tests_screen/";
  std::string actual = dump_screen(p);
  if (getenv("SCREEN_WRITE_REFERENCE")) {
    FILE* f = fopen((dir + name).c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(actual.data(), 1, actual.size(), f);
    fclose(f);
    return;
  }
  FILE* f = fopen((dir + name).c_str(), "rb");
  ASSERT_TRUE(f) << "no reference " << dir + name;
  std::string expect;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) expect.append(buf, n);
  fclose(f);
  EXPECT_EQ(actual, expect) << "screen differs from " << name;
}

class screen_test : public ::testing::Test {
 protected:
  screen_test_front_end fe;
  batch_test_front_end batch_fe;
  program_settings_record old_settings;
  int null_input = -1;

  void SetUp() override {
    // Keys without the screen come from an input that has ended, never
    // from the terminal the tests run in.
    if (null_input < 0) null_input = open("/dev/null", O_RDONLY);
    console_set_input(null_input);
    console_drop_keys();
    console_take_break();
    old_settings = program_settings;
    reset_run();
    program_settings.fe = &fe;
    screen_reset_keys();
    screen_script = screen_script_record();
    screen_key_source = script_source;
    screen_flush_hook = nullptr;
    screen_buffer = screen_buffer_record();
    layout.built = 0;
    build_layout();
    screen_active = 1;
    screen_bell_count = 0;
  }
  void TearDown() override {
    screen_key_source = nullptr;
    screen_active = 0;
    reset_run();
    program_settings = old_settings;
    console_set_input(0);
    console_drop_keys();
    if (null_input >= 0) close(null_input);
    null_input = -1;
  }

  // The screen gone, as after restore_screen: the batch front end in force.
  void leave_screen() {
    screen_active = 0;
    program_settings.fe = &batch_fe;
  }

  void keys(std::vector<int> k) {
    screen_script.keys = std::move(k);
    screen_script.next = 0;
  }
  // The characters of a row from col on (code page 437 bytes).
  static std::string text_at(int col, int row, int width) {
    std::string s;
    for (int c = col; c < col + width; ++c) s.push_back(static_cast<char>(screen_at(c, row).ch));
    return s;
  }
  static std::string text_at(const screen_picture& p, int col, int row, int width) {
    std::string s;
    for (int c = col; c < col + width; ++c) s.push_back(static_cast<char>(p.cells[row - 1][c - 1].ch));
    return s;
  }
  static int attr_at(int col, int row) { return screen_at(col, row).attr; }
  static bool same_cells(const screen_picture& a, const screen_picture& b) {
    return memcmp(a.cells, b.cells, sizeof a.cells) == 0;
  }
};
