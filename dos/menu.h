// The screen layout of purgatex, the main menu and its help panels.
#pragma once

#include "dos/kit.h"

// Text attributes of the layout.
enum {
  colour_white_on_blue = 0x1F,
  colour_yellow_on_blue = 0x1E,
  colour_white_on_red = 0x4F,
  colour_black_on_cyan = 0x30,
  colour_black_on_green = 0x20,
  colour_black_on_grey = 0x70,
  colour_black_on_blue = 0x10,
};

struct menu_item {
  char caption[40];
  int16_t hot_letter;  // the command letter
  text_field button;
  text_list help;
  int next, previous;  // indices in the ring
};

enum { menu_item_count = 6 };

// Built once by prepare_screen, kept until the program ends.
struct screen_layout_record {
  text_field title_line, status_line, activity_label, activity_line, entry_field;
  text_field short_message, long_message;
  text_field value_rows[5];
  panel info_panel, activity_panel;
  panel short_box_left, short_box_right, long_box_left, long_box_right;
  menu_item items[menu_item_count];
  int current = -1;  // the highlighted item, -1 before the first selection
  int built = 0;
};
extern screen_layout_record layout;

// The version line shown in the status line while the menu waits.
mystring menu_version_line();

// Builds the layout (idempotent; prepare_screen calls it).
void build_layout();
// Draws the main screen into the cell buffer and sets screen_active; the
// terminal is draw_main_screen's part.
void paint_main_screen();
// Highlights item `to` (-1: the current one) after putting `from` (-1:
// none) back to normal; shows the help of the highlighted item.
int select_item(int from, int to);
// Waits for a menu command; first is the item to select first, -1 for the
// current one. Returns S, C, L, F, P or X.
int menu_key_loop(int first);
// The item whose command letter is letter, or -1.
int menu_item_of(int letter);
// Carries out one menu command.
void run_command(int letter);
// The search the menu starts (run_search; the menu's tests count calls).
extern void (*menu_search)();
