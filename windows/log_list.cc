#include "windows/log_list.h"

#include <cstring>

#include "base/text.h"
#include "windows/app.h"
#include "windows/paint.h"

log_overflow_record log_overflow;
pending_line_record pending_line;

static void move_first_line_to_store(HWND list) {
  LRESULT length = SendMessageW(list, LB_GETTEXTLEN, 0, 0);
  if (length == LB_ERR) return;
  mywstring line(static_cast<size_t>(length) + 1, L'\0');
  length = SendMessageW(list, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(&line[0]));
  if (length == LB_ERR) return;
  mystring text = to_utf8(line.data(), static_cast<size_t>(length));
  // An empty line is kept as one blank, so that a zero byte always ends a line.
  if (text.empty()) text.push_back(' ');
  log_overflow.store.insert(log_overflow.store.end(), text.begin(), text.end());
  log_overflow.store.push_back('\0');
  ++log_overflow.line_count;
  SendMessageW(list, LB_DELETESTRING, 0, 0);
}

// A line wider than the list makes it scroll sideways as far as the line
// goes (the widest line held so far, with a few pixels of the item's margin).
static void widen_to(HWND list, const mywstring& line) {
  HDC dc = GetDC(list);
  if (!dc) return;
  HGDIOBJ old = SelectObject(dc, drawing_objects.list_font);
  SIZE size = {0, 0};
  GetTextExtentPoint32W(dc, line.c_str(), static_cast<int>(line.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(list, dc);
  int wanted = size.cx + 4;
  if (wanted <= app.log_extent) return;
  app.log_extent = wanted;
  SendMessageW(list, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(wanted), 0);
}

void log_list_append(const char* line) {
  HWND list = app.log_list;
  if (!list) return;
  if (SendMessageW(list, LB_GETCOUNT, 0, 0) >= log_list_max) move_first_line_to_store(list);
  LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
  SendMessageW(list, WM_SETFONT, reinterpret_cast<WPARAM>(drawing_objects.list_font), FALSE);
  mywstring wide = to_wide(line);
  SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
  widen_to(list, wide);
  // Moving the caret to the new line scrolls it into view.
  if (SendMessageW(list, LB_SETCARETINDEX, static_cast<WPARAM>(count), FALSE) == LB_ERR)
    SendMessageW(list, LB_SETTOPINDEX, static_cast<WPARAM>(count), 0);
}

// Where a full pending line may be cut without splitting the character
// that the next byte continues.
static int carry_point(unsigned char next) {
  int cut = pending_line.fill;
  if (!utf8_continues(next)) return cut;
  int start = cut;
  while (start > 0 && cut - start < 3 && utf8_continues(static_cast<unsigned char>(pending_line.text[start - 1])))
    --start;
  if (start > 0 && static_cast<unsigned char>(pending_line.text[start - 1]) >= 0xC0) return start - 1;
  return cut;
}

static void flush_pending(int length) {
  char line[pending_line_size];
  memcpy(line, pending_line.text, static_cast<size_t>(length));
  line[length] = '\0';
  int rest = pending_line.fill - length;
  memmove(pending_line.text, pending_line.text + length, static_cast<size_t>(rest));
  pending_line.fill = rest;
  log_list_append(line);
}

// Lines added one after another are shown once, when the last is in: the
// list box then updates its scroll bar and face once, not once a line.
struct redraw_paused {
  HWND list;
  explicit redraw_paused(HWND l) : list(l) {
    if (list) SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  }
  ~redraw_paused() {
    if (!list) return;
    SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list, nullptr, TRUE);
  }
  redraw_paused(const redraw_paused&) = delete;
  redraw_paused& operator=(const redraw_paused&) = delete;
};

void log_text(const char* text) {
  redraw_paused paused(strchr(text, '\n') ? app.log_list : nullptr);
  for (const char* p = text; *p; ++p) {
    if (*p == '\n') {
      flush_pending(pending_line.fill);
      continue;
    }
    if (pending_line.fill == pending_line_size - 1) {
      int cut = carry_point(static_cast<unsigned char>(*p));
      flush_pending(cut > 0 ? cut : pending_line.fill);
    }
    pending_line.text[pending_line.fill++] = *p;
  }
}

int log_print(const char* text) {
  redraw_paused paused(app.log_list);
  size_t length = strlen(text);
  size_t at = 0;
  do {
    size_t piece = length - at;
    if (piece > print_line_max) {
      piece = print_line_max;
      // Back up to the first byte of a character.
      while (piece > 1 && utf8_continues(static_cast<unsigned char>(text[at + piece]))) --piece;
    }
    mystring line(text + at, piece);
    log_list_append(line.c_str());
    at += piece;
  } while (at < length);
  return static_cast<int>(length);
}

void free_log_overflow() {
  myvector<char>().swap(log_overflow.store);
  log_overflow.line_count = 0;
}

void clear_log() {
  if (app.log_list) {
    SendMessageW(app.log_list, LB_RESETCONTENT, 0, 0);
    SendMessageW(app.log_list, LB_SETHORIZONTALEXTENT, 0, 0);
  }
  app.log_extent = 0;
  free_log_overflow();
}
