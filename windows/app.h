// purgatew's own state: one record, one of each thing. The run's settings
// live in run_options like in every program of the system.
#pragma once

#include <windows.h>

#include <cstdint>

#include "windows/text.h"

struct app_record {
  HINSTANCE instance = nullptr;
  // The system's dots per inch, read at start: the window's pixels are laid
  // out for 96 and scaled by dpi / 96.
  int dpi = 96;
  // The main window; null until it is fully made (a box shown while it is
  // being created has no owner) and again once it is destroyed.
  HWND main_window = nullptr;
  HWND log_list = nullptr;       // list box 1012
  HWND activity_line = nullptr;  // list box 1011
  // The widest line the log list has held, in pixels: how far it scrolls
  // sideways.
  int log_extent = 0;
  // The program's arguments in UTF-8, read by window creation.
  myvector<mystring> args;
  // The search path as the path box shows it.
  mywstring path_buffer;
  int16_t search_running = 0;
  int16_t log_unsaved = 0;
  int16_t stop_code = 0;  // 27 after the Stop command
  // The window was closed while a search ran: the search is stopped and the
  // window goes once the search has returned.
  int16_t close_pending = 0;
  // The last stop poll returned 27 for such a close; the stop question that
  // follows is answered yes without being shown.
  int16_t stop_by_close = 0;
};
extern app_record app;
