#include "windows/path_dialog.h"

#include <commdlg.h>

#include "engine/run/run_state.h"
#include "windows/app.h"
#include "windows/dialog_ids.h"
#include "windows/paint.h"
#include "windows/text.h"

namespace {

int16_t done_pressed = 0;

}  // namespace

mywstring current_directory() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return mywstring();
  mywstring dir(n, L'\0');
  n = GetCurrentDirectoryW(n, &dir[0]);
  if (n == 0 || n >= dir.size()) return mywstring();
  dir.resize(n);
  return dir;
}

current_dir_kept::current_dir_kept() : saved(current_directory()) {}

current_dir_kept::~current_dir_kept() {
  if (!saved.empty()) SetCurrentDirectoryW(saved.c_str());
}

UINT_PTR CALLBACK file_open_hook(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  if (message != WM_COMMAND) return FALSE;
  switch (LOWORD(wparam)) {
    case IDC_OPEN_DONE:
      done_pressed = 1;
      SendMessageW(dialog, WM_COMMAND, IDOK, 0);
      return FALSE;
    case IDOK:
      if (!done_pressed) {
        // Enter in the directory list opens the selected directory. Not
        // every common dialog does that by itself (Wine's takes it for OK
        // with an empty name), so it is passed on as the list's
        // double-click, which every one of them opens.
        HWND dirs = GetDlgItem(dialog, IDC_OPEN_DIRS);
        if (dirs && GetFocus() == dirs) {
          SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDC_OPEN_DIRS, LBN_DBLCLK), reinterpret_cast<LPARAM>(dirs));
          return TRUE;
        }
        return FALSE;
      }
      // The dialog keeps the directory it shows as the current one.
      {
        mywstring dir = current_directory();
        if (!dir.empty()) app.path_buffer = dir;
      }
      SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
      done_pressed = 0;
      return TRUE;
    default:
      return FALSE;
  }
}

int search_path_dialog(HWND owner) {
  // The dialog moves the current directory as the user goes (the hook
  // reads the choice from it); it is put back afterwards.
  current_dir_kept kept;
  mywstring initial = app.path_buffer;
  wchar_t file_name[256] = L"";
  OPENFILENAMEW ofn = {};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.hInstance = app.instance;
  ofn.lpstrFile = file_name;
  ofn.nMaxFile = 256;
  ofn.lpstrInitialDir = initial.c_str();
  ofn.lpstrTitle = L"Select Search Path";
  ofn.Flags = OFN_ENABLEHOOK | OFN_ENABLETEMPLATE;
  ofn.lpfnHook = file_open_hook;
  ofn.lpTemplateName = L"FILEOPEN";
  done_pressed = 0;
  int result = GetOpenFileNameW(&ofn) ? 1 : 0;
  if (!result) CommDlgExtendedError();  // fetched and dropped: Cancel is no error to report
  done_pressed = 0;
  return result;
}

void search_path_command(HWND window) {
  InvalidateRect(window, &layout.path_box, TRUE);
  search_path_dialog(window);
  run_options.search_path = to_utf8(app.path_buffer);
  InvalidateRect(window, &layout.path_box, TRUE);
}
