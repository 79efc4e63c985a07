#include "windows/help.h"

#include "engine/database/datafile.h"
#include "windows/app.h"
#include "windows/dialog_ids.h"
#include "windows/resource_ids.h"

const wchar_t* const about_version_label = L"Purgatex for Windows, version 1.0";

mywstring dir_path_of(const mywstring& module_name, const wchar_t* name) {
  size_t cut = module_name.find_last_of(L"\\:");
  mywstring path = cut == mywstring::npos ? mywstring() : module_name.substr(0, cut + 1);
  path += name;
  return path;
}

mywstring module_dir_path(const wchar_t* name) {
  // Module names can be longer than MAX_PATH: grow until the name fits.
  mywstring module(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, &module[0], static_cast<DWORD>(module.size()));
    if (n == 0) {
      module.clear();
      break;
    }
    if (n < module.size()) {
      module.resize(n);
      break;
    }
    module.resize(module.size() * 2);
  }
  return dir_path_of(module, name);
}

mywstring games_list_path() {
  // The help engine runs in a process of its own, with a current directory
  // of its own: a relative name is made whole here.
  return full_path(to_wide(database_dir().c_str()) + L"gamelist.hlp");
}

namespace {

int fits_ansi_code_page(const mywstring& text) {
  if (text.empty() || GetACP() == CP_UTF8) return 1;
  BOOL lost = FALSE;
  int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, &lost);
  return n > 0 && !lost;
}

}  // namespace

mywstring winhelp_file_name(const mywstring& path) {
  if (fits_ansi_code_page(path)) return path;
  DWORD n = GetShortPathNameW(path.c_str(), nullptr, 0);
  if (n == 0) return path;
  mywstring short_name(n, L'\0');
  DWORD got = GetShortPathNameW(path.c_str(), &short_name[0], n);
  if (got == 0 || got >= n) return path;
  short_name.resize(got);
  return fits_ansi_code_page(short_name) ? short_name : path;
}

namespace {

// The program's help is built once, at the first use (the module's name
// does not change); the games list follows the database.
mywstring help_file(int games) {
  static const mywstring program_help = module_dir_path(L"purgatex.hlp");
  return winhelp_file_name(games ? games_list_path() : program_help);
}

INT_PTR CALLBACK about_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      SetDlgItemTextW(dialog, IDC_ABOUT_VERSION, about_version_label);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wparam) == IDOK) {
        EndDialog(dialog, 1);
        return TRUE;
      }
      if (LOWORD(wparam) == IDC_ABOUT_README) {
        read_me();
        return TRUE;
      }
      // Escape and Close from the system menu arrive as Cancel: left alone.
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

void help_command(HWND window, int id) {
  // The help engine reports a missing file itself; its result is not ours.
  switch (id) {
    case IDM_CONTENTS:
      WinHelpW(window, help_file(0).c_str(), HELP_INDEX, 0);
      break;
    case IDM_SUPPORT:
      WinHelpW(window, help_file(0).c_str(), HELP_CONTEXT, support_context);
      break;
    case IDM_GAMES_LIST:
      WinHelpW(window, help_file(1).c_str(), HELP_INDEX, 0);
      break;
    default:
      break;
  }
}

void about_box(HWND window) { DialogBoxW(app.instance, L"ABOUT", window, about_proc); }

void read_me() {
  // The path is quoted, so that a directory with blanks still names the
  // file; whether it exists is Notepad's to tell.
  mywstring line = L"notepad \"" + module_dir_path(L"readme.txt") + L"\"";
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION pi = {};
  if (CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
}
