// File > Print Log: the whole log on a printer chosen in the common print
// dialog, while a small modeless dialog offers Cancel.
#pragma once

#include <windows.h>

#include "base/memory.h"
#include "windows/text.h"

void print_log(HWND main_window);

// A fixed-pitch font in which every line, and 80 columns at least, fits
// the printable width of the printer's context; null when none can be
// made. The caller deletes it.
HFONT make_print_font(HDC dc, const myvector<mywstring>& lines);

// The abort procedure handed to the printer, and the procedure of the
// abort dialog; Windows knows them by these names.
BOOL CALLBACK print_abort_proc(HDC printer, int error) __asm__("ABORTPROC");
INT_PTR CALLBACK abort_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) __asm__("ABORTDLG");

// Where the lines go, page by page. Line positions count from 0 at the top
// of a page; each page holds the positions 3 to last_position.
struct print_target {
  virtual ~print_target() {}
  // Puts a line at a position of the current page.
  virtual void line(int position, const mystring& text) = 0;
  // Ends the current page; 1 when the next page may follow, 0 when printing
  // must stop (an error, or the user cancelled).
  virtual int end_page() = 0;
};
// Prints the lines, ending a page each time the position passes the last
// one. 1 when every line was printed, 0 when end_page stopped it; the last
// page is then not ended.
int print_lines(const myvector<mystring>& lines, int last_position, print_target& target);
