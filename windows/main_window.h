// The main window: class PurgateW, its window procedure, window creation,
// the command table, the searches started from the window and shutdown.
#pragma once

#include <windows.h>

#include "engine/run/run_state.h"

// Registers the class PurgateW. 1 on success.
int register_main_class(HINSTANCE instance);

// The window procedure of class PurgateW; Windows knows it by its exported
// name WNDPROC (that name is taken by the procedure type in windows.h).
LRESULT CALLBACK main_wndproc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) __asm__("WNDPROC");

// Runs one search in the given mode (1, 2 or 3) from the window.
void run_window_search(HWND window, search_mode mode);

// 1 for the commands that are ignored while a search runs.
int blocked_while_searching(int id);
