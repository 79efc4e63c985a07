#define NCURSES_WIDECHAR 1
#include "dos/render_curses.h"

#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dos/screen_buffer.h"
#include "dos/screen_keys.h"
#include "platform/console.h"
#include "platform/os.h"

namespace {

struct renderer_record {
  SCREEN* term = nullptr;
  int utf8 = 0;
  int colours = 0;  // 0 none, 8 (bright by bold), 16
  screen_cell shown[screen_rows][screen_cols];
  int shown_valid = 0;
  int cursor_shown = -1;
  std::chrono::steady_clock::time_point last_flush;
  std::chrono::steady_clock::time_point last_key_check;
  unsigned flush_calls = 0, key_calls = 0;
  int quick_errors = 0;  // reads that failed at once: the input has ended
  int exit_hook = 0;
};
renderer_record rr;

// PC colour numbers (blue 1, green 2, cyan 3, red 4, ...) in curses order.
const short pc_to_curses[8] = {COLOR_BLACK, COLOR_BLUE, COLOR_GREEN, COLOR_CYAN,
                               COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

void setup_colours() {
  rr.colours = 0;
  if (!has_colors()) return;
  start_color();
  if (COLORS >= 16 && COLOR_PAIRS > 128) {
    rr.colours = 16;
    for (int bg = 0; bg < 8; ++bg)
      for (int fg = 0; fg < 16; ++fg)
        init_pair(static_cast<short>(1 + bg * 16 + fg), static_cast<short>(pc_to_curses[fg & 7] + (fg & 8)),
                  pc_to_curses[bg]);
  } else {
    rr.colours = 8;
    for (int bg = 0; bg < 8; ++bg)
      for (int fg = 0; fg < 8; ++fg)
        if (1 + bg * 8 + fg < COLOR_PAIRS)
          init_pair(static_cast<short>(1 + bg * 8 + fg), pc_to_curses[fg], pc_to_curses[bg]);
  }
}

// The curses attribute and colour pair of a PC text attribute. The blink
// bit is not shown.
void attr_of(uint8_t a, attr_t* attr, short* pair) {
  int fg = a & 0x0F, bg = (a >> 4) & 0x07;
  *attr = A_NORMAL;
  *pair = 0;
  if (rr.colours == 16) {
    *pair = static_cast<short>(1 + bg * 16 + fg);
  } else if (rr.colours == 8) {
    int p = 1 + bg * 8 + (fg & 7);
    // The last pair may be missing; it is grey on grey, which shows nothing.
    if (p >= COLOR_PAIRS) p = 1 + bg * 8;
    *pair = static_cast<short>(p);
    if (fg & 8) *attr |= A_BOLD;
  } else {
    if (bg != 0 && bg != 1) *attr |= A_REVERSE;
    if (fg & 8) *attr |= A_BOLD;
  }
}

// Without a UTF-8 terminal: the line-drawing set where it has the shape,
// else plain ASCII.
chtype ascii_of(uint8_t ch) {
  if (ch >= 32 && ch < 127) return ch;
  switch (ch) {
    case 0xB0: case 0xB1: case 0xB2: return ACS_CKBOARD;
    case 0xDB: case 0xDC: case 0xDF: case 0xDD: case 0xDE: return ACS_BLOCK;
    case 0xB3: case 0xBA: return ACS_VLINE;
    case 0xC4: case 0xCD: return ACS_HLINE;
    case 0xDA: case 0xC9: return ACS_ULCORNER;
    case 0xBF: case 0xBB: return ACS_URCORNER;
    case 0xC0: case 0xC8: return ACS_LLCORNER;
    case 0xD9: case 0xBC: return ACS_LRCORNER;
    case 0xFE: return ACS_BULLET;
    case 0: case 0xFF: return ' ';
    default: return '?';
  }
}

void draw_cell(int row, int col, const screen_cell& c) {
  attr_t attr;
  short pair;
  attr_of(c.attr, &attr, &pair);
  if (rr.utf8) {
    wchar_t wc[2] = {static_cast<wchar_t>(cp437_to_unicode(c.ch)), 0};
    cchar_t cc;
    setcchar(&cc, wc, attr, pair, nullptr);
    mvwadd_wch(stdscr, row, col, &cc);
  } else {
    mvwaddch(stdscr, row, col, ascii_of(c.ch) | attr | COLOR_PAIR(pair));
  }
}

void flush_hook(int force) { render_flush(force); }

// Whether ms milliseconds have passed since *last (then *last is now). The
// clock is read on every 8th call only: the callers come once per file.
int time_for(std::chrono::steady_clock::time_point* last, unsigned* calls, int ms) {
  if (++*calls & 7) return 0;
  auto now = std::chrono::steady_clock::now();
  if (now - *last < std::chrono::milliseconds(ms)) return 0;
  *last = now;
  return 1;
}

void at_exit() { render_stop(); }

// Ctrl-C in the raw terminal is a key, not a signal: recorded as the
// Ctrl-Break handler records it, asked about at the key read.
void ctrl_c_pressed() { console_note_break(); }

void queue_extended(int scan) {
  screen_queue_key(0);
  screen_queue_key(scan);
}

void queue_function_key(int k) {
  if (k >= KEY_F(1) && k <= KEY_F(10)) return queue_extended(59 + (k - KEY_F(1)));
  switch (k) {
    case KEY_F(11): return queue_extended(133);
    case KEY_F(12): return queue_extended(134);
    case KEY_HOME: case KEY_A1: return queue_extended(scan_home);
    case KEY_UP: return queue_extended(scan_up);
    case KEY_PPAGE: case KEY_A3: return queue_extended(scan_pgup);
    case KEY_LEFT: return queue_extended(scan_left);
    case KEY_B2: return queue_extended(76);
    case KEY_RIGHT: return queue_extended(scan_right);
    case KEY_END: case KEY_C1: return queue_extended(scan_end);
    case KEY_DOWN: return queue_extended(scan_down);
    case KEY_NPAGE: case KEY_C3: return queue_extended(scan_pgdn);
    case KEY_IC: return queue_extended(scan_insert);
    case KEY_DC: return queue_extended(scan_delete);
    case KEY_BTAB: return queue_extended(15);
    case KEY_BACKSPACE: return screen_queue_key(key_backspace);
    case KEY_ENTER: return screen_queue_key(key_enter);
    case KEY_RESIZE:
      // Everything is drawn again on the resized terminal.
      rr.shown_valid = 0;
      clearok(curscr, TRUE);
      return;
    default: return;  // keys the PC keyboard does not have
  }
}

void queue_char(wint_t ch) {
  if (ch == 3) return ctrl_c_pressed();
  if (ch == '\r' || ch == '\n') return screen_queue_key(key_enter);
  if (ch == 127 || ch == 8) return screen_queue_key(key_backspace);
  if (ch < 256 && ch < 128) return screen_queue_key(static_cast<int>(ch));
  // A character typed in UTF-8: its code page 437 code, if it has one.
  char utf8[8];
  mbstate_t st;
  memset(&st, 0, sizeof st);
  size_t n = wcrtomb(utf8, static_cast<wchar_t>(ch), &st);
  if (n == static_cast<size_t>(-1)) return;
  utf8[n] = 0;
  mystring cells;
  text_to_cp437(utf8, &cells);
  if (cells.size() == 1 && cells[0] != '?') screen_queue_key(static_cast<uint8_t>(cells[0]));
}

// Waits up to 200 ms (wait 1) or not at all for one key of the terminal.
int key_source(int wait) {
  if (!rr.term) return -1;
  // A search asks before every file; the terminal is looked at only every
  // few milliseconds, which no one pressing Esc can tell.
  if (!wait && !time_for(&rr.last_key_check, &rr.key_calls, 5)) return 0;
  auto start = std::chrono::steady_clock::now();
  wtimeout(stdscr, wait ? 200 : 0);
  wint_t ch = 0;
  int r = wget_wch(stdscr, &ch);
  if (r == ERR) {
    if (!wait) return 0;
    // A read that fails at once although input is ready: end of file.
    auto spent = std::chrono::steady_clock::now() - start;
    struct pollfd pfd = {fileno(stdin), POLLIN, 0};
    if (spent < std::chrono::milliseconds(100) && poll(&pfd, 1, 0) == 1 &&
        (pfd.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) {
      if (++rr.quick_errors >= 3) return -1;
    } else {
      rr.quick_errors = 0;
    }
    return 0;
  }
  rr.quick_errors = 0;
  if (r == KEY_CODE_YES)
    queue_function_key(static_cast<int>(ch));
  else
    queue_char(ch);
  return 0;
}

}  // namespace

int render_start(int* cols, int* rows) {
  if (rr.term) return render_ok;
  setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  rr.utf8 = codeset && (strcmp(codeset, "UTF-8") == 0 || strcmp(codeset, "utf8") == 0);
  fflush(stdout);
  SCREEN* term = newterm(nullptr, stdout, stdin);
  if (!term) return render_no_terminal;
  set_term(term);
  // A terminal that cannot move its cursor (TERM=dumb) would show nothing.
  const char* cup = tigetstr("cup");
  if (!cup || cup == reinterpret_cast<char*>(-1)) {
    endwin();
    delscreen(term);
    return render_no_terminal;
  }
  if (COLS < screen_cols || LINES < screen_rows) {
    *cols = COLS;
    *rows = LINES;
    endwin();
    delscreen(term);
    return render_too_small;
  }
  rr.term = term;
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  intrflush(stdscr, FALSE);
  meta(stdscr, TRUE);
  scrollok(stdscr, FALSE);
  // The picture is drawn whole: no look at the keyboard between its lines.
  typeahead(-1);
  // Esc alone must not wait long for the rest of a key sequence (unless the
  // user set ESCDELAY).
  if (!os_getenv("ESCDELAY")) set_escdelay(25);
  setup_colours();
  curs_set(0);
  rr.cursor_shown = 0;
  rr.shown_valid = 0;
  rr.quick_errors = 0;
  rr.last_flush = std::chrono::steady_clock::time_point();
  screen_flush_hook = flush_hook;
  screen_key_source = key_source;
  if (!rr.exit_hook) {
    rr.exit_hook = 1;
    atexit(at_exit);
  }
  return render_ok;
}

void render_flush(int force) {
  if (!rr.term) return;
  if (rr.shown_valid && !screen_buffer.changed) return;
  if (force || !rr.shown_valid)
    rr.last_flush = std::chrono::steady_clock::now();
  else if (!time_for(&rr.last_flush, &rr.flush_calls, 20))
    return;
  // A bell written through standard output goes out before the picture.
  fflush(stdout);
  for (int r = 0; r < screen_rows; ++r)
    for (int c = 0; c < screen_cols; ++c) {
      const screen_cell& cell = screen_buffer.cells[r][c];
      if (rr.shown_valid && cell == rr.shown[r][c]) continue;
      draw_cell(r, c, cell);
      rr.shown[r][c] = cell;
    }
  rr.shown_valid = 1;
  screen_buffer.changed = 0;
  int visible = screen_buffer.cursor_visible ? 1 : 0;
  if (visible) wmove(stdscr, screen_buffer.cursor_row - 1, screen_buffer.cursor_col - 1);
  if (visible != rr.cursor_shown) {
    curs_set(visible);
    rr.cursor_shown = visible;
  }
  leaveok(stdscr, visible ? FALSE : TRUE);
  wnoutrefresh(stdscr);
  doupdate();
}

void render_stop() {
  if (!rr.term) return;
  screen_flush_hook = nullptr;
  screen_key_source = nullptr;
  // Cleared in the terminal's own colours, then the normal cursor.
  wattrset(stdscr, A_NORMAL);
  wbkgdset(stdscr, ' ');
  werase(stdscr);
  wnoutrefresh(stdscr);
  doupdate();
  curs_set(1);
  endwin();
  delscreen(rr.term);
  rr.term = nullptr;
  fflush(stdout);
}
