// The pieces of purgatex that stop and wait for the user: the message box
// (screen_message_box in dos/screen.h), the terminate question and the two
// entries of the menu.
#pragma once

// Menu command F: a new log file name, tried until it opens or Esc.
void select_log_file();
// Menu command P: a new search path, tried until it exists or Esc.
void select_search_path();
// 1 when the path names an existing directory, else 0.
int search_path_exists(const char* path);
// Closes the log file and then the MIF file, each dropped when nothing was
// written to it.
void close_reports();
// close_reports, then ends the program with the code.
[[noreturn]] void close_reports_and_exit(int code);
