// What the full-screen interface offers the rest of purgatex: start-up and
// exit of the screen, the menu, and the screen halves of the front-end
// operations. While screen_active is 0 none of the drawing calls is made.
#pragma once

#include "engine/run/run_state.h"

// 1 once the main screen is drawn, until the program ends.
extern int screen_active;

// Start-up, in batch mode too: remember the terminal, build the layout.
void prepare_screen();
// Enters the full screen and draws the main screen; sets screen_active and
// puts the screen front end in force. A terminal smaller than 80 x 25 is
// refused: message, exit code 1.
void draw_main_screen();
// The main menu loop; never returns.
[[noreturn]] void run_menu();
// Exit clean-up: leaves the full screen, the terminal as it was found; the
// batch front end takes over from the screen one.
void restore_screen();

// The screen halves of the front-end operations.
void screen_show_labels(const char* const* labels);
void screen_show_field(int row, const char* text);
void screen_show_status(status_place place, const char* text);
void screen_add_line(const char* text);
void screen_clear_activity();
// The message box: shows the text, waits for a key, leaves the screen as it
// found it; returns the key.
int screen_message_box(const char* text);
// Keys in the PC codes: 0 then the scan code for extended keys, Esc 27,
// Enter 13, Backspace 8.
int screen_read_key();          // waits
int screen_key_waiting();       // 1 when a key can be read at once
void screen_push_key(int key);  // the next screen_read_key returns it

// "Terminate Purgatex ? [y/n]": 'y' closes the report files and exits with
// code 1; 'n' returns. Works with and without the screen.
void ask_terminate();
