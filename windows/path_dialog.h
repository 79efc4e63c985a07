// Set > Search Path: the directory to search, picked in the common open
// dialog cut down to a directory list, a drive list and a Done button.
#pragma once

#include <windows.h>

#include "windows/text.h"

// The current directory, drive included, of any length; empty when it
// cannot be read.
mywstring current_directory();

// Puts the current directory back as it was when the record was made: no
// dialog leaves the program somewhere else.
struct current_dir_kept {
  mywstring saved;
  current_dir_kept();
  ~current_dir_kept();
  current_dir_kept(const current_dir_kept&) = delete;
  current_dir_kept& operator=(const current_dir_kept&) = delete;
};

// The dialog: on Done the path buffer takes the directory shown. 1 when
// the dialog ended with OK, else 0 (Done and Cancel alike). The program's
// current directory is the same afterwards.
int search_path_dialog(HWND owner);

// The dialog's hook; Windows knows it by this name.
UINT_PTR CALLBACK file_open_hook(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) __asm__("FILEOPENHOOKPROC");

// Command 103: repaints the path box around the dialog; the next search
// walks the path buffer's directory.
void search_path_command(HWND window);
