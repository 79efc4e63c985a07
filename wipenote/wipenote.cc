// The notice left in place of a wiped game program. It rings the bell,
// clears the console, says that the program was removed, waits three
// seconds and ends. It takes no arguments and touches no file.
//
// Built without the C and C++ runtime: its own entry point and plain
// kernel calls keep it a few kilobytes, which is what every wipe copies.
#include <windows.h>

namespace {

const char bell[] = "\a";
const char line1[] = "This program was deleted by the Purgatex software \r\n";
const char line2[] = "It can not be undeleted \r\n";

void put(HANDLE out, const char* text, DWORD len) {
  DWORD done = 0;
  while (len > 0 && WriteFile(out, text, len, &done, nullptr) && done > 0) {
    text += done;
    len -= done;
  }
}

// The console itself, also when standard output goes to a file.
void clear_console() {
  HANDLE con = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (con == INVALID_HANDLE_VALUE) return;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(con, &info)) {
    COORD home = {0, 0};
    DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    DWORD done = 0;
    FillConsoleOutputCharacterW(con, L' ', cells, home, &done);
    FillConsoleOutputAttribute(con, info.wAttributes, cells, home, &done);
    SetConsoleCursorPosition(con, home);
  }
  CloseHandle(con);
}

}  // namespace

extern "C" void __stdcall wipenote_main() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  bool have_out = out != nullptr && out != INVALID_HANDLE_VALUE;
  if (have_out) put(out, bell, sizeof bell - 1);
  clear_console();
  if (have_out) {
    put(out, line1, sizeof line1 - 1);
    put(out, line2, sizeof line2 - 1);
  }
  Sleep(3000);
  ExitProcess(0);
}
