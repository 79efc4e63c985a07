#include "dos/screen_buffer.h"

#include <cstring>

#include "base/text.h"

screen_buffer_record screen_buffer;

// Code page 437 in Unicode. 0 shows as a blank, as on the PC screen.
static const uint16_t cp437_table[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640,
    0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193,
    0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026,
    0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033,
    0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x0040,
    0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D,
    0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A,
    0x005B, 0x005C, 0x005D, 0x005E, 0x005F, 0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074,
    0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC,
    0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4,
    0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF,
    0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561,
    0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C,
    0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584,
    0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398,
    0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7,
    0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// A byte can't index past the 256 entries, so no range check is needed.
uint32_t cp437_to_unicode(uint8_t ch) { return cp437_table[ch]; }

static bool on_screen(int col, int row) { return col >= 1 && col <= screen_cols && row >= 1 && row <= screen_rows; }

void screen_fill(int col, int row, int width, int height, uint32_t ch, uint8_t attr) {
  for (int r = row; r < row + height; ++r)
    for (int c = col; c < col + width; ++c) screen_put(c, r, ch, attr);
}

const screen_cell& screen_at(int col, int row) {
  // Stands in for every cell off the screen: a blank with attribute 0x07. On the screen the result
  // refers to the live buffer, so later drawing shows through it; copy the cell to keep it.
  static const screen_cell outside;
  if (!on_screen(col, row)) return outside;
  return screen_buffer.cells[row - 1][col - 1];
}

void screen_clear(uint8_t attr) { screen_fill(1, 1, screen_cols, screen_rows, ' ', attr); }

// Stores the cells row by row, exactly width * height of them, the order screen_restore_rect
// relies on. Cells off the screen are stored as blanks to keep that count: from column 79 with
// width 4, each row gives columns 79 and 80 and two blanks.
void screen_save_rect(int col, int row, int width, int height, saved_rect* out) {
  out->col = col;
  out->row = row;
  // A negative size becomes 0, so the saved size always agrees with the number of cells.
  out->width = width > 0 ? width : 0;
  out->height = height > 0 ? height : 0;
  out->cells.clear();
  for (int r = row; r < row + out->height; ++r)
    for (int c = col; c < col + out->width; ++c) out->cells.push_back(screen_at(c, r));
}

void screen_restore_rect(const saved_rect& saved) {
  // Moves on for every cell, also those screen_put leaves out; otherwise the cells after a clipped
  // one would land in the wrong place.
  size_t i = 0;
  for (int r = saved.row; r < saved.row + saved.height; ++r)
    for (int c = saved.col; c < saved.col + saved.width; ++c, ++i)
      screen_put(c, r, saved.cells[i].ch, saved.cells[i].attr);
}

// The position is stored as given, without a check against the screen's edges.
void screen_set_cursor(int col, int row) {
  if (screen_buffer.cursor_col == col && screen_buffer.cursor_row == row) return;
  screen_buffer.cursor_col = col;
  screen_buffer.cursor_row = row;
  screen_buffer.changed = 1;
}

void screen_show_cursor(int visible) {
  if (screen_buffer.cursor_visible == visible) return;
  screen_buffer.cursor_visible = visible;
  screen_buffer.changed = 1;
}

// One character of a text: a valid UTF-8 sequence gives its code point and
// length; any other byte stands for itself as a code page 437 byte, which is
// told apart by *raw.
static uint32_t next_char(const unsigned char* s, size_t* len, int* raw) {
  uint32_t cp;
  // A result of 0 means no valid sequence starts here. The length is then 1, so that the calling
  // loops always move forward.
  int n = utf8_decode(s, &cp);
  *raw = n == 0;
  *len = n ? static_cast<size_t>(n) : 1;
  return n ? cp : s[0];
}

// The cell of a character: its code page 437 code where it has one, else
// itself where the terminal shows it in one column, else '?'.
static uint32_t unicode_to_cell(uint32_t cp) {
  if (cp < 0x80) return cp;
  for (int i = 0x80; i < 256; ++i)
    if (cp437_table[i] == cp) return static_cast<uint32_t>(i);
  for (int i = 1; i < 0x20; ++i)
    if (cp437_table[i] == cp) return static_cast<uint32_t>(i);
  if (cp == 0x2302) return 0x7F;
  if (screen_buffer.shows_in_one_column && screen_buffer.shows_in_one_column(cp)) return cell_unicode + cp;
  return '?';
}

int text_is_ascii(const char* text, size_t* len) {
  size_t n = strlen(text);
  unsigned char any = 0;
  // The top bit stays set in the union once any byte has it, so one comparison after the loop
  // decides for the whole text.
  for (size_t i = 0; i < n; ++i) any |= static_cast<unsigned char>(text[i]);
  *len = n;
  return any < 0x80;
}

int text_to_cells(const char* text, uint32_t* out, int max) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  int n = 0;
  while (*s && n < max) {
    if (*s < 0x80) {
      out[n++] = *s++;
      continue;
    }
    size_t len;
    int raw;
    uint32_t cp = next_char(s, &len, &raw);
    out[n++] = raw ? cp : unicode_to_cell(cp);
    s += len;
  }
  return n;
}

// Counted as the engine counts the characters of shown text, so that a
// text cut there and shown here agree.
size_t text_char_len(const char* text) { return utf8_char_length(text); }

size_t text_char_count(const char* text) {
  size_t n = 0;
  // In plain ASCII each byte is one character, so the length already found is the answer.
  if (text_is_ascii(text, &n)) return n;
  return utf8_char_count(text);
}
