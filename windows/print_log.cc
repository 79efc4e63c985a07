#include "windows/print_log.h"

#include <commdlg.h>

#include "windows/app.h"
#include "windows/dialog_ids.h"
#include "windows/text.h"
#include "windows/whole_log.h"

namespace {

struct print_state_record {
  PRINTDLGW dialog = {};  // kept for the program's life
  HWND abort_dialog = nullptr;
  int16_t aborted = 0;
};
print_state_record print_state;

const int first_position = 3;

// The printer's device context from the print dialog; null when the user
// cancelled or no printer could be had.
HDC choose_printer(HWND owner) {
  PRINTDLGW& pd = print_state.dialog;
  pd.lStructSize = sizeof pd;
  pd.hwndOwner = owner;
  // No earlier choice of printer is carried over.
  pd.hDevMode = nullptr;
  pd.hDevNames = nullptr;
  pd.Flags = PD_RETURNDC | PD_NOPAGENUMS | PD_NOSELECTION;
  pd.nCopies = 1;
  if (!PrintDlgW(&pd)) return nullptr;
  HDC dc = pd.hDC;
  if (!dc && pd.hDevNames) {
    DEVNAMES* names = static_cast<DEVNAMES*>(GlobalLock(pd.hDevNames));
    DEVMODEW* mode = pd.hDevMode ? static_cast<DEVMODEW*>(GlobalLock(pd.hDevMode)) : nullptr;
    if (names) {
      const wchar_t* base = reinterpret_cast<const wchar_t*>(names);
      dc = CreateDCW(base + names->wDriverOffset, base + names->wDeviceOffset, base + names->wOutputOffset, mode);
      GlobalUnlock(pd.hDevNames);
    }
    if (mode) GlobalUnlock(pd.hDevMode);
  }
  if (pd.hDevNames) GlobalFree(pd.hDevNames);
  if (pd.hDevMode) GlobalFree(pd.hDevMode);
  pd.hDevNames = nullptr;
  pd.hDevMode = nullptr;
  pd.hDC = nullptr;
  return dc;
}

// The report's lines are up to 79 characters: the font leaves room for 80
// columns at least, so that every log prints at the same size.
const int least_columns = 80;

// The widest of the lines in the printer's selected font, in device units.
int widest_line(HDC dc, const myvector<mywstring>& lines, int columns) {
  mywstring ruler(static_cast<size_t>(columns), L'M');
  SIZE size = {};
  GetTextExtentPoint32W(dc, ruler.c_str(), columns, &size);
  int widest = size.cx;
  for (const mywstring& line : lines) {
    if (line.empty()) continue;
    if (GetTextExtentPoint32W(dc, line.c_str(), static_cast<int>(line.size()), &size) && size.cx > widest)
      widest = size.cx;
  }
  return widest;
}

}  // namespace

HFONT make_print_font(HDC dc, const myvector<mywstring>& lines) {
  int page_width = GetDeviceCaps(dc, HORZRES);
  if (page_width <= 0) return nullptr;
  int columns = least_columns;
  for (const mywstring& line : lines)
    if (static_cast<int>(line.size()) > columns) columns = static_cast<int>(line.size());
  LOGFONTW lf = {};
  // Fixed pitch and the modern family, so that a substitute for Courier
  // New keeps the columns too; a character is about 3/5 of the height.
  lf.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
  wcscpy(lf.lfFaceName, L"Courier New");
  int height = page_width * 5 / (columns * 3);
  HFONT font = nullptr;
  // The lines are measured as they will print, so that a substitute font
  // of other proportions still fits; each try makes the font smaller.
  for (int attempt = 0; attempt < 8 && height > 0; ++attempt) {
    if (font) DeleteObject(font);
    lf.lfHeight = -height;
    font = CreateFontIndirectW(&lf);
    if (!font) return nullptr;
    HGDIOBJ old = SelectObject(dc, font);
    int widest = widest_line(dc, lines, columns);
    SelectObject(dc, old);
    if (widest <= page_width) return font;
    int smaller = static_cast<int>(static_cast<int64_t>(height) * page_width / widest);
    height = smaller < height ? smaller : height - 1;
  }
  return font;
}

namespace {

// The lines on a printer: NEWFRAME is EndPage, and on Win32 the page that
// follows is begun with StartPage.
struct printer_target : print_target {
  HDC dc;
  int line_height;
  HFONT font;  // selected again on each page; null: the printer's own
  explicit printer_target(HDC d, int height, HFONT f) : dc(d), line_height(height), font(f) {}
  void begin_page() {
    if (font) SelectObject(dc, font);
  }
  void line(int position, const mystring& text) override {
    mywstring wide = to_wide(text.c_str());
    TextOutW(dc, 0, position * line_height, wide.c_str(), static_cast<int>(wide.size()));
  }
  int end_page() override {
    // Win32 printer drivers call the abort procedure on their own; Wine's
    // do not, so the page end gives it its turn, as a page feed did.
    if (EndPage(dc) <= 0 || !print_abort_proc(dc, 0)) return 0;
    if (StartPage(dc) <= 0) return 0;
    begin_page();
    return 1;
  }
};

}  // namespace

int print_lines(const myvector<mystring>& lines, int last_position, print_target& target) {
  int position = first_position;
  for (const mystring& text : lines) {
    target.line(position, text);
    ++position;
    if (position > last_position) {
      position = first_position;
      if (!target.end_page()) return 0;
    }
  }
  return 1;
}

BOOL CALLBACK print_abort_proc(HDC, int) {
  if (!print_state.abort_dialog) return TRUE;
  MSG message;
  while (!print_state.aborted && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // The message loop's to take.
      PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    if (!IsDialogMessageW(print_state.abort_dialog, &message)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return print_state.aborted ? FALSE : TRUE;
}

INT_PTR CALLBACK abort_dialog_proc(HWND dialog, UINT message, WPARAM, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      SetFocus(GetDlgItem(dialog, IDCANCEL));
      SetDlgItemTextW(dialog, IDC_ABORT_WHAT, L"Log File");
      return TRUE;
    case WM_COMMAND:
      // Cancel, Enter, Escape and Close from the system menu alike.
      print_state.aborted = 1;
      return TRUE;
    default:
      return FALSE;
  }
}

void print_log(HWND main_window) {
  HDC dc = choose_printer(main_window);
  if (!dc) return;
  SetAbortProc(dc, print_abort_proc);

  DOCINFOW doc = {};
  doc.cbSize = sizeof doc;
  doc.lpszDocName = L"Print Log";
  if (StartDocW(dc, &doc) <= 0) {
    MessageBoxW(main_window, L"Unable to start printing", nullptr, MB_ICONSTOP | MB_OK);
    DeleteDC(dc);
    return;
  }

  print_state.aborted = 0;
  print_state.abort_dialog = CreateDialogW(app.instance, L"ABORTDLG", main_window, abort_dialog_proc);
  if (!print_state.abort_dialog) {
    MessageBoxW(main_window, L"NULL Abort window handle", nullptr, MB_ICONSTOP | MB_OK);
    // The job that was begun is dropped, not left open in the spooler.
    AbortDoc(dc);
    DeleteDC(dc);
    return;
  }
  ShowWindow(print_state.abort_dialog, SW_SHOW);
  EnableWindow(main_window, FALSE);

  // The printer's own font is too large for the report's columns: a
  // fixed-pitch one that fits the widest line, and the page length follows
  // from it. Without one the printer's own is used.
  myvector<mystring> log = whole_log();
  myvector<mywstring> wide_lines;
  for (const mystring& line : log) wide_lines.push_back(to_wide(line.c_str()));
  HFONT font = make_print_font(dc, wide_lines);
  HGDIOBJ old_font = font ? SelectObject(dc, font) : nullptr;
  TEXTMETRICW tm = {};
  GetTextMetricsW(dc, &tm);
  int line_height = tm.tmHeight + tm.tmExternalLeading;
  if (line_height <= 0) line_height = 1;  // no metrics: never divide by zero
  int last_position = GetDeviceCaps(dc, VERTRES) / line_height - 3;

  printer_target target(dc, line_height, font);
  int done = 0;
  if (StartPage(dc) > 0) {
    target.begin_page();
    done = print_lines(log, last_position, target);
  }
  if (done && EndPage(dc) > 0 && !print_state.aborted) {
    EndDoc(dc);
  } else {
    // Cancelled or failed: the spooler drops the job.
    AbortDoc(dc);
  }

  EnableWindow(main_window, TRUE);
  DestroyWindow(print_state.abort_dialog);
  print_state.abort_dialog = nullptr;
  if (font) {
    SelectObject(dc, old_font);
    DeleteObject(font);
  }
  DeleteDC(dc);
}
