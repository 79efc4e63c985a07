// File > Save Log File: the whole log into a text file chosen in the
// common save dialog.
#pragma once

#include <windows.h>

#include "base/memory.h"

// 1 when the file was written; 0 when the dialog was cancelled or the file
// could not be written ("Cannot save Log File").
int save_log_file(HWND owner);

// Writes the lines, each ended by CR LF, into a new file of that name.
// 1 when every byte reached the file.
int write_log_lines(const wchar_t* name, const myvector<mystring>& lines);
