// The PC text screen as purgatex draws it: 80 x 25 cells, each a character
// and a text attribute (background * 16 + foreground). Every drawing
// operation writes here; the renderer puts the cells on the terminal.
#pragma once

#include <cstdint>

#include "base/memory.h"

enum { screen_cols = 80, screen_rows = 25 };

// A cell's character: a code page 437 code (0 to 255), or, where the
// terminal shows it in one column, any other character as cell_unicode plus
// its code point.
enum : uint32_t { cell_unicode = 0x1000000 };

struct screen_cell {
  uint32_t ch = ' ';
  uint8_t attr = 0x07;
  bool operator==(const screen_cell& o) const { return ch == o.ch && attr == o.attr; }
  bool operator!=(const screen_cell& o) const { return !(*this == o); }
};

struct screen_buffer_record {
  screen_cell cells[screen_rows][screen_cols];
  // The text cursor: 1-based column and row, and whether it is shown.
  int cursor_col = 1;
  int cursor_row = 1;
  int cursor_visible = 0;
  // Raised by every change; the renderer clears it when it has drawn.
  int changed = 0;
  // Whether the terminal shows a character beyond code page 437 in one
  // column; set by the renderer. Null: no such character has a cell of its
  // own and shows as '?'.
  int (*shows_in_one_column)(uint32_t code_point) = nullptr;
};
extern screen_buffer_record screen_buffer;

// A saved rectangle of cells (the area under a message box).
struct saved_rect {
  int col = 0, row = 0, width = 0, height = 0;
  myvector<screen_cell> cells;
};

// Coordinates are 1-based; whatever falls outside the screen is left out.
inline void screen_put(int col, int row, uint32_t ch, uint8_t attr) {
  if (col < 1 || col > screen_cols || row < 1 || row > screen_rows) return;
  screen_cell& c = screen_buffer.cells[row - 1][col - 1];
  if (c.ch == ch && c.attr == attr) return;
  c.ch = ch;
  c.attr = attr;
  screen_buffer.changed = 1;
}
void screen_fill(int col, int row, int width, int height, uint32_t ch, uint8_t attr);
const screen_cell& screen_at(int col, int row);
void screen_clear(uint8_t attr);
void screen_save_rect(int col, int row, int width, int height, saved_rect* out);
void screen_restore_rect(const saved_rect& saved);
void screen_set_cursor(int col, int row);
void screen_show_cursor(int visible);

// Text handed to the screen is UTF-8 where it is valid UTF-8 (paths and
// names on POSIX), else code page 437 bytes (database texts). Each character
// becomes one cell: its code page 437 code; else, when the terminal shows
// it in one column, the character itself; else '?'.
// 1 when the text is plain ASCII (one cell a byte); *len its length in bytes.
int text_is_ascii(const char* text, size_t* len);
// The cells of at most max characters of a text; returns how many.
int text_to_cells(const char* text, uint32_t* out, int max);
// The number of characters of a text, counted as text_to_cells counts them,
// and the length in bytes of the character that starts at text (0 at the end).
size_t text_char_count(const char* text);
size_t text_char_len(const char* text);
// Unicode code point of a code page 437 character.
uint32_t cp437_to_unicode(uint8_t ch);
// Unicode code point of a cell's character.
inline uint32_t cell_to_unicode(uint32_t ch) {
  return ch >= cell_unicode ? ch - cell_unicode : cp437_to_unicode(static_cast<uint8_t>(ch));
}
