#include "dos/kit.h"

#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "dos/screen.h"
#include "dos/screen_buffer.h"
#include "dos/screen_keys.h"
#include "engine/run/run_state.h"

text_field make_field(char align, int colour, int col, int row, int hot, int width) {
  text_field f;
  f.align = align;
  f.colour = static_cast<int16_t>(colour & 0xFF);
  f.col = static_cast<int16_t>(col);
  f.row = static_cast<int16_t>(row);
  f.hot = static_cast<int16_t>(hot);
  f.width = static_cast<int16_t>(width);
  return f;
}

panel make_panel(int col, int row, int width, int height, int fill, int shadow) {
  panel p;
  p.col = static_cast<int16_t>(col);
  p.row = static_cast<int16_t>(row);
  p.width = static_cast<int16_t>(width);
  p.height = static_cast<int16_t>(height);
  p.fill = static_cast<uint8_t>(fill);
  p.shadow = static_cast<uint8_t>(shadow);
  return p;
}

text_list make_text_list(const char* const* strings, int* count) {
  text_list list;
  for (;; ++strings) {
    // The string is stored before it is tested, so the closing empty one enters the list and the
    // count: "a", "b", "" gives 3. An array without it would be read past its end.
    list.lines.push_back(mystring(*strings));
    if (!**strings) break;
  }
  if (count) *count = static_cast<int>(list.lines.size());
  return list;
}

// The corner pieces use half blocks so that the shadow seems to start half a row lower. With
// height 1 the last loop runs zero times, which leaves one lower half block at the right and a row
// of upper half blocks below.
void draw_shadow(int col, int row, int width, int height, int colour) {
  if (!screen_active) return;
  uint8_t a = static_cast<uint8_t>(colour);
  for (int c = col + 1; c <= col + width; ++c) screen_put(c, row + height, 0xDF, a);
  screen_put(col + width, row, 0xDC, a);
  for (int r = row + 1; r <= row + height - 1; ++r) screen_put(col + width, r, 0xDB, a);
}

void draw_panel(const panel& p) {
  if (!screen_active) return;
  screen_fill(p.col, p.row, p.width, p.height, ' ', p.fill);
  draw_shadow(p.col, p.row, p.width, p.height, p.shadow);
}

// One column and one row more than the panel are blanked, so that the shadow goes with it.
void erase_panel(const panel& p) {
  if (!screen_active) return;
  // The shadow colour's background is what lies under the panel.
  screen_fill(p.col, p.row, p.width + 1, p.height + 1, ' ', p.shadow);
}

// Writes at most max characters of text from col on, in one colour.
static void put_text(int col, int row, const char* text, int max, uint8_t attr) {
  uint32_t cells[screen_cols];
  int len = text_to_cells(text, cells, max < screen_cols ? max : screen_cols);
  for (int i = 0; i < len; ++i) screen_put(col + i, row, cells[i], attr);
}

void show_strings(const char* const* strings, const panel& p) {
  if (!screen_active) return;
  screen_fill(p.col, p.row, p.width, p.height, ' ', p.fill);
  int row = p.row + 1;
  // The panel's first row stays blank, so at most height - 1 strings appear; any further ones are
  // dropped without notice.
  for (; **strings && row <= p.row + p.height - 1; ++strings, ++row)
    put_text(p.col + 1, row, *strings, p.width - 1, p.fill);
}

void show_text_list(const text_list& list, const panel& p) {
  if (!screen_active) return;
  myvector<const char*> strings;
  for (const mystring& s : list.lines) strings.push_back(s.c_str());
  // show_strings stops at an empty string or a full panel, so a list built without the closing
  // line gets one here. The pointers borrow from the list and are used only during this call.
  if (strings.empty() || *strings.back()) strings.push_back("");
  show_strings(strings.data(), p);
}

// Blanks the field and writes the cells in one pass over its columns.
static void draw_field_cells(const text_field& f, const uint32_t* cells, int len) {
  // Locals, since every store into the screen could alias the field.
  const int col = f.col, row = f.row, width = f.width, hot = f.hot;
  const uint8_t attr = static_cast<uint8_t>(f.colour);
  const uint8_t hot_attr = static_cast<uint8_t>((attr & 0xF0) | 4);
  if (row < 1 || row > screen_rows) return;
  int start = 0;
  if (f.align == 'c')
    start = (width - 1 - len) / 2;
  else if (f.align == 'r')
    start = width - 1 - len;
  int first = col < 1 ? 1 : col;
  int last = col + width - 1 > screen_cols ? screen_cols : col + width - 1;
  screen_cell* line = screen_buffer.cells[row - 1];
  unsigned changed = 0;
  for (int c = first; c <= last; ++c) {
    int at = c - col - start;
    uint32_t ch = ' ';
    uint8_t a = attr;
    if (static_cast<unsigned>(at) < static_cast<unsigned>(len)) {
      ch = cells[at];
      if (at == hot) a = hot_attr;
    }
    screen_cell& cell = line[c - 1];
    changed |= static_cast<unsigned>(cell.ch ^ ch) | static_cast<unsigned>(cell.attr ^ a);
    cell.ch = ch;
    cell.attr = a;
  }
  if (changed) screen_buffer.changed = 1;
}

// A field never holds more than the screen is wide.
enum { field_cells_max = screen_cols };

static int field_room(const text_field& f) {
  // A text reaching the last column would scroll the one-row area on the PC
  // screen, so the last column of a field stays free.
  int max = f.width > 0 ? f.width - 1 : 0;
  return max < field_cells_max ? max : field_cells_max;
}

void write_field(const text_field& f, const char* text) {
  if (!screen_active) {
    if (!run_options.quiet) {
      fputs(text, stdout);
      fputc('\n', stdout);
    }
    return;
  }
  uint32_t cells[field_cells_max];
  int len = text_to_cells(text, cells, field_room(f));
  draw_field_cells(f, cells, len);
}

void shorten_path_left(mystring* text, size_t n) {
  if (!screen_active) return;
  size_t drop = path_chars_dropped(text_char_count(text->c_str()), n);
  if (drop == 0) return;
  size_t off = 0;
  // The drop is counted in characters, so the byte offset steps over whole characters and a
  // multi-byte one is never split.
  for (size_t i = 0; i < drop; ++i) off += text_char_len(text->c_str() + off);
  text->replace(0, off, n < path_cut_mark_size ? "" : path_cut_mark);
}

void write_field_path(const text_field& f, const char* text) {
  if (!screen_active) return write_field(f, text);
  // shorten_path_left without a copy: the path runs past every file of a
  // search.
  int n = field_room(f);
  size_t bytes;
  int ascii = text_is_ascii(text, &bytes);
  size_t count = ascii ? bytes : text_char_count(text);
  size_t drop = path_chars_dropped(count, static_cast<size_t>(n));
  if (drop == 0) return write_field(f, text);
  if (static_cast<size_t>(n) < path_cut_mark_size) {
    mystring copy(text);
    shorten_path_left(&copy, n);
    return write_field(f, copy.c_str());
  }
  uint32_t cells[field_cells_max];
  const int mark = static_cast<int>(path_cut_mark_size);
  for (int i = 0; i < mark; ++i) cells[i] = static_cast<unsigned char>(path_cut_mark[i]);
  const char* tail = text + drop;
  if (!ascii) {
    tail = text;
    for (size_t i = 0; i < drop; ++i) tail += text_char_len(tail);
  }
  int len = mark + text_to_cells(tail, cells + mark, n - mark);
  draw_field_cells(f, cells, len);
}

void field_shadow(const text_field& f, int colour) { draw_shadow(f.col, f.row, f.width, 1, colour); }

void set_field_colour(text_field* f, int colour) {
  if (!screen_active) return;
  f->colour = static_cast<int16_t>(colour & 0xFF);
}

// Without the screen the entry reads one word from standard input.
static mystring read_word(int* cancelled) {
  mystring word;
  int c;
  do c = fgetc(stdin);
  while (c == ' ' || c == '\t' || c == '\n' || c == '\r');
  // 80 characters at most; the bytes that continue the last one stay with it.
  size_t chars = 0;
  while (c != EOF && c != ' ' && c != '\t' && c != '\n' && c != '\r') {
    // Only a byte that starts a character is counted. Stopping at the 81st start, not at a byte
    // count, lets the 80th character keep its continuation bytes.
    if (!utf8_continues(static_cast<unsigned char>(c)) && ++chars > 80) break;
    word.push_back(static_cast<char>(c));
    c = fgetc(stdin);
  }
  word.resize(utf8_cut(word.c_str(), 80));
  *cancelled = word.empty() && c == EOF;
  return word;
}

mystring edit_field(const text_field& f, const char* initial, int* cancelled) {
  if (!screen_active) return read_word(cancelled);
  screen_fill(f.col, f.row, f.width, 1, ' ', static_cast<uint8_t>(f.colour));
  screen_show_cursor(1);
  // The whole field was blanked above, but the editor gets one column less, so its cursor cannot
  // reach the field's last column.
  mystring text = edit_line(f.col, f.row, f.width - 1, edit_text_limit, initial, f.colour, cancelled);
  screen_show_cursor(0);
  return text;
}

// The editor's text, one character (its bytes) per element, so that a name
// in UTF-8 is never cut inside a character.
typedef myvector<mystring> char_buffer;

static uint32_t cell_of(const mystring& ch) {
  uint32_t cell = ' ';
  text_to_cells(ch.c_str(), &cell, 1);
  return cell;
}

// The text of a printable key: an ASCII character, or one typed in UTF-8.
// Empty for every other key.
static mystring printable_text(int key) {
  mystring out;
  if (key >= 32 && key <= 126) {
    out.push_back(static_cast<char>(key));
  } else if (is_unicode_key(key)) {
    uint32_t cp = static_cast<uint32_t>(key - key_unicode);
    if (cp < 0xA0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return out;
    char bytes[4];
    out.append(bytes, static_cast<size_t>(utf8_encode(cp, bytes)));
  }
  return out;
}

struct line_editor {
  int col, row, view, limit;
  uint8_t attr;
  char_buffer text;
  int p = 0, s = 0, off = 0, shown_off = 0;

  // Keeps the cursor inside the shown columns, and scrolls no further than
  // the text needs: a text that became short (the first key replaced a long
  // one) is shown from its start again.
  void scroll() {
    int len = static_cast<int>(text.size());
    if (p < off) off = p;
    if (p > off + view - 1) off = p - view + 1;
    if (off > len + 1 - view) off = len + 1 - view;
    if (off < 0) off = 0;
  }
  // Shows the positions up to `upto`; after a scroll the whole width, so
  // that nothing of the earlier view stays behind.
  void show(uint8_t colour, int upto) {
    if (off != shown_off) upto = off + view;
    shown_off = off;
    for (int i = off; i < upto && i < off + view; ++i) {
      uint32_t ch = i < static_cast<int>(text.size()) ? cell_of(text[i]) : ' ';
      screen_put(col + i - off, row, ch, colour);
    }
  }
  mystring joined() const {
    mystring out;
    for (const mystring& c : text) out += c;
    return out;
  }
};

mystring edit_line(int col, int row, int view, int limit, const char* initial, int colour, int* cancelled) {
  *cancelled = 0;
  line_editor ed;
  ed.col = col;
  ed.row = row;
  ed.view = view > 0 ? view : 1;
  ed.limit = limit > 0 ? limit : 0;
  ed.attr = static_cast<uint8_t>(colour);
  for (const char* s = initial; *s && static_cast<int>(ed.text.size()) < ed.limit;) {
    size_t len = text_char_len(s);
    ed.text.push_back(mystring(s, len));
    s += len;
  }
  ed.p = ed.s = static_cast<int>(ed.text.size());

  // Only a text that is not empty gets this separate first key. The inverse swaps the two colours
  // and drops the bright bit: 0x1F becomes 0x71.
  if (!ed.text.empty()) {
    // The initial text stands inverted: the first printable key replaces it.
    uint8_t inverse = static_cast<uint8_t>(((colour & 0x07) << 4) | ((colour >> 4) & 0x07));
    ed.scroll();
    ed.show(inverse, ed.s);
    screen_set_cursor(col + ed.p - ed.off, row);
    int key = screen_read_key();
    // The end of input acts as Esc; otherwise the editor would keep asking for keys that cannot
    // come.
    if (screen_input_ended()) key = key_esc;
    // Enter as the first key returns the text as it was given, even where the editor's own copy
    // was cut to the limit.
    if (key == key_enter) return mystring(initial);
    if (key == key_esc) {
      *cancelled = 1;
      return mystring();
    }
    // The text has at least one character here, so both this and a first Left keep the cursor at 0
    // or above.
    if (key == key_backspace) {
      ed.text.pop_back();
      --ed.p;
    } else if (key == 0) {
      // An extended key arrives as 0 followed by its scan code. The second read must happen even
      // for a key that is ignored, or the code would be taken for a typed letter.
      int scan = screen_read_key();
      if (scan == scan_home)
        ed.p = 0;
      else if (scan == scan_left)
        --ed.p;
    } else if (!printable_text(key).empty()) {
      ed.text.assign(1, printable_text(key));
      ed.p = 1;
    } else {
      screen_bell();
    }
  }

  // Each pass redraws before it waits, so the picture is current whenever a key is awaited. Keys
  // not understood are silent here, unlike the first key above.
  for (;;) {
    screen_show_cursor(0);
    ed.scroll();
    ed.show(ed.attr, ed.s);
    screen_set_cursor(col + ed.p - ed.off, row);
    screen_show_cursor(1);
    int key = screen_read_key();
    if (screen_input_ended()) key = key_esc;
    int len = static_cast<int>(ed.text.size());
    if (key == key_enter) return ed.joined();
    if (key == key_esc) {
      *cancelled = 1;
      return mystring();
    }
    if (key == key_backspace) {
      if (ed.p > 0) {
        --ed.p;
        ed.text.erase(ed.text.begin() + ed.p);
      }
    } else if (key == 0) {
      int scan = screen_read_key();
      if (scan == scan_home) {
        ed.p = 0;
      } else if (scan == scan_left) {
        if (ed.p > 0) --ed.p;
      } else if (scan == scan_right) {
        // The cursor stops on the last character.
        if (ed.p < ed.limit && ed.p + 1 < len) ++ed.p;
      } else if (scan == scan_end) {
        // End goes one past the last character, where typing appends; Right does not get that far.
        ed.p = len;
      } else if (scan == scan_delete) {
        if (ed.p < len) ed.text.erase(ed.text.begin() + ed.p);
      }
    } else if (!printable_text(key).empty()) {
      // The editor always overwrites; it never inserts.
      if (ed.p < ed.limit) {
        // An element is replaced whole, so the old and new characters may differ in their number
        // of bytes.
        mystring ch = printable_text(key);
        if (ed.p < len)
          ed.text[ed.p] = ch;
        else
          ed.text.push_back(ch);
        ++ed.p;
        if (ed.s < ed.p) ed.s = ed.p;
      }
    }
  }
}
