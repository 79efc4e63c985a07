// Drives a console program the way a person at the console would, for the
// tests of purgatex.exe: makes a console of its own of the given size,
// starts the program in it, and then takes commands, one a line, from its
// standard input (a pipe from the test), answering each on its standard
// output, the answer ended by a line ".":
//
//   screen          the window's rows as text (UTF-8, trailing blanks cut)
//   attrs           the window's rows as hex attribute pairs
//   cursor          "shown X Y" or "hidden X Y" (0-based, in the window)
//   inmode          the input mode of the console, in hex
//   size            "COLS ROWS" of the window
//   keys NAME...    key presses: Escape Enter BSpace Tab Space Up Down Left
//                   Right Home End PgUp PgDn Ins Del F1..F10 C-c, or a
//                   single character
//   text STRING     the characters of STRING typed one by one
//   ctrl c|break    a Ctrl-C or Ctrl-Break event to the console's processes
//                   ("failed ERROR" when the console cannot send it)
//   close           closes the console window as its close box does
//   wait SECONDS    "exit CODE" once the program ended, else "running"
//
// usage: console_driver COLS ROWS PROGRAM [ARGUMENTS...]
// The first answer, "started MODE", gives the console's input mode before
// the program. Before the program starts, the console holds a few lines of its own
// ("console line N") with the cursor below them, so that a test can see
// what the program put back. Exit code 0, or 2 on a bad start, 77 when no
// console can be made here.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win32/utf16.h"

namespace {

HANDLE ctl_in, ctl_out;
HANDLE con_in, con_out;
PROCESS_INFORMATION child = {};

void say(const std::string& s) {
  DWORD done;
  WriteFile(ctl_out, s.data(), static_cast<DWORD>(s.size()), &done, nullptr);
}
void end_answer() { say(".\n"); }

// One line of the test's commands; false at the end of its input.
bool read_line(std::string& line) {
  line.clear();
  char c;
  DWORD n;
  for (;;) {
    if (!ReadFile(ctl_in, &c, 1, &n, nullptr) || n == 0) return !line.empty();
    if (c == '\n') return true;
    if (c != '\r') line += c;
  }
}

// The window of the console: where the program draws and what a person sees.
SMALL_RECT window() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  GetConsoleScreenBufferInfo(out, &info);
  CloseHandle(out);
  return info.srWindow;
}

std::vector<CHAR_INFO> read_window(SMALL_RECT& area) {
  area = window();
  int w = area.Right - area.Left + 1, h = area.Bottom - area.Top + 1;
  std::vector<CHAR_INFO> cells(static_cast<size_t>(w) * h);
  // The active buffer, which the program may have changed.
  HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  SMALL_RECT r = area;
  ReadConsoleOutputW(out, cells.data(), COORD{static_cast<SHORT>(w), static_cast<SHORT>(h)}, COORD{0, 0}, &r);
  CloseHandle(out);
  return cells;
}

void show_screen(bool attributes) {
  SMALL_RECT area;
  std::vector<CHAR_INFO> cells = read_window(area);
  int w = area.Right - area.Left + 1, h = area.Bottom - area.Top + 1;
  for (int y = 0; y < h; ++y) {
    std::string row;
    if (attributes) {
      char hex[3];
      for (int x = 0; x < w; ++x) {
        snprintf(hex, sizeof hex, "%02X", cells[y * w + x].Attributes & 0xFF);
        row += hex;
      }
    } else {
      std::wstring text;
      for (int x = 0; x < w; ++x) text += cells[y * w + x].Char.UnicodeChar;
      while (!text.empty() && text.back() == L' ') text.pop_back();
      row = utf16_to_utf8<std::string>(text.data(), text.size());
    }
    say(row + "\n");
  }
}

void show_cursor() {
  HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  CONSOLE_CURSOR_INFO ci = {};
  CONSOLE_SCREEN_BUFFER_INFO info = {};
  GetConsoleCursorInfo(out, &ci);
  GetConsoleScreenBufferInfo(out, &info);
  CloseHandle(out);
  char line[64];
  snprintf(line, sizeof line, "%s %d %d\n", ci.bVisible ? "shown" : "hidden",
           info.dwCursorPosition.X - info.srWindow.Left, info.dwCursorPosition.Y - info.srWindow.Top);
  say(line);
}

struct named_key {
  const char* name;
  WORD vk;
  WORD scan;
  wchar_t ch;
  DWORD state;
};
const named_key named_keys[] = {
    {"Escape", VK_ESCAPE, 0x01, 27, 0},       {"Enter", VK_RETURN, 0x1C, L'\r', 0},
    {"BSpace", VK_BACK, 0x0E, 8, 0},          {"Tab", VK_TAB, 0x0F, L'\t', 0},
    {"Space", VK_SPACE, 0x39, L' ', 0},       {"Up", VK_UP, 0x48, 0, ENHANCED_KEY},
    {"Down", VK_DOWN, 0x50, 0, ENHANCED_KEY}, {"Left", VK_LEFT, 0x4B, 0, ENHANCED_KEY},
    {"Right", VK_RIGHT, 0x4D, 0, ENHANCED_KEY}, {"Home", VK_HOME, 0x47, 0, ENHANCED_KEY},
    {"End", VK_END, 0x4F, 0, ENHANCED_KEY},   {"PgUp", VK_PRIOR, 0x49, 0, ENHANCED_KEY},
    {"PgDn", VK_NEXT, 0x51, 0, ENHANCED_KEY}, {"Ins", VK_INSERT, 0x52, 0, ENHANCED_KEY},
    {"Del", VK_DELETE, 0x53, 0, ENHANCED_KEY}, {"C-c", 'C', 0x2E, 3, LEFT_CTRL_PRESSED},
};

void press(WORD vk, WORD scan, wchar_t ch, DWORD state) {
  INPUT_RECORD recs[2] = {};
  for (int i = 0; i < 2; ++i) {
    recs[i].EventType = KEY_EVENT;
    KEY_EVENT_RECORD& k = recs[i].Event.KeyEvent;
    k.bKeyDown = i == 0;
    k.wRepeatCount = 1;
    k.wVirtualKeyCode = vk;
    k.wVirtualScanCode = scan;
    k.uChar.UnicodeChar = ch;
    k.dwControlKeyState = state;
  }
  DWORD done;
  WriteConsoleInputW(con_in, recs, 2, &done);
}

void press_char(wchar_t ch) {
  SHORT vk = VkKeyScanW(ch);
  WORD code = vk == -1 ? 0 : static_cast<WORD>(vk & 0xFF);
  DWORD state = vk != -1 && (vk & 0x100) ? SHIFT_PRESSED : 0;
  press(code, static_cast<WORD>(MapVirtualKeyW(code, MAPVK_VK_TO_VSC)), ch, state);
}

bool press_named(const std::string& name) {
  for (const named_key& k : named_keys)
    if (name == k.name) {
      press(k.vk, k.scan, k.ch, k.state);
      return true;
    }
  if (name.size() >= 2 && name[0] == 'F') {
    int n = atoi(name.c_str() + 1);
    if (n >= 1 && n <= 10) {
      press(static_cast<WORD>(VK_F1 + n - 1), static_cast<WORD>(0x3B + n - 1), 0, 0);
      return true;
    }
  }
  std::wstring w = utf8_to_utf16<std::wstring>(name.data(), name.size());
  if (w.size() != 1) return false;
  press_char(w[0]);
  return true;
}

// The events are the console's, sent to every process on it: the driver
// lets them pass by.
BOOL WINAPI pass_by(DWORD) { return TRUE; }

std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring q = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    q.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    q += c;
  }
  q.append(slashes * 2, L'\\');
  return q + L"\"";
}

int command_loop() {
  std::string line;
  while (read_line(line)) {
    size_t sp = line.find(' ');
    std::string cmd = line.substr(0, sp), rest = sp == std::string::npos ? "" : line.substr(sp + 1);
    if (cmd == "screen" || cmd == "attrs") {
      show_screen(cmd == "attrs");
    } else if (cmd == "cursor") {
      show_cursor();
    } else if (cmd == "inmode") {
      DWORD mode = 0;
      GetConsoleMode(con_in, &mode);
      char buf[32];
      snprintf(buf, sizeof buf, "%lx\n", static_cast<unsigned long>(mode));
      say(buf);
    } else if (cmd == "size") {
      SMALL_RECT a = window();
      char buf[32];
      snprintf(buf, sizeof buf, "%d %d\n", a.Right - a.Left + 1, a.Bottom - a.Top + 1);
      say(buf);
    } else if (cmd == "keys") {
      size_t at = 0;
      while (at < rest.size()) {
        size_t next = rest.find(' ', at);
        if (next == std::string::npos) next = rest.size();
        std::string name = rest.substr(at, next - at);
        if (!name.empty() && !press_named(name)) say("unknown key " + name + "\n");
        at = next + 1;
      }
    } else if (cmd == "text") {
      std::wstring w = utf8_to_utf16<std::wstring>(rest.data(), rest.size());
      for (wchar_t c : w) press_char(c);
    } else if (cmd == "ctrl") {
      // To every process of the console, as the keys send them.
      if (!GenerateConsoleCtrlEvent(rest == "break" ? CTRL_BREAK_EVENT : CTRL_C_EVENT, 0)) {
        char buf[64];
        snprintf(buf, sizeof buf, "failed %lu\n", GetLastError());
        say(buf);
      }
    } else if (cmd == "close") {
      HWND w = GetConsoleWindow();
      if (!w || !PostMessageW(w, WM_CLOSE, 0, 0)) say("failed\n");
    } else if (cmd == "wait") {
      DWORD ms = static_cast<DWORD>(atof(rest.c_str()) * 1000);
      DWORD code = 0;
      if (WaitForSingleObject(child.hProcess, ms) == WAIT_OBJECT_0 && GetExitCodeProcess(child.hProcess, &code)) {
        char buf[32];
        snprintf(buf, sizeof buf, "exit %lu\n", static_cast<unsigned long>(code));
        say(buf);
      } else {
        say("running\n");
      }
    } else {
      say("unknown command " + cmd + "\n");
    }
    end_answer();
  }
  // The test went away: the program does not outlive it.
  if (WaitForSingleObject(child.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(child.hProcess, 99);
  return 0;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc < 4) {
    fprintf(stderr, "usage: console_driver COLS ROWS PROGRAM [ARGUMENTS...]\n");
    return 2;
  }
  ctl_in = GetStdHandle(STD_INPUT_HANDLE);
  ctl_out = GetStdHandle(STD_OUTPUT_HANDLE);
  FreeConsole();
  if (!AllocConsole()) return 77;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  con_in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       OPEN_EXISTING, 0, nullptr);
  con_out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                        OPEN_EXISTING, 0, nullptr);
  if (con_in == INVALID_HANDLE_VALUE || con_out == INVALID_HANDLE_VALUE) return 77;
  SetConsoleCtrlHandler(pass_by, TRUE);

  SHORT cols = static_cast<SHORT>(_wtoi(argv[1])), rows = static_cast<SHORT>(_wtoi(argv[2]));
  // The window shrinks first, so that the buffer may then take its size.
  SMALL_RECT tiny = {0, 0, 0, 0};
  SetConsoleWindowInfo(con_out, TRUE, &tiny);
  SetConsoleScreenBufferSize(con_out, COORD{cols, rows});
  SMALL_RECT full = {0, 0, static_cast<SHORT>(cols - 1), static_cast<SHORT>(rows - 1)};
  SetConsoleWindowInfo(con_out, TRUE, &full);
  DWORD done;
  for (int i = 1; i <= 3; ++i) {
    char line[32];
    int n = snprintf(line, sizeof line, "console line %d\r\n", i);
    WriteConsoleA(con_out, line, static_cast<DWORD>(n), &done, nullptr);
  }

  DWORD mode_before = 0;
  GetConsoleMode(con_in, &mode_before);
  std::wstring command;
  for (int i = 3; i < argc; ++i) command += (i > 3 ? L" " : L"") + quoted(argv[i]);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = con_in;
  si.hStdOutput = con_out;
  si.hStdError = con_out;
  if (!CreateProcessW(argv[3], &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &child)) {
    fprintf(stderr, "cannot start the program: error %lu\n", GetLastError());
    return 2;
  }
  LocalFree(argv);
  char started[64];
  snprintf(started, sizeof started, "started %lx\n", static_cast<unsigned long>(mode_before));
  say(started);
  end_answer();
  return command_loop();
}
