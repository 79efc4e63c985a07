// The console on Windows. Keys come from ReadConsoleInputW: characters as
// typed, the cursor and function keys as the PC's 0-and-scan-code pairs
// (the console gives the same scan codes). Ctrl-C and Ctrl-Break reach the
// console control handler, which only records the request; closing the
// window, logging off or shutting down record a stop request and give the
// program a moment to run its exit clean-up.
#include <windows.h>
#include <io.h>

#include "platform/console.h"
#include "platform/win32/console_win32_internal.h"
#include "platform/win32/os_win32_calls.h"

namespace {

volatile LONG break_requested = 0;
volatile LONG stop_signalled = 0;
// Set by the handler so that a key wait wakes at once.
HANDLE request_event = nullptr;

HANDLE the_request_event() {
  if (!request_event) request_event = sys_call.create_event(nullptr, FALSE, FALSE, nullptr);
  return request_event;
}

int handler_installed = 0;
void install_handler() {
  the_request_event();
  // A program started in a process group of its own (by a launcher or the
  // task scheduler) has Ctrl-C turned off; it is turned on again, so that
  // Ctrl-C comes to the handler as Ctrl-Break does.
  sys_call.set_ctrl_handler(nullptr, FALSE);
  if (handler_installed) return;
  // Counted as in place only once it is: a handler the system refused is
  // asked for again at the next chance, not taken for standing.
  handler_installed = sys_call.set_ctrl_handler(console_on_control, TRUE) ? 1 : 0;
}

HANDLE in_handle = INVALID_HANDLE_VALUE;
int checked = 0;
int is_console = 0;
int input_ended = 0;
int mode_saved = 0;
DWORD saved_mode = 0;

int usable_console() {
  if (!checked) {
    checked = 1;
    if (in_handle == INVALID_HANDLE_VALUE) in_handle = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode;
    is_console = in_handle && in_handle != INVALID_HANDLE_VALUE && sys_call.get_console_mode(in_handle, &mode) ? 1 : 0;
  }
  return is_console && !input_ended;
}

// Keys one at a time without echo; Ctrl-C stays a signal to the handler.
void enter_raw() {
  if (mode_saved) return;
  DWORD mode;
  if (!sys_call.get_console_mode(in_handle, &mode)) return;
  saved_mode = mode;
  mode_saved = 1;
  mode &= ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_MOUSE_INPUT | ENABLE_WINDOW_INPUT);
  mode |= ENABLE_PROCESSED_INPUT;
  sys_call.set_console_mode(in_handle, mode);
  static int registered = 0;
  if (!registered) {
    registered = 1;
    atexit(console_restore);
  }
}

// Takes one input record: a key, or console_no_key when it held none.
int take_record() {
  INPUT_RECORD rec;
  DWORD n = 0;
  if (!sys_call.read_console_input(in_handle, &rec, 1, &n) || n != 1) {
    input_ended = 1;
    return console_key_ended;
  }
  if (rec.EventType != KEY_EVENT) return console_no_key;
  int scan = 0;
  int key = console_record_key(rec.Event.KeyEvent, &scan);
  if (key == 0) console_queue_key(scan);
  return key;
}

// 1 when a key record waits; records that are not keys are dropped.
int peek_key() {
  for (;;) {
    INPUT_RECORD rec;
    DWORD n = 0;
    if (!sys_call.peek_console_input(in_handle, &rec, 1, &n)) return 0;
    if (n == 0) return 0;
    int scan;
    if (rec.EventType == KEY_EVENT && console_record_key(rec.Event.KeyEvent, &scan) != console_no_key) return 1;
    // A record that cannot be taken away would be peeked at for ever: the
    // input has ended, as when a key cannot be read.
    if (!sys_call.read_console_input(in_handle, &rec, 1, &n) || n != 1) {
      input_ended = 1;
      return 0;
    }
  }
}

}  // namespace

DWORD console_close_grace_ms = 4500;

BOOL WINAPI console_on_control(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      InterlockedExchange(&break_requested, 1);
      if (request_event) sys_call.set_event(request_event);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      InterlockedExchange(&stop_signalled, 1);
      if (request_event) sys_call.set_event(request_event);
      // The process ends when this handler returns: the main thread gets
      // the time the system allows to stop at its next safe point.
      Sleep(console_close_grace_ms);
      return FALSE;
  }
  return FALSE;
}

int console_extended_scan(const KEY_EVENT_RECORD& k) {
  switch (k.wVirtualKeyCode) {
    case VK_UP: return 72;
    case VK_DOWN: return 80;
    case VK_LEFT: return 75;
    case VK_RIGHT: return 77;
    case VK_HOME: return 71;
    case VK_END: return 79;
    case VK_PRIOR: return 73;
    case VK_NEXT: return 81;
    case VK_INSERT: return 82;
    case VK_DELETE: return 83;
  }
  if (k.wVirtualKeyCode >= VK_F1 && k.wVirtualKeyCode <= VK_F10) return 59 + (k.wVirtualKeyCode - VK_F1);
  return 0;
}

int console_record_key(const KEY_EVENT_RECORD& k, int* scan) {
  if (!k.bKeyDown) return console_no_key;
  *scan = console_extended_scan(k);
  if (*scan) return 0;
  wchar_t ch = k.uChar.UnicodeChar;
  if (ch == 0 || ch >= 128) return console_no_key;
  return ch;
}

const char console_switch_char = '/';
const char* const console_usage_name = "PURGATEX";
int console_is_switch(const char* arg) { return arg[0] == '/' || arg[0] == '-'; }
const int console_empty_path_is_root = 1;

void console_catch_break() {
  install_handler();
}

int console_break_pending() { return break_requested ? 1 : 0; }

int console_take_break() { return InterlockedExchange(&break_requested, 0) ? 1 : 0; }

void console_note_break() { InterlockedExchange(&break_requested, 1); }

void console_catch_stop_signals() {
  install_handler();
}

int console_stop_signalled() { return stop_signalled ? 1 : 0; }
void console_note_stop_signal() { InterlockedExchange(&stop_signalled, 1); }
void console_clear_stop_signal() { InterlockedExchange(&stop_signalled, 0); }

int console_read_key() {
  for (;;) {
    if (console_keys_queued()) return console_next_queued();
    if (!usable_console()) return console_key_ended;
    enter_raw();
    if (break_requested || stop_signalled) return console_key_break;
    HANDLE waits[2] = {in_handle, the_request_event()};
    DWORD w = sys_call.wait_for_many(2, waits, FALSE, INFINITE);
    if (w == WAIT_OBJECT_0 + 1) continue;  // looked at again above
    if (w != WAIT_OBJECT_0) return console_key_ended;
    int c = take_record();
    if (c == console_no_key) continue;
    return c;
  }
}

int console_key_waiting() {
  if (console_keys_queued()) return 1;
  if (!usable_console()) return 0;
  enter_raw();
  return peek_key();
}

int console_error_is_terminal() { return sys_call.file_type(GetStdHandle(STD_ERROR_HANDLE)) == FILE_TYPE_CHAR ? 1 : 0; }

void console_pause(int ms) { Sleep(static_cast<DWORD>(ms)); }

int console_input_pending() {
  return sys_call.wait_for(GetStdHandle(STD_INPUT_HANDLE), 0) == WAIT_OBJECT_0 ? 1 : 0;
}

int console_key_waiting_rationed() {
  if (console_keys_queued()) return 1;
  if (!usable_console()) return 0;
  static ULONGLONG next_look = 0;
  ULONGLONG now = GetTickCount64();
  if (mode_saved && now < next_look) return 0;
  next_look = now + 10;
  return console_key_waiting();
}

void console_restore() {
  if (!mode_saved) return;
  sys_call.set_console_mode(in_handle, saved_mode);
  mode_saved = 0;
}

void console_set_input(int fd) {
  console_restore();
  in_handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  checked = 0;
  input_ended = 0;
  console_drop_keys();
}

namespace {
HANDLE out_handle = INVALID_HANDLE_VALUE;
int out_is_console = -1;
}  // namespace

int console_output_is_terminal() {
  if (out_is_console < 0) {
    if (out_handle == INVALID_HANDLE_VALUE) out_handle = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode;
    out_is_console = out_handle && out_handle != INVALID_HANDLE_VALUE && sys_call.get_console_mode(out_handle, &mode) ? 1 : 0;
  }
  return out_is_console;
}

void console_set_output(int fd) {
  out_handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  out_is_console = -1;
}

// Questions stay with the rest of the output here.
FILE* console_terminal_output() { return console_output_is_terminal() ? stdout : nullptr; }

void console_echo_off() {
  if (mode_saved || !usable_console()) return;
  enter_raw();
}

// A console window changes its size without a signal, and nothing here
// stops as a job.
void console_catch_screen_signals() {}
void console_release_screen_signals() {}
int console_screen_signals(int) { return 0; }
int console_can_stop_job() { return 0; }
void console_stop_job() {}

int console_window_size(int* cols, int* rows) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (out_handle == INVALID_HANDLE_VALUE) out_handle = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!sys_call.screen_buffer_info(out_handle, &info)) return 1;
  *cols = info.srWindow.Right - info.srWindow.Left + 1;
  *rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  return 0;
}
