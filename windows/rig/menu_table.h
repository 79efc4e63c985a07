// The menu of the main window in its states: which items are grayed.
#pragma once

#include <gtest/gtest.h>

#include "windows/rig/rig.h"

// Each value is an index into menu_row::grayed, so the numbers must keep the order of that array's
// four columns; after_search reads grayed[2].
enum menu_column { at_startup = 0, while_searching = 1, after_search = 2, after_clear = 3 };

struct menu_row {
  int id;
  const char* name;
  bool grayed[4];  // start-up, during a search, after a search, after Clear Screen
};

// Stop is the mirror image of the search items: enabled only in the while_searching column, where
// they are grayed. The two check items stay enabled in all four.
const menu_row menu_rows[] = {
    {IDM_SAVE_LOG, "File > Save Log File", {true, true, false, true}},
    {IDM_PRINT_LOG, "File > Print Log", {true, true, false, true}},
    {IDM_EXIT, "File > Exit", {false, true, false, false}},
    {IDM_SEARCH_PATH, "Set > Search Path", {false, true, false, false}},
    {IDM_CLEAR_SCREEN, "Set > Clear Screen", {true, true, false, true}},
    {IDM_ALL_FILES, "Set > Check All Files", {false, false, false, false}},
    {IDM_COMPRESSED, "Set > Check Compressed Files", {false, false, false, false}},
    {IDM_SEARCH, "Search > Search for Games", {false, true, false, false}},
    {IDM_SEARCH_CLEAN, "Search > Search and Clean", {false, true, false, false}},
    {IDM_SEARCH_LOG, "Search > Search and Log", {false, true, false, false}},
    {IDM_STOP, "Search > Stop", {true, false, true, true}},
    {IDM_CONTENTS, "Help > Contents", {false, true, false, false}},
    {IDM_SUPPORT, "Help > Technical Support", {false, true, false, false}},
    {IDM_GAMES_LIST, "Help > Games List", {false, true, false, false}},
    {IDM_ABOUT, "Help > About Purgatex", {false, true, false, false}},
};

// 0xFFFFFFFF has every bit set, so without the first test an item that cannot be read would pass
// as grayed.
inline bool grayed(unsigned state) { return state != 0xFFFFFFFFu && (state & MF_GRAYED) != 0; }
// False means unchecked or unreadable alike.
inline bool checked(unsigned state) { return state != 0xFFFFFFFFu && (state & MF_CHECKED) != 0; }

// The states are compared once, with no retry, so the caller first waits until the program has
// settled. An unreadable item ends only this function, skipping the remaining rows; a wrong state
// is recorded and the loop goes on.
inline void expect_menu(rig_program& p, menu_column column) {
  for (const menu_row& row : menu_rows) {
    unsigned state = p.menu_state(row.id);
    ASSERT_NE(state, 0xFFFFFFFFu) << row.name << " cannot be read";
    EXPECT_EQ(grayed(state), row.grayed[column]) << row.name << " in column " << column;
  }
}
