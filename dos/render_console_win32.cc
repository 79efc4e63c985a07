// Puts the cell buffer on the Windows console and reads its keys as PC key
// codes, both through the console half (platform/console.h). The console's
// own window and cursor are put back at render_stop.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "dos/render_curses.h"
#include "dos/screen_buffer.h"
#include "dos/screen_keys.h"
#include "platform/console.h"

namespace {

struct render_record {
  int running = 0;
  int exit_hook = 0;
  int shown_valid = 0;
  long long last_flush = 0;  // ms on the steady clock
};
render_record rr;

void flush_hook(int force) { render_flush(force); }
void at_exit() { render_stop(); }

// Waits up to 200 ms (wait 1) or not at all for one key of the console.
int key_source(int wait) {
  if (!rr.running) return -1;
  return console_screen_keys(wait ? 200 : 0, screen_queue_key);
}

}  // namespace

const char* render_screen_name() { return "console"; }
const char* render_enlarge_hint() { return "mode con cols=80 lines=25 makes this console large enough."; }

int render_start(int* cols, int* rows) {
  if (rr.running) return render_ok;
  fflush(stdout);
  switch (console_screen_open(screen_cols, screen_rows, cols, rows)) {
    case console_screen_none: return render_no_terminal;
    case console_screen_small: return render_too_small;
  }
  rr.running = 1;
  rr.shown_valid = 0;
  screen_flush_hook = flush_hook;
  screen_key_source = key_source;
  if (!rr.exit_hook) {
    rr.exit_hook = 1;
    atexit(at_exit);
  }
  return render_ok;
}

void render_flush(int force) {
  if (!rr.running) return;
  if (rr.shown_valid && !screen_buffer.changed) return;
  long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  if (!force && rr.shown_valid && now - rr.last_flush < render_interval_ms) return;
  rr.last_flush = now;
  fflush(stdout);
  // An attribute goes as it is, without blinking.
  console_cell cells[screen_rows * screen_cols];
  for (int r = 0; r < screen_rows; ++r)
    for (int c = 0; c < screen_cols; ++c) {
      const screen_cell& cell = screen_buffer.cells[r][c];
      console_cell& out = cells[r * screen_cols + c];
      out.ch = static_cast<uint16_t>(cell_to_unicode(cell.ch));
      out.attr = static_cast<uint8_t>(cell.attr & 0x7F);
    }
  console_screen_draw(cells, screen_cols, screen_rows, screen_buffer.cursor_visible, screen_buffer.cursor_col,
                      screen_buffer.cursor_row);
  rr.shown_valid = 1;
  screen_buffer.changed = 0;
}

void render_stop() {
  if (!rr.running) return;
  screen_flush_hook = nullptr;
  screen_key_source = nullptr;
  console_screen_close();
  rr.running = 0;
}

// The console always has its 16 colours.
int render_monochrome() { return 0; }

// Characters beyond code page 437 keep showing as '?' in the console.
int render_one_column(uint32_t) { return 0; }
