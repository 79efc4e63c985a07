// The console half on Windows: key records decoded into PC key codes,
// input that is not a console, keys read from a console of the test's own,
// and the control handler's requests.
#include "platform/console.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <vector>

#include "platform/test_util.h"
#include "platform/win32/console_win32_internal.h"

using namespace test_util;

namespace {

KEY_EVENT_RECORD key_record(WORD vk, wchar_t ch, BOOL down = TRUE, DWORD state = 0) {
  KEY_EVENT_RECORD k = {};
  k.bKeyDown = down;
  k.wRepeatCount = 1;
  k.wVirtualKeyCode = vk;
  k.uChar.UnicodeChar = ch;
  k.dwControlKeyState = state;
  return k;
}

TEST(win32_console_keys, records_decode_into_pc_key_codes) {
  struct record_case {
    const char* what;
    KEY_EVENT_RECORD rec;
    int key;
    int scan;
  };
  const record_case cases[] = {
      {"letter", key_record('A', L'a'), 'a', 0},
      {"shifted letter", key_record('A', L'A', TRUE, SHIFT_PRESSED), 'A', 0},
      {"digit", key_record('7', L'7'), '7', 0},
      {"Enter", key_record(VK_RETURN, L'\r'), 13, 0},
      {"Escape", key_record(VK_ESCAPE, 27), 27, 0},
      {"Backspace", key_record(VK_BACK, 8), 8, 0},
      {"Up", key_record(VK_UP, 0, TRUE, ENHANCED_KEY), 0, 72},
      {"Down", key_record(VK_DOWN, 0, TRUE, ENHANCED_KEY), 0, 80},
      {"Left", key_record(VK_LEFT, 0, TRUE, ENHANCED_KEY), 0, 75},
      {"Right", key_record(VK_RIGHT, 0, TRUE, ENHANCED_KEY), 0, 77},
      {"Home", key_record(VK_HOME, 0, TRUE, ENHANCED_KEY), 0, 71},
      {"End", key_record(VK_END, 0, TRUE, ENHANCED_KEY), 0, 79},
      {"PgUp", key_record(VK_PRIOR, 0, TRUE, ENHANCED_KEY), 0, 73},
      {"PgDn", key_record(VK_NEXT, 0, TRUE, ENHANCED_KEY), 0, 81},
      {"Ins", key_record(VK_INSERT, 0, TRUE, ENHANCED_KEY), 0, 82},
      {"Del", key_record(VK_DELETE, 0, TRUE, ENHANCED_KEY), 0, 83},
      // The number pad's Home with Num Lock off gives the same code.
      {"pad Home", key_record(VK_HOME, 0), 0, 71},
      {"F1", key_record(VK_F1, 0), 0, 59},
      {"F10", key_record(VK_F10, 0), 0, 68},
      {"F11 gives nothing", key_record(VK_F11, 0), console_no_key, 0},
      {"Shift alone", key_record(VK_SHIFT, 0, TRUE, SHIFT_PRESSED), console_no_key, 0},
      {"Ctrl alone", key_record(VK_CONTROL, 0, TRUE, LEFT_CTRL_PRESSED), console_no_key, 0},
      {"a key released", key_record('A', L'a', FALSE), console_no_key, 0},
      {"an arrow released", key_record(VK_UP, 0, FALSE, ENHANCED_KEY), console_no_key, 0},
      {"beyond ASCII", key_record(0, L'\u00e9'), console_no_key, 0},
  };
  for (const record_case& c : cases) {
    int scan = -1;
    int key = console_record_key(c.rec, &scan);
    EXPECT_EQ(key, c.key) << c.what;
    if (key == 0) {
      EXPECT_EQ(scan, c.scan) << c.what;
    }
  }
  // The full screen takes the cursor keys from the same table.
  EXPECT_EQ(console_extended_scan(key_record(VK_NEXT, 0)), 81);
  EXPECT_EQ(console_extended_scan(key_record('A', L'a')), 0);
}

TEST(win32_console_keys, input_that_is_no_console_has_ended) {
  scratch tmp;
  std::string name = tmp / "keys.txt";
  ASSERT_TRUE(write_file(name, "yyy\n"));
  int fd = _open(name.c_str(), _O_RDONLY | _O_BINARY);
  ASSERT_GE(fd, 0);
  console_set_input(fd);
  // A file of answers is never read as keys: every question gets 'n'.
  EXPECT_EQ(console_key_waiting(), 0);
  EXPECT_EQ(console_read_key(), console_key_ended);
  console_push_key('q');
  EXPECT_EQ(console_key_waiting(), 1);
  EXPECT_EQ(console_read_key(), 'q');
  EXPECT_EQ(console_read_key(), console_key_ended);
  console_set_input(-1);
  _close(fd);
  // Closed input too.
  EXPECT_EQ(console_read_key(), console_key_ended);
}

// A console of the test's own, its input handed to the console half.
class win32_console : public ::testing::Test {
 protected:
  void SetUp() override {
    FreeConsole();
    if (!AllocConsole()) GTEST_SKIP() << "no console can be made here (error " << GetLastError() << ")";
    in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(in, INVALID_HANDLE_VALUE);
    FlushConsoleInputBuffer(in);
    fd = _open_osfhandle(reinterpret_cast<intptr_t>(in), _O_RDONLY);
    ASSERT_GE(fd, 0);
    console_set_input(fd);
  }
  void TearDown() override {
    console_set_input(-1);
    console_take_break();
    console_clear_stop_signal();
    if (fd >= 0) _close(fd);
    FreeConsole();
  }
  void put(const std::vector<INPUT_RECORD>& recs) {
    DWORD done = 0;
    ASSERT_TRUE(WriteConsoleInputW(in, recs.data(), static_cast<DWORD>(recs.size()), &done));
    ASSERT_EQ(done, recs.size());
  }
  static INPUT_RECORD key(const KEY_EVENT_RECORD& k) {
    INPUT_RECORD r = {};
    r.EventType = KEY_EVENT;
    r.Event.KeyEvent = k;
    return r;
  }
  HANDLE in = INVALID_HANDLE_VALUE;
  int fd = -1;
};

TEST_F(win32_console, keys_are_read_and_other_records_passed_over) {
  INPUT_RECORD focus = {};
  focus.EventType = FOCUS_EVENT;
  focus.Event.FocusEvent.bSetFocus = TRUE;
  INPUT_RECORD mouse = {};
  mouse.EventType = MOUSE_EVENT;
  EXPECT_EQ(console_key_waiting(), 0);
  put({focus, mouse, key(key_record(VK_SHIFT, 0, TRUE, SHIFT_PRESSED)), key(key_record('A', L'a', FALSE))});
  // Nothing of these is a key: the wait test says so and drops them.
  EXPECT_EQ(console_key_waiting(), 0);
  put({key(key_record('A', L'a')), key(key_record('A', L'a', FALSE)), mouse,
       key(key_record(VK_UP, 0, TRUE, ENHANCED_KEY)), key(key_record(0, L'\u00e9')),
       key(key_record(VK_ESCAPE, 27)), key(key_record(VK_F10, 0))});
  EXPECT_EQ(console_key_waiting(), 1);
  std::vector<int> keys;
  for (int i = 0; i < 6; ++i) keys.push_back(console_read_key());
  EXPECT_EQ(keys, (std::vector<int>{'a', 0, 72, 27, 0, 68}));
  EXPECT_EQ(console_key_waiting(), 0);
  // A key pushed back comes before the console's.
  put({key(key_record('N', L'n'))});
  console_push_key('y');
  EXPECT_EQ(console_read_key(), 'y');
  EXPECT_EQ(console_read_key(), 'n');
}

TEST_F(win32_console, ctrl_c_and_ctrl_break_are_recorded_for_the_next_question) {
  for (DWORD event : {static_cast<DWORD>(CTRL_C_EVENT), static_cast<DWORD>(CTRL_BREAK_EVENT)}) {
    EXPECT_EQ(console_on_control(event), TRUE) << event;  // handled: the process goes on
    EXPECT_EQ(console_break_pending(), 1) << event;
    // A key wait answers at once.
    EXPECT_EQ(console_read_key(), console_key_break) << event;
    EXPECT_EQ(console_take_break(), 1) << event;
    EXPECT_EQ(console_break_pending(), 0) << event;
    EXPECT_EQ(console_stop_signalled(), 0) << event;
  }
}

// Started in a process group of its own, a program has Ctrl-C turned off;
// catching the break turns it on again, so the key comes to the handler.
TEST_F(win32_console, ctrl_c_reaches_the_handler_even_when_it_was_turned_off) {
  ASSERT_TRUE(SetConsoleCtrlHandler(nullptr, TRUE));
  console_catch_break();
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  for (int i = 0; i < 250 && !console_break_pending(); ++i) Sleep(20);
  EXPECT_EQ(console_take_break(), 1);
}

struct control_call {
  DWORD event;
  BOOL result = TRUE;
};

// The request comes while the main thread waits for a key.
DWORD WINAPI call_handler_soon(void* arg) {
  control_call* c = static_cast<control_call*>(arg);
  Sleep(100);
  c->result = console_on_control(c->event);
  return 0;
}

// Closing the window, logging off or shutting down: the handler records a
// stop, which wakes a key wait at once, and holds the process while the
// main thread stops; the system ends the process when the handler returns.
TEST_F(win32_console, closing_the_console_stops_the_program_while_the_handler_holds_it) {
  console_catch_stop_signals();
  DWORD grace = console_close_grace_ms;
  console_close_grace_ms = 1500;
  for (DWORD event : {static_cast<DWORD>(CTRL_CLOSE_EVENT), static_cast<DWORD>(CTRL_LOGOFF_EVENT),
                      static_cast<DWORD>(CTRL_SHUTDOWN_EVENT)}) {
    control_call call;
    call.event = event;
    HANDLE thread = CreateThread(nullptr, 0, call_handler_soon, &call, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(console_read_key(), console_key_break) << event;
    EXPECT_EQ(console_stop_signalled(), 1) << event;
    // Still held: the clean-up has its time.
    EXPECT_EQ(WaitForSingleObject(thread, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << event;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_EQ(call.result, FALSE) << event;
    EXPECT_EQ(console_break_pending(), 0) << event;
    console_clear_stop_signal();
  }
  console_close_grace_ms = grace;
}

}  // namespace

namespace {

std::vector<int> screen_keys_got;
void screen_key_got(int key) { screen_keys_got.push_back(key); }

// The standard handles pointed at the test's console while the full screen
// runs on it, as they are for a program started in a console window.
struct std_handles_on_console {
  HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  HANDLE old_out = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE old_in = GetStdHandle(STD_INPUT_HANDLE);
  std_handles_on_console(HANDLE in) {
    SetStdHandle(STD_OUTPUT_HANDLE, out);
    SetStdHandle(STD_INPUT_HANDLE, in);
  }
  ~std_handles_on_console() {
    SetStdHandle(STD_OUTPUT_HANDLE, old_out);
    SetStdHandle(STD_INPUT_HANDLE, old_in);
    CloseHandle(out);
  }
};

// The first n cells of the window's top row.
std::vector<CHAR_INFO> top_row(HANDLE out, int n) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  GetConsoleScreenBufferInfo(out, &info);
  std::vector<CHAR_INFO> cells(n);
  SMALL_RECT area = {info.srWindow.Left, info.srWindow.Top, static_cast<SHORT>(info.srWindow.Left + n - 1),
                     info.srWindow.Top};
  ReadConsoleOutputW(out, cells.data(), COORD{static_cast<SHORT>(n), 1}, COORD{0, 0}, &area);
  return cells;
}

}  // namespace

TEST_F(win32_console, the_full_screen_draws_reads_keys_and_puts_the_window_back) {
  std_handles_on_console handles(in);
  ASSERT_NE(handles.out, INVALID_HANDLE_VALUE);
  CONSOLE_SCREEN_BUFFER_INFO info;
  ASSERT_TRUE(GetConsoleScreenBufferInfo(handles.out, &info));
  int w = info.srWindow.Right - info.srWindow.Left + 1, h = info.srWindow.Bottom - info.srWindow.Top + 1;
  DWORD written = 0;
  ASSERT_TRUE(WriteConsoleOutputCharacterW(handles.out, L"ab", 2, COORD{info.srWindow.Left, info.srWindow.Top},
                                           &written));
  DWORD mode_before = 0;
  GetConsoleMode(in, &mode_before);

  // A screen larger than the window is refused with the window's size.
  int cols = 0, rows = 0;
  EXPECT_EQ(console_screen_small, console_screen_open(w + 1, h, &cols, &rows));
  EXPECT_EQ(w, cols);
  EXPECT_EQ(h, rows);

  ASSERT_EQ(console_screen_ok, console_screen_open(2, 1, &cols, &rows));
  DWORD mode = 0;
  GetConsoleMode(in, &mode);
  EXPECT_EQ(0u, mode & (ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT));
  console_cell cells[2] = {{L'\u2588', 0x1E}, {'Y', 0x07}};
  console_screen_draw(cells, 2, 1, 1, 2, 1);
  std::vector<CHAR_INFO> shown = top_row(handles.out, 2);
  EXPECT_EQ(L'\u2588', shown[0].Char.UnicodeChar);
  EXPECT_EQ(0x1E, shown[0].Attributes & 0xFF);
  EXPECT_EQ(L'Y', shown[1].Char.UnicodeChar);
  CONSOLE_SCREEN_BUFFER_INFO now;
  GetConsoleScreenBufferInfo(handles.out, &now);
  EXPECT_EQ(info.srWindow.Left + 1, now.dwCursorPosition.X);

  // Keys as the PC codes; a repeated key as often as it repeats; Ctrl-C
  // as the break request.
  KEY_EVENT_RECORD twice = key_record('Z', L'z');
  twice.wRepeatCount = 2;
  put({key(key_record(VK_UP, 0, TRUE, ENHANCED_KEY)), key(key_record(VK_RETURN, L'\r')), key(twice),
       key(key_record(0, L'\u00e9')), key(key_record('C', 3, TRUE, LEFT_CTRL_PRESSED)),
       key(key_record('A', L'a', FALSE))});
  screen_keys_got.clear();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(0, console_screen_keys(0, screen_key_got));
  EXPECT_EQ(screen_keys_got, (std::vector<int>{0, 72, 13, 'z', 'z', console_key_unicode + 0xE9}));
  EXPECT_EQ(1, console_take_break());
  // Nothing waiting: no key, and the input has not ended.
  EXPECT_EQ(0, console_screen_keys(0, screen_key_got));
  EXPECT_EQ(6u, screen_keys_got.size());

  console_screen_close();
  shown = top_row(handles.out, 2);
  EXPECT_EQ(L'a', shown[0].Char.UnicodeChar);
  EXPECT_EQ(L'b', shown[1].Char.UnicodeChar);
  GetConsoleMode(in, &mode);
  EXPECT_EQ(mode_before, mode);
}
