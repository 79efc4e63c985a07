// The test rig: starts purgatew.exe, finds its windows, works them the way
// a user would (commands, buttons, answers to its boxes) and reads them
// back (list boxes, menu states through the probe, drawn texts, pictures).
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "windows/resource_ids.h"

std::wstring wide(const std::string& text);
std::string utf8(const std::wstring& text);

// One argument quoted for a Windows command line: backslashes before a
// quote are doubled, so that the program reads the argument back as given.
std::string quote_arg(const std::string& arg);

// How long the rig waits for anything the program should do, in
// milliseconds. Generous: a loaded machine under Wine can be slow, and a
// wait ends as soon as the thing happens.
const int rig_wait = 30000;
// How long a whole search may take: hundreds of lines go into the list, and
// a loaded machine running other suites beside it needs far longer than for
// one step.
const int rig_search_wait = 180000;

// Polls every few milliseconds until done() is true or ms have passed.
bool wait_until(const std::function<bool()>& done, int ms = rig_wait);

struct rig_program {
  PROCESS_INFORMATION process = {};
  HWND main = nullptr;
  HANDLE probe = INVALID_HANDLE_VALUE;
  std::string failure;  // why the last step failed

  rig_program() = default;
  rig_program(const rig_program&) = delete;
  rig_program& operator=(const rig_program&) = delete;
  // Ends the program if it still runs.
  ~rig_program();

  // The program to start; empty: PURGA_RIG_PROGRAM when set, else the
  // purgatew.exe built beside the rig.
  std::string exe;
  // Starts the program with the arguments (a command-line tail) in the
  // directory cwd; the data files are taken from data_dir (PURGATEX; empty:
  // PURGATEX unset). With suspended, the program's thread waits for
  // resume().
  bool start(const std::string& args, const std::string& cwd, const std::string& data_dir, bool suspended = false);
  void resume();
  void suspend();
  // Waits for the main window and loads the probe into the program.
  bool wait_main_window(int ms = rig_wait);
  bool running();
  // The exit code, or -1 when the program still runs after ms.
  int wait_exit(int ms = rig_wait);

  // The probe's answer to a request, or "" when it cannot be asked.
  std::string ask_probe(const std::string& request);
  // GetMenuState of a command of the main window's menu.
  unsigned menu_state(int id);
  // The texts the program drew since the last clear_texts().
  struct drawn {
    HWND window;
    int x, y;
    unsigned align, flags;
    int width;  // of the text as drawn
    int page;   // a printer's printable width; 0 on a window
    int fixed;  // 1 when drawn in a fixed-pitch font
    std::string text;
  };
  std::vector<drawn> drawn_texts();
  void clear_texts();
  // "FIXED FACE" of a control's font: 1 or 0 for fixed pitch, the face.
  std::string control_font(int id);
  // Repaints the whole main window and its controls now, erasing it.
  void repaint();
  // The client area as a picture (also kept in the file).
  struct picture {
    int width = 0, height = 0;
    std::vector<unsigned char> bgr;  // top-down rows of width * 3 bytes
    COLORREF at(int x, int y) const;
  };
  bool take_picture(const std::string& path, picture* out);

  // Posts a command to the main window, as a menu choice or, for a
  // control id, as a click of that control.
  void command(int id);
  HWND control(int id) { return GetDlgItem(main, id); }
  std::vector<std::string> list_lines(int list_id);
};

// The program's visible dialog windows (message boxes among them).
std::vector<HWND> program_dialogs(DWORD pid);
// A visible dialog of the program whose title is given, or null.
HWND find_dialog(DWORD pid, const std::string& title);
HWND wait_dialog(DWORD pid, const std::string& title, int ms = rig_wait);
std::string window_text(HWND window);
// The texts of a dialog's static controls, each followed by "\n".
std::string dialog_text(HWND dialog);
// The ids of a dialog's buttons, in window order.
std::vector<int> dialog_buttons(HWND dialog);
// The id of the button that Enter would press, or 0.
int default_button(HWND dialog);
// Clicks a dialog's button.
void press_button(HWND dialog, int id);
