// The text-mode window kit: one-line fields, panels with a half-block
// shadow, lists of text lines shown in a panel, and a one-line editor. Every
// drawing operation does nothing while screen_active is 0.
#pragma once

#include <cstdint>

#include "base/memory.h"

// One line of text on the screen. The last column of a field stays free.
struct text_field {
  char align = 'l';   // 'l' left, 'c' centred, 'r' right; anything else is left
  int16_t col = 1;
  int16_t row = 1;
  int16_t hot = -1;   // position of the letter drawn in red, -1 for none
  int16_t width = 1;  // columns col to col + width - 1
  int16_t colour = 0x07;
};

// A filled rectangle whose shadow takes the background of what lies under it.
struct panel {
  int16_t col = 1, row = 1;
  int16_t width = 1, height = 1;
  uint8_t fill = 0x07;
  uint8_t shadow = 0x70;
};

// Lines of text, ending with an empty one that marks the end for readers.
struct text_list {
  myvector<mystring> lines;
};

text_field make_field(char align, int colour, int col, int row, int hot, int width);
panel make_panel(int col, int row, int width, int height, int fill, int shadow);
// strings ends with an empty string, which is kept as the last line; the
// count returned includes it.
text_list make_text_list(const char* const* strings, int* count);

void draw_shadow(int col, int row, int width, int height, int colour);
void draw_panel(const panel& p);
void erase_panel(const panel& p);
void show_text_list(const text_list& list, const panel& p);
// Like show_text_list, for strings ending with an empty one.
void show_strings(const char* const* strings, const panel& p);
void write_field(const text_field& f, const char* text);
void write_field_path(const text_field& f, const char* text);
// A text longer than n characters keeps its last n, the first four of them
// replaced by a backslash and three dots. Nothing changes without the screen.
void shorten_path_left(mystring* text, size_t n);
void field_shadow(const text_field& f, int colour);
void set_field_colour(text_field* f, int colour);

// The returned text is the caller's; *cancelled is 1 (and the text empty)
// when the user pressed Esc.
mystring edit_field(const text_field& f, const char* initial, int* cancelled);
// The overwrite editor at col, row: at most `limit` characters, shown in
// `view` columns (the text scrolls when it is longer). The classic editor of
// maximum m is limit m - 1, view m.
mystring edit_line(int col, int row, int view, int limit, const char* initial, int colour, int* cancelled);
// The longest text the entry fields take: a path of the file system.
enum { edit_text_limit = 4095 };
