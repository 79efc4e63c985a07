// Puts the cell buffer on the terminal through ncursesw and reads its keys
// as PC key codes. The terminal's full-screen mode stands for the PC's video
// mode: entered by render_start, left by render_stop.
#pragma once

#include <cstdint>

// render_no_term_name: TERM, which names the kind of terminal, is not set.
enum { render_ok = 0, render_no_terminal = 1, render_too_small = 2, render_no_term_name = 3 };

// Enters the full screen. render_too_small (and the terminal's size in
// *cols, *rows) when it has fewer than 80 columns or 25 rows, and then the
// terminal is left as it was.
int render_start(int* cols, int* rows);
// What render_too_small is told with: the name of the screen that is too
// small ("terminal"; "console" on Windows) and how to make it large enough
// (empty where there is no one way).
const char* render_screen_name();
const char* render_enlarge_hint();
// Leaves the full screen: cleared in the terminal's own colours, the normal
// cursor shown. Does nothing when the full screen is not entered.
void render_stop();
// Draws the cells that changed since the last time; without force only when
// render_interval_ms have passed since the last time, so that the activity
// line of a search is redrawn about ten times a second, which a slow link
// keeps up with.
enum { render_interval_ms = 100 };
void render_flush(int force);

// 1 while the full screen runs on a terminal without colours.
int render_monochrome();

// 1 when the terminal, in the program's locale, draws the character one
// column wide; a wide or combining one would shift the rest of its row.
// While the full screen runs in a UTF-8 locale, such a character gets a
// cell of its own.
int render_one_column(uint32_t code_point);

// How a PC text attribute shows on a terminal without colours.
enum { mono_bold = 1, mono_reverse = 2, mono_underline = 4 };
// Reverse video marks what the colours set apart: the selected button
// (green), message boxes (red) and the editor's inverted text (a colour on
// grey); the desk (black on grey), the blue panels and the cyan buttons stay
// normal. Red letters on another background, the hot letters, are
// underlined; bright foregrounds are bold. Blinking is not shown.
inline int mono_attributes(uint8_t attr) {
  int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
  int m = 0;
  if (bg == 2 || bg == 4 || bg == 5 || bg == 6 || (bg == 7 && (fg & 7) != 0)) m |= mono_reverse;
  if ((fg & 7) == 4 && bg != 4) m |= mono_underline;
  if (fg & 8) m |= mono_bold;
  return m;
}
