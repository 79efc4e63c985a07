// Puts the cell buffer on the Windows console with WriteConsoleOutputW and
// reads its keys with ReadConsoleInputW as PC key codes. The console's own
// buffer, window and cursor are saved at render_start and put back at
// render_stop.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "dos/render_curses.h"
#include "dos/screen_buffer.h"
#include "dos/screen_keys.h"
#include "platform/console.h"
#include "platform/win32/console_win32_internal.h"

namespace {

struct render_record {
  int running = 0;
  int exit_hook = 0;
  HANDLE out = INVALID_HANDLE_VALUE;
  HANDLE in = INVALID_HANDLE_VALUE;
  CONSOLE_SCREEN_BUFFER_INFO saved_info;
  CONSOLE_CURSOR_INFO saved_cursor;
  DWORD saved_in_mode = 0;
  myvector<CHAR_INFO> saved_cells;
  int shown_valid = 0;
  ULONGLONG last_flush = 0;
};
render_record rr;

// The console's colour bits are the PC's (blue 1, green 2, red 4, bright 8,
// the background above), so an attribute goes as it is, without blinking.
WORD console_attr(uint8_t a) { return static_cast<WORD>(a & 0x7F); }

void flush_hook(int force) { render_flush(force); }
void at_exit() { render_stop(); }

void queue_extended(int scan) {
  screen_queue_key(0);
  screen_queue_key(scan);
}

void queue_record(const KEY_EVENT_RECORD& k) {
  if (int scan = console_extended_scan(k)) return queue_extended(scan);
  wchar_t ch = k.uChar.UnicodeChar;
  if (ch == 0) return;
  // Ctrl-C reaches the control handler only with processed input, which
  // is off here: it is recorded as the handler records it.
  if (ch == 3) return console_note_break();
  if (ch == '\r' || ch == '\n') return screen_queue_key(key_enter);
  if (ch == 8 || ch == 127) return screen_queue_key(key_backspace);
  if (ch < 128) return screen_queue_key(ch);
  screen_queue_key(unicode_key(ch));
}

// Waits up to 200 ms (wait 1) or not at all for one key of the console.
int key_source(int wait) {
  if (!rr.running) return -1;
  if (WaitForSingleObject(rr.in, wait ? 200 : 0) != WAIT_OBJECT_0) return 0;
  INPUT_RECORD rec;
  DWORD n = 0;
  if (!ReadConsoleInputW(rr.in, &rec, 1, &n)) return -1;
  if (n == 1 && rec.EventType == KEY_EVENT && rec.Event.KeyEvent.bKeyDown)
    for (WORD i = 0; i < (rec.Event.KeyEvent.wRepeatCount ? rec.Event.KeyEvent.wRepeatCount : 1); ++i)
      queue_record(rec.Event.KeyEvent);
  return 0;
}

}  // namespace

const char* render_screen_name() { return "console"; }
const char* render_enlarge_hint() { return "mode con cols=80 lines=25 makes this console large enough."; }

int render_start(int* cols, int* rows) {
  if (rr.running) return render_ok;
  fflush(stdout);
  rr.out = GetStdHandle(STD_OUTPUT_HANDLE);
  rr.in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode;
  if (!GetConsoleScreenBufferInfo(rr.out, &rr.saved_info) || !GetConsoleMode(rr.in, &mode))
    return render_no_terminal;
  int w = rr.saved_info.srWindow.Right - rr.saved_info.srWindow.Left + 1;
  int h = rr.saved_info.srWindow.Bottom - rr.saved_info.srWindow.Top + 1;
  if (w < screen_cols || h < screen_rows) {
    *cols = w;
    *rows = h;
    return render_too_small;
  }
  // What stood in the window is put back at the end.
  COORD size = {static_cast<SHORT>(w), static_cast<SHORT>(h)};
  rr.saved_cells.assign(static_cast<size_t>(w) * h, CHAR_INFO{});
  SMALL_RECT area = rr.saved_info.srWindow;
  ReadConsoleOutputW(rr.out, rr.saved_cells.data(), size, COORD{0, 0}, &area);
  GetConsoleCursorInfo(rr.out, &rr.saved_cursor);
  rr.saved_in_mode = mode;
  DWORD off = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT | ENABLE_MOUSE_INPUT |
              ENABLE_WINDOW_INPUT | ENABLE_QUICK_EDIT_MODE;
  SetConsoleMode(rr.in, (mode & ~off) | ENABLE_EXTENDED_FLAGS);
  CONSOLE_CURSOR_INFO hidden = rr.saved_cursor;
  hidden.bVisible = FALSE;
  SetConsoleCursorInfo(rr.out, &hidden);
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
  ULONGLONG now = GetTickCount64();
  if (!force && rr.shown_valid && now - rr.last_flush < render_interval_ms) return;
  rr.last_flush = now;
  fflush(stdout);
  CHAR_INFO cells[screen_rows * screen_cols];
  for (int r = 0; r < screen_rows; ++r)
    for (int c = 0; c < screen_cols; ++c) {
      const screen_cell& cell = screen_buffer.cells[r][c];
      CHAR_INFO& out = cells[r * screen_cols + c];
      out.Char.UnicodeChar = static_cast<WCHAR>(cell_to_unicode(cell.ch));
      out.Attributes = console_attr(cell.attr);
    }
  SMALL_RECT area = {rr.saved_info.srWindow.Left, rr.saved_info.srWindow.Top,
                     static_cast<SHORT>(rr.saved_info.srWindow.Left + screen_cols - 1),
                     static_cast<SHORT>(rr.saved_info.srWindow.Top + screen_rows - 1)};
  WriteConsoleOutputW(rr.out, cells, COORD{screen_cols, screen_rows}, COORD{0, 0}, &area);
  rr.shown_valid = 1;
  screen_buffer.changed = 0;
  CONSOLE_CURSOR_INFO ci = rr.saved_cursor;
  ci.bVisible = screen_buffer.cursor_visible ? TRUE : FALSE;
  if (ci.bVisible)
    SetConsoleCursorPosition(rr.out, COORD{static_cast<SHORT>(rr.saved_info.srWindow.Left + screen_buffer.cursor_col - 1),
                                           static_cast<SHORT>(rr.saved_info.srWindow.Top + screen_buffer.cursor_row - 1)});
  SetConsoleCursorInfo(rr.out, &ci);
}

void render_stop() {
  if (!rr.running) return;
  screen_flush_hook = nullptr;
  screen_key_source = nullptr;
  SMALL_RECT area = rr.saved_info.srWindow;
  COORD size = {static_cast<SHORT>(area.Right - area.Left + 1), static_cast<SHORT>(area.Bottom - area.Top + 1)};
  WriteConsoleOutputW(rr.out, rr.saved_cells.data(), size, COORD{0, 0}, &area);
  SetConsoleCursorPosition(rr.out, rr.saved_info.dwCursorPosition);
  SetConsoleCursorInfo(rr.out, &rr.saved_cursor);
  SetConsoleMode(rr.in, rr.saved_in_mode);
  rr.running = 0;
}

// The console always has its 16 colours.
int render_monochrome() { return 0; }

// Characters beyond code page 437 keep showing as '?' in the console.
int render_one_column(uint32_t) { return 0; }
