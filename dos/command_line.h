// purgatex's command line, its usage text, the batch run, the exit
// clean-up and the Ctrl-Break question.
#pragma once

#include "base/memory.h"

// The version label of the usage banner.
extern const char* const purgatex_version;

// Reads the command line into run_options and program_dir and installs the
// Ctrl-Break handler. A bad command line is fatal.
void parse_command_line(int argc, char** argv);

// The usage text exactly as printed.
mystring usage_text();
// A text that names switches ("-b") written as switches are on this system
// ("/b" on Windows).
mystring switch_text(const char* text);
// Prints the usage text and exits with code 0.
[[noreturn]] void show_usage();

// Runs at every exit once start-up has arranged it: the scratch directory,
// the log and MIF files (dropped when empty), the screen.
void exit_cleanup();
