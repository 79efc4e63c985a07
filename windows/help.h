// The Help menu: the two help files in the Windows help engine, the About
// box and its Read Me. The program's help and readme.txt are found in the
// program's own directory, the games list beside the database.
#pragma once

#include <windows.h>

#include "windows/text.h"

// The program's directory (drive and directory of its module file name)
// followed by name. No length is cut off: a long directory still names
// its files.
mywstring module_dir_path(const wchar_t* name);
// The same, given the module file name.
mywstring dir_path_of(const mywstring& module_name, const wchar_t* name);

// The games list, gamelist.hlp, beside the database in use, as a full path.
mywstring games_list_path();
// The help engine hands a file's name on through the ANSI code page: a name
// with characters outside it is given in its short form, which the system
// makes of characters that fit. A name that fits, or a file without a
// short name, is returned as it is.
mywstring winhelp_file_name(const mywstring& path);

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
