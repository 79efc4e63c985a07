#include "windows/save_log.h"

#include <commdlg.h>

#include <cstdio>

#include "engine/run/run_state.h"
#include "platform/os.h"
#include "windows/app.h"
#include "windows/path_dialog.h"
#include "windows/text.h"
#include "windows/whole_log.h"

int write_log_lines(const wchar_t* name, const myvector<mystring>& lines) {
  // Opened as every report is: a link there is followed only when this user
  // or the Administrators group made it. Text mode: every newline reaches
  // the file as CR LF.
  FILE* f = os_open_report(to_utf8(name, wcslen(name)).c_str());
  if (!f) return 0;
  int ok = 1;
  for (const mystring& line : lines) {
    if (fputs(line.c_str(), f) < 0 || fputc('\n', f) == EOF) {
      ok = 0;
      break;
    }
  }
  if (fclose(f) != 0) ok = 0;
  return ok;
}

int save_log_file(HWND owner) {
  // The filter is pairs of texts, the list ending with an empty text.
  static const wchar_t filter[] = L"Log Files (*.LOG)\0*.log\0All Files (*.*)\0*.*\0";
  wchar_t name[256] = L"purgatex.log";
  OPENFILENAMEW ofn = {};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = filter;
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = name;
  ofn.nMaxFile = 256;
  // The dialog leaves the current directory where it was, so that nothing
  // taken from it later (a relative name) is taken from where the user
  // went to save.
  ofn.Flags = OFN_OVERWRITEPROMPT | OFN_NOCHANGEDIR;
  int chosen;
  {
    current_dir_kept kept;
    chosen = GetSaveFileNameW(&ofn) && name[0];
  }
  if (!chosen) return 0;

  // A file that was created but could not be written in full is a failure
  // too: the log stays unsaved.
  if (!write_log_lines(name, whole_log())) {
    fe_error("Cannot save Log File");
    return 0;
  }
  app.log_unsaved = 0;
  return 1;
}
