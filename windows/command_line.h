// purgatew's command line: /A /C /L /M /O /S /W /X /Y /Z and a search path.
#pragma once

#include "base/memory.h"

// Fills run_options from the arguments (args[0] is the program and is not
// read) and program_dir from the module's own file name. Every error is
// fatal.
void parse_window_command_line(const myvector<mystring>& args);

// 1 when the path names a directory that can be entered; the current
// directory is the same afterwards.
int search_path_check(const char* path);

// The search path as a full path, drive included: a relative one is taken
// from the current directory now, an empty one is the current drive's root.
mystring full_search_path(const char* path);
