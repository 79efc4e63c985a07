#include "windows/command_line.h"

#include <windows.h>

#include <cstdio>

#include "base/text.h"
#include "engine/run/environment.h"
#include "engine/run/run_state.h"
#include "engine/scan/archive.h"
#include "engine/scan/exclusion.h"
#include "platform/os.h"
#include "windows/text.h"

int search_path_check(const char* path) {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return 1;
  mywstring saved(n, L'\0');
  n = GetCurrentDirectoryW(n, &saved[0]);
  if (n == 0 || n >= saved.size()) return 1;
  saved.resize(n);

  mywstring dir = to_wide(path);
  if (!dir.empty()) CharLowerBuffW(&dir[0], static_cast<DWORD>(dir.size()));
  if (dir.empty() || dir.back() != L'\\') dir += L'\\';
  // "c:\games\" is entered as "c:\games"; a root keeps its backslash.
  size_t colon = (dir.size() >= 2 && dir[1] == L':') ? 2 : 0;
  if (dir.size() - colon > 1) dir.pop_back();
  int ok = SetCurrentDirectoryW(dir.c_str()) ? 1 : 0;
  SetCurrentDirectoryW(saved.c_str());
  return ok;
}

mystring full_search_path(const char* path) {
  // An empty path is the root of the current drive, as with no path at all.
  if (!*path) return os_current_root();
  mywstring wide = to_wide(path);
  mywstring full = full_path(wide);
  return full == wide ? mystring(path) : to_utf8(full);
}

void parse_window_command_line(const myvector<mystring>& args) {
  program_dir = os_program_dir(nullptr);
  // Before any switch opens a report file: a bad setting loses nothing.
  read_environment();
  int path_given = 0;
  for (size_t i = 1; i < args.size(); ++i) {
    const mystring& arg = args[i];
    if (arg.empty() || (arg[0] != '/' && arg[0] != '-')) {
      if (!search_path_check(arg.c_str()))
        fe_fatal(mysprintf(" Cannot find search path  %s\n", arg.c_str()).c_str(), nullptr);
      // Fixed once: the current directory may change later (a dialog), and
      // the search must stay where it began.
      run_options.search_path = full_search_path(arg.c_str());
      path_given = 1;
      continue;
    }
    char letter = arg.size() > 1 ? arg[1] : '\0';
    letter = static_cast<char>(ascii_upper(letter));
    const char* value = arg.c_str() + (arg.size() > 1 ? 2 : 1);
    switch (letter) {
      case 'A': run_options.all_files = 1; break;
      case 'C': run_options.mode = mode_clean; break;
      case 'L': run_options.mode = mode_log; break;
      case 'S': run_options.mode = mode_search; break;
      case 'O': run_options.log_only_if_found = 1; break;
      case 'W': run_options.wipe = 1; break;
      case 'Y': run_options.auto_yes = 1; break;
      case 'Z': run_options.check_archives = 1; break;
      case 'M': {
        // A second /M keeps the first file open as the other programs do;
        // the later one is the one used.
        FILE* f = os_open_report(value);
        if (!f) fe_fatal("Cannot open MIF file", nullptr);
        run_options.mif_name = value;
        run_options.mif_file = f;
        break;
      }
      case 'X':
        load_exclusion_list(value);
        break;
      default:
        fe_fatal(mysprintf(" Unknown switch  %s\n", arg.c_str()).c_str(), nullptr);
    }
  }
  if (run_options.check_archives && !setup_archive_check()) run_options.check_archives = 0;
  if (!path_given) run_options.search_path = os_current_root();
}
