// Checks that the notice program clears the console even when its standard
// output goes to a file: fills a console of its own with text, starts the
// program with output redirected, then reads the console back.
// Usage: console_check PROGRAM OUTFILE. Exit 0 pass, 1 fail, 77 no console.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  FreeConsole();
  if (!AllocConsole()) return 77;
  HANDLE con = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (con == INVALID_HANDLE_VALUE) return 77;
  const wchar_t junk[] = L"left over from before";
  DWORD done = 0;
  for (int i = 0; i < 5; ++i) {
    WriteConsoleW(con, junk, static_cast<DWORD>(wcslen(junk)), &done, nullptr);
    WriteConsoleW(con, L"\r\n", 2, &done, nullptr);
  }
  wchar_t back[64] = {};
  COORD home = {0, 0};
  if (!ReadConsoleOutputCharacterW(con, back, static_cast<DWORD>(wcslen(junk)), home, &done) ||
      std::wstring(back, done) != junk)
    return 77;  // this console cannot be read back

  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE file = CreateFileW(argv[2], GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 2;
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = file;
  si.hStdError = file;
  PROCESS_INFORMATION pi = {};
  std::wstring line = L"\"" + std::wstring(argv[1]) + L"\"";
  if (!CreateProcessW(argv[1], &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return 2;
  WaitForSingleObject(pi.hProcess, 30000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  CloseHandle(file);

  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(con, &info)) return 1;
  int bad = 0;
  for (SHORT y = 0; y < info.dwSize.Y && y < 50; ++y) {
    wchar_t row[512];
    COORD at = {0, y};
    DWORD n = info.dwSize.X < 512 ? static_cast<DWORD>(info.dwSize.X) : 512;
    if (!ReadConsoleOutputCharacterW(con, row, n, at, &done)) return 1;
    for (DWORD x = 0; x < done; ++x)
      if (row[x] != L' ') ++bad;
  }
  bool home_again = info.dwCursorPosition.X == 0 && info.dwCursorPosition.Y == 0;
  std::fprintf(stderr, "%d cells not blank, cursor %s\n", bad, home_again ? "at home" : "elsewhere");
  return bad == 0 && home_again ? 0 : 1;
}
