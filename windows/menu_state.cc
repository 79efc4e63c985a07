#include "windows/menu_state.h"

namespace {

enum { file_popup = 0, set_popup = 1, search_popup = 2, help_popup = 3 };

struct menu_place {
  int popup, position;
};

// File > Save, Print, Exit; Set > Search Path, Clear Screen; Search > the
// three searches; Help > Contents, Technical Support, Games List, About.
const menu_place off_while_searching[] = {
    {file_popup, 0},   {file_popup, 1},   {file_popup, 3},   {set_popup, 0},  {set_popup, 1},
    {search_popup, 0}, {search_popup, 1}, {search_popup, 2}, {help_popup, 0}, {help_popup, 1},
    {help_popup, 2},   {help_popup, 4},
};
const menu_place stop_item = {search_popup, 3};
// Save Log File, Print Log, Clear Screen: nothing to keep before a search.
const menu_place log_items[] = {{file_popup, 0}, {file_popup, 1}, {set_popup, 1}};

void enable(HMENU menu, menu_place place, int on) {
  EnableMenuItem(GetSubMenu(menu, place.popup), static_cast<UINT>(place.position),
                 MF_BYPOSITION | (on ? MF_ENABLED : MF_GRAYED));
}

}  // namespace

void set_menu_state(HWND window, menu_change change) {
  HMENU menu = GetMenu(window);
  if (!menu) return;
  switch (change) {
    case menu_startup:
      enable(menu, stop_item, 0);
      for (menu_place p : log_items) enable(menu, p, 0);
      break;
    case menu_searching:
      for (menu_place p : off_while_searching) enable(menu, p, 0);
      enable(menu, stop_item, 1);
      break;
    case menu_after_search:
      for (menu_place p : off_while_searching) enable(menu, p, 1);
      enable(menu, stop_item, 0);
      break;
    case menu_after_clear:
      for (menu_place p : log_items) enable(menu, p, 0);
      break;
  }
}

void check_menu_item(HWND window, int id, int checked) {
  HMENU menu = GetMenu(window);
  if (menu) CheckMenuItem(menu, static_cast<UINT>(id), MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
}
