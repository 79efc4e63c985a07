// The menu in the window's states. Items are addressed by popup and
// position, as the menu resource lays them out.
#pragma once

#include <windows.h>

enum menu_change {
  menu_startup,       // Save, Print, Clear Screen and Stop grayed
  menu_searching,     // everything but Stop and the two check items grayed
  menu_after_search,  // everything enabled but Stop
  menu_after_clear,   // Save, Print and Clear Screen grayed again
};
void set_menu_state(HWND window, menu_change change);

// Sets or clears the check mark of a menu item.
void check_menu_item(HWND window, int id, int checked);
