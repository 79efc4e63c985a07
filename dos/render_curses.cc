#define NCURSES_WIDECHAR 1
#include "dos/render_curses.h"

#include <curses.h>
#include <langinfo.h>
#include <wchar.h>
#include <wctype.h>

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
  int too_small = 0;     // the terminal shrank below 80 x 25: the notice shows
  int notice_shown = 0;
};
renderer_record rr;

// PC colour numbers (blue 1, green 2, cyan 3, red 4, ...) in curses order.
const short pc_to_curses[8] = {COLOR_BLACK, COLOR_BLUE, COLOR_GREEN, COLOR_CYAN,
                               COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

void setup_colours() {
  rr.colours = 0;
  if (!has_colors()) return;
  start_color();
  // What the picture does not cover (a terminal larger than 80 x 25) keeps
  // the terminal's own colours.
  use_default_colors();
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
    int m = mono_attributes(a);
    if (m & mono_bold) *attr |= A_BOLD;
    if (m & mono_reverse) *attr |= A_REVERSE;
    if (m & mono_underline) *attr |= A_UNDERLINE;
  }
}

// Without a UTF-8 terminal: the line-drawing set where it has the shape,
// else plain ASCII.
chtype ascii_of(uint32_t ch) {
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
    wchar_t wc[2] = {static_cast<wchar_t>(cell_to_unicode(c.ch)), 0};
    cchar_t cc;
    setcchar(&cc, wc, attr, pair, nullptr);
    mvwadd_wch(stdscr, row, col, &cc);
  } else {
    mvwaddch(stdscr, row, col, ascii_of(c.ch) | attr | COLOR_PAIR(pair));
  }
}

// Job control and the window size: the console records them and the full
// screen acts on them at its next key read or flush. They are caught
// before the terminal is set up, so that ncurses leaves these signals to us.

// The next flush draws every cell, on a terminal cleared first.
void repaint() {
  rr.shown_valid = 0;
  rr.notice_shown = 0;
  clearok(curscr, TRUE);
}

// Takes the terminal's new size; below 80 x 25 the picture gives way to a
// notice until it is large enough again.
void take_size() {
  int cols = 0, rows = 0;
  if (console_window_size(&cols, &rows) == 0 && (cols != COLS || rows != LINES)) resizeterm(rows, cols);
  rr.too_small = COLS < screen_cols || LINES < screen_rows;
  repaint();
}

// Ctrl-Z or SIGTSTP: the terminal as the shell had it, the process group
// stopped as the terminal would stop it; on return everything is drawn again.
void suspend() {
  console_screen_signals(console_stop_asked);
  if (!console_can_stop_job()) return;
  endwin();
  fflush(stdout);
  console_stop_job();
  // The size may have changed while the program stood still.
  take_size();
}

// What the handlers recorded, acted on. A continue without our own suspend
// (SIGSTOP, then SIGCONT) may find the terminal changed by the shell.
void take_signals() {
  if (console_screen_signals(0) & console_stop_asked) suspend();
  int seen = console_screen_signals(console_continued | console_resized);
  if (seen & console_continued) {
    reset_prog_mode();
    take_size();
  }
  if (seen & console_resized) take_size();
}

void show_notice() {
  if (rr.notice_shown) return;
  mystring text = mysprintf("Please enlarge the terminal to 80 x 25 (it is %d x %d)", COLS, LINES);
  wattrset(stdscr, A_NORMAL);
  wbkgdset(stdscr, ' ');
  werase(stdscr);
  mvwaddnstr(stdscr, 0, 0, text.c_str(), COLS);
  leaveok(stdscr, TRUE);
  curs_set(0);
  rr.cursor_shown = 0;
  wnoutrefresh(stdscr);
  doupdate();
  rr.notice_shown = 1;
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
  // Ctrl-L draws the whole screen again, over whatever else was written to
  // the terminal; Ctrl-Z suspends (the raw terminal sends no signal).
  if (ch == 12) {
    repaint();
    return render_flush(1);
  }
  if (ch == 26) return suspend();
  if (ch == '\r' || ch == '\n') return screen_queue_key(key_enter);
  if (ch == 127 || ch == 8) return screen_queue_key(key_backspace);
  if (ch < 128) return screen_queue_key(static_cast<int>(ch));
  // A printable character typed in UTF-8 is one key; the editor keeps it
  // as typed. In other locales such keys are passed over.
  if (rr.utf8 && iswprint(ch)) screen_queue_key(unicode_key(static_cast<unsigned>(ch)));
}

// Waits up to 200 ms (wait 1) or not at all for one key of the terminal.
int key_source(int wait) {
  if (!rr.term) return -1;
  take_signals();
  // While the notice stands no key is read: what is typed stays in the
  // terminal's queue until the screen can be seen again.
  if (rr.too_small) {
    if (wait) {
      show_notice();
      console_pause(200);  // a resize ends the wait early
    }
    return 0;
  }
  // A search asks before every file; the terminal is looked at only every
  // few milliseconds, which no one pressing Esc can tell.
  if (!wait && !time_for(&rr.last_key_check, &rr.key_calls, 5)) return 0;
  auto start = std::chrono::steady_clock::now();
  wtimeout(stdscr, wait ? 200 : 0);
  wint_t ch = 0;
  int r = wget_wch(stdscr, &ch);
  if (r == ERR) {
    if (!wait || console_screen_signals(0)) return 0;
    // A read that fails at once although input is ready: end of file.
    auto spent = std::chrono::steady_clock::now() - start;
    if (spent < std::chrono::milliseconds(100) && console_input_pending()) {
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

const char* render_screen_name() { return "terminal"; }
// Every terminal is enlarged in its own way.
const char* render_enlarge_hint() { return ""; }

int render_start(int* cols, int* rows) {
  if (rr.term) return render_ok;
  // Without TERM nothing tells how to draw on the terminal.
  const char* term_name = os_getenv("TERM");
  if (!term_name || !*term_name) return render_no_term_name;
  setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  rr.utf8 = codeset && (strcmp(codeset, "UTF-8") == 0 || strcmp(codeset, "utf8") == 0);
  fflush(stdout);
  console_catch_screen_signals();
  SCREEN* term = newterm(nullptr, stdout, stdin);
  if (!term) {
    console_release_screen_signals();
    return render_no_terminal;
  }
  set_term(term);
  // A terminal that cannot move its cursor (TERM=dumb) would show nothing.
  const char* cup = tigetstr("cup");
  if (!cup || cup == reinterpret_cast<char*>(-1)) {
    endwin();
    delscreen(term);
    console_release_screen_signals();
    return render_no_terminal;
  }
  if (COLS < screen_cols || LINES < screen_rows) {
    *cols = COLS;
    *rows = LINES;
    endwin();
    delscreen(term);
    console_release_screen_signals();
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
  // How long an Esc waits for the rest of a key's sequence (unless the user
  // set ESCDELAY): long enough for the halves of an arrow key that a network
  // link delivered apart, short enough for Esc alone.
  if (!os_getenv("ESCDELAY")) set_escdelay(console_escape_delay_ms);
  setup_colours();
  curs_set(0);
  rr.cursor_shown = 0;
  rr.shown_valid = 0;
  rr.quick_errors = 0;
  rr.too_small = 0;
  rr.notice_shown = 0;
  rr.last_flush = std::chrono::steady_clock::time_point();
  screen_flush_hook = flush_hook;
  screen_key_source = key_source;
  screen_buffer.shows_in_one_column = rr.utf8 ? render_one_column : nullptr;
  if (!rr.exit_hook) {
    rr.exit_hook = 1;
    atexit(at_exit);
  }
  return render_ok;
}

void render_flush(int force) {
  if (!rr.term) return;
  take_signals();
  if (rr.too_small) return show_notice();
  if (rr.shown_valid && !screen_buffer.changed) return;
  if (force || !rr.shown_valid)
    rr.last_flush = std::chrono::steady_clock::now();
  else if (!time_for(&rr.last_flush, &rr.flush_calls, render_interval_ms))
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
  screen_buffer.shows_in_one_column = nullptr;
  // Leaving the alternate screen puts back what the terminal showed before;
  // a terminal without one is cleared in its own colours.
  const char* leave = tigetstr("rmcup");
  if (!leave || leave == reinterpret_cast<char*>(-1) || !*leave) {
    wattrset(stdscr, A_NORMAL);
    wbkgdset(stdscr, ' ');
    werase(stdscr);
    wnoutrefresh(stdscr);
    doupdate();
  }
  curs_set(1);
  endwin();
  delscreen(rr.term);
  rr.term = nullptr;
  console_release_screen_signals();
  fflush(stdout);
}

int render_monochrome() { return rr.term && rr.colours == 0; }

int render_one_column(uint32_t code_point) { return wcwidth(static_cast<wchar_t>(code_point)) == 1; }
