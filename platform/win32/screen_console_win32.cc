// The Windows console as the full screen: cells written into its window
// with WriteConsoleOutputW, keys read as input records and given in the PC
// codes. What the window showed, its cursor and its input mode are kept at
// open and put back at close.
#include <windows.h>

#include "base/memory.h"
#include "platform/console.h"
#include "platform/win32/console_win32_internal.h"
#include "platform/win32/os_win32_calls.h"

namespace {

struct screen_record {
  HANDLE out = INVALID_HANDLE_VALUE;
  HANDLE in = INVALID_HANDLE_VALUE;
  CONSOLE_SCREEN_BUFFER_INFO saved_info = {};
  CONSOLE_CURSOR_INFO saved_cursor = {};
  DWORD saved_in_mode = 0;
  myvector<CHAR_INFO> saved_cells;
};
screen_record sr;

void put_record(const KEY_EVENT_RECORD& k, void (*put)(int)) {
  if (int scan = console_extended_scan(k)) {
    put(0);
    return put(scan);
  }
  wchar_t ch = k.uChar.UnicodeChar;
  if (ch == 0) return;
  // Ctrl-C reaches the control handler only with processed input, which
  // is off here: it is recorded as the handler records it.
  if (ch == 3) return console_note_break();
  if (ch == '\r' || ch == '\n') return put(13);
  if (ch == 8 || ch == 127) return put(8);
  if (ch < 128) return put(ch);
  put(console_key_unicode + static_cast<int>(ch));
}

}  // namespace

int console_screen_open(int cols, int rows, int* have_cols, int* have_rows) {
  sr.out = GetStdHandle(STD_OUTPUT_HANDLE);
  sr.in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode;
  if (!sys_call.screen_buffer_info(sr.out, &sr.saved_info) || !sys_call.get_console_mode(sr.in, &mode))
    return console_screen_none;
  int w = sr.saved_info.srWindow.Right - sr.saved_info.srWindow.Left + 1;
  int h = sr.saved_info.srWindow.Bottom - sr.saved_info.srWindow.Top + 1;
  if (w < cols || h < rows) {
    *have_cols = w;
    *have_rows = h;
    return console_screen_small;
  }
  COORD size = {static_cast<SHORT>(w), static_cast<SHORT>(h)};
  sr.saved_cells.assign(static_cast<size_t>(w) * h, CHAR_INFO{});
  SMALL_RECT area = sr.saved_info.srWindow;
  sys_call.read_console_output(sr.out, sr.saved_cells.data(), size, COORD{0, 0}, &area);
  sys_call.cursor_info(sr.out, &sr.saved_cursor);
  sr.saved_in_mode = mode;
  DWORD off = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT | ENABLE_MOUSE_INPUT |
              ENABLE_WINDOW_INPUT | ENABLE_QUICK_EDIT_MODE;
  sys_call.set_console_mode(sr.in, (mode & ~off) | ENABLE_EXTENDED_FLAGS);
  CONSOLE_CURSOR_INFO hidden = sr.saved_cursor;
  hidden.bVisible = FALSE;
  sys_call.set_cursor_info(sr.out, &hidden);
  return console_screen_ok;
}

void console_screen_draw(const console_cell* cells, int cols, int rows, int cursor_visible, int cursor_col,
                         int cursor_row) {
  myvector<CHAR_INFO> out(static_cast<size_t>(cols) * rows, CHAR_INFO{});
  for (size_t i = 0; i < out.size(); ++i) {
    out[i].Char.UnicodeChar = cells[i].ch;
    out[i].Attributes = cells[i].attr;
  }
  const SMALL_RECT& win = sr.saved_info.srWindow;
  SMALL_RECT area = {win.Left, win.Top, static_cast<SHORT>(win.Left + cols - 1), static_cast<SHORT>(win.Top + rows - 1)};
  sys_call.write_console_output(sr.out, out.data(), COORD{static_cast<SHORT>(cols), static_cast<SHORT>(rows)},
                                COORD{0, 0}, &area);
  CONSOLE_CURSOR_INFO ci = sr.saved_cursor;
  ci.bVisible = cursor_visible ? TRUE : FALSE;
  if (ci.bVisible)
    sys_call.set_cursor_position(
        sr.out, COORD{static_cast<SHORT>(win.Left + cursor_col - 1), static_cast<SHORT>(win.Top + cursor_row - 1)});
  sys_call.set_cursor_info(sr.out, &ci);
}

int console_screen_keys(int wait_ms, void (*put)(int key)) {
  if (sys_call.wait_for(sr.in, static_cast<DWORD>(wait_ms)) != WAIT_OBJECT_0) return 0;
  INPUT_RECORD rec;
  DWORD n = 0;
  if (!sys_call.read_console_input(sr.in, &rec, 1, &n)) return -1;
  if (n == 1 && rec.EventType == KEY_EVENT && rec.Event.KeyEvent.bKeyDown)
    for (WORD i = 0; i < (rec.Event.KeyEvent.wRepeatCount ? rec.Event.KeyEvent.wRepeatCount : 1); ++i)
      put_record(rec.Event.KeyEvent, put);
  return 0;
}

void console_screen_close() {
  SMALL_RECT area = sr.saved_info.srWindow;
  COORD size = {static_cast<SHORT>(area.Right - area.Left + 1), static_cast<SHORT>(area.Bottom - area.Top + 1)};
  sys_call.write_console_output(sr.out, sr.saved_cells.data(), size, COORD{0, 0}, &area);
  sys_call.set_cursor_position(sr.out, sr.saved_info.dwCursorPosition);
  sys_call.set_cursor_info(sr.out, &sr.saved_cursor);
  sys_call.set_console_mode(sr.in, sr.saved_in_mode);
  sr.saved_cells = myvector<CHAR_INFO>();
}
