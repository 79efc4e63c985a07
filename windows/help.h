// The Help menu: the two help files in the Windows help engine, the About
// box and its Read Me, all found in the program's own directory.
#pragma once

#include <windows.h>

#include "windows/text.h"

// The program's directory (drive and directory of its module file name)
// followed by name. No length is cut off: a long directory still names
// its files.
mywstring module_dir_path(const wchar_t* name);
// The same, given the module file name.
mywstring dir_path_of(const mywstring& module_name, const wchar_t* name);

// Commands 115 Technical Support, 116 Contents and 117 Games List.
void help_command(HWND window, int id);
// Command 106: the About box; only OK closes it.
void about_box(HWND window);
// Opens readme.txt, beside the program, in Notepad.
void read_me();

// The text of the About box's version line.
extern const wchar_t* const about_version_label;
// The context number of the technical-support topic of purgatex.hlp.
const int support_context = 101;
