// Steps that the tests of saving, printing, the search-path dialog, help
// and the unpackers share: running a search to its end, working the common
// dialogs, finding windows of other programs.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "windows/rig/rig.h"

// Starts a search with the command (IDM_SEARCH_LOG and the like) and waits
// until the window says "   Search Complete !" with Stop grayed again.
bool search_to_end(rig_program& p, int command, int ms = rig_search_wait);

// The dialog's control, by id, of any class.
HWND dialog_item(HWND dialog, int id);
// Types a file name into the common save dialog and presses its OK button.
void enter_file_name(HWND dialog, const std::string& name);

// A visible top window whose class is given and whose title contains
// part, of any process; null when there is none.
HWND find_any_window(const wchar_t* class_name, const std::string& part);
// The process id of a window.
DWORD window_process(HWND window);
// The text of every child window of the class (RichEdit, Edit, ...),
// joined by newlines.
std::string child_texts(HWND window, const wchar_t* class_name);

// The help viewer's window once it shows a topic with the text (within
// rig_wait), or null; the text of the topic it shows; closing it, waiting
// for its process to end.
HWND help_viewer_showing(const std::string& text);
std::string help_topic_shown(HWND viewer);
void close_help_viewer(HWND viewer);

// A whole file as text, or "" when it cannot be read; exists tells which.
std::string file_text(const std::string& path, bool* exists = nullptr);
bool file_exists(const std::string& path);

// Where purgatew.exe is: the rig's own directory, with a final backslash.
std::string program_dir_of_rig();

// A zip file whose members are stored as they are (no compression), as the
// stand-in unpackers read them. "" on success.
std::string write_stored_zip(const std::string& path,
                             const std::vector<std::pair<std::string, std::vector<uint8_t>>>& members);

// A drive letter of Wine's for a directory, for as long as the record
// lives: a link in the prefix's list of drives, made and removed through
// the host's ln and rm. letter is "" when none could be had.
struct private_drive {
  std::string letter;  // "p:" and the like
  std::string link;    // the link's host path
  explicit private_drive(const std::string& dir);
  ~private_drive();
  private_drive(const private_drive&) = delete;
  private_drive& operator=(const private_drive&) = delete;
};

// Runs a host program through Wine's start.exe and waits for it.
bool run_host(const std::string& program, const std::vector<std::string>& args);

// Writes a whole file; "" on success.
std::string write_text_file(const std::string& path, const std::string& text);
