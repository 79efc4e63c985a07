// Times one search of purgatew, for the Wine scan benchmark: starts
// purgatew.exe with the given command-line tail (a search path and a mode
// switch, so that the search starts with the window), waits until its
// activity line reads "   Search Complete !", prints the seconds from the
// start to then, and ends the program. Not a test.
//
//   purgatew_timer PURGATEW.EXE "TAIL"
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

struct search_for {
  DWORD pid;
  HWND found;
};

BOOL CALLBACK main_of(HWND w, LPARAM param) {
  search_for* s = reinterpret_cast<search_for*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  wchar_t cls[64] = {};
  GetClassNameW(w, cls, 64);
  if (pid == s->pid && wcscmp(cls, L"PurgateW") == 0) {
    s->found = w;
    return FALSE;
  }
  return TRUE;
}

// The one line of the activity line, or "" while it cannot be read. The
// line changes with every file while the search runs, and LB_GETTEXT takes
// no buffer size: the buffer holds far more than the line ever does (a
// path there is cut to 60 characters).
std::wstring activity(HWND main) {
  HWND list = GetDlgItem(main, 1011);
  DWORD_PTR count = 0, length = 0, got = 0;
  if (!list || !SendMessageTimeoutW(list, LB_GETCOUNT, 0, 0, SMTO_NORMAL, 5000, &count) || count != 1) return L"";
  if (!SendMessageTimeoutW(list, LB_GETTEXTLEN, 0, 0, SMTO_NORMAL, 5000, &length) || length > 100) return L"";
  static wchar_t line[8192];
  if (!SendMessageTimeoutW(list, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(line), SMTO_NORMAL, 5000, &got) ||
      got > 100)
    return L"";
  return std::wstring(line, got);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: purgatew_timer PURGATEW.EXE \"TAIL\"\n");
    return 2;
  }
  std::wstring line = L"\"" + std::wstring(argv[1]) + L"\" " + argv[2];
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  LARGE_INTEGER freq, start, end;
  QueryPerformanceFrequency(&freq);
  QueryPerformanceCounter(&start);
  if (!CreateProcessW(argv[1], &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    fprintf(stderr, "purgatew_timer: cannot start the program (%lu)\n", GetLastError());
    return 2;
  }
  search_for s = {pi.dwProcessId, nullptr};
  int result = 1;
  for (;;) {
    if (WaitForSingleObject(pi.hProcess, 20) == WAIT_OBJECT_0) {
      fprintf(stderr, "purgatew_timer: the program ended before its search did\n");
      break;
    }
    if (!s.found) EnumWindows(main_of, reinterpret_cast<LPARAM>(&s));
    if (s.found && activity(s.found) == L"   Search Complete !") {
      QueryPerformanceCounter(&end);
      printf("%.3f\n", static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(freq.QuadPart));
      result = 0;
      break;
    }
  }
  TerminateProcess(pi.hProcess, 0);
  WaitForSingleObject(pi.hProcess, 10000);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return result;
}
