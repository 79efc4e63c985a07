// The terminal of the console program: outside its full screen, keys read
// one at a time without echo, a key-waiting test and the Ctrl-Break request,
// which the interrupt handler only records; the one queue of keys waiting,
// which both read; and for the full screen its signals, its size and, on
// Windows, the console's cells and keys.
#pragma once

#include <cstdint>
#include <cstdio>

// How switches are written on the command line: "-S" on POSIX, "/S" on
// Windows (where "-S" is taken too); and the program's name in the usage.
extern const char console_switch_char;
extern const char* const console_usage_name;
// 1 when a command-line argument is a switch rather than a path.
int console_is_switch(const char* arg);
// 1 where an empty search path on the command line stands for the root of
// the current drive (Windows, as purgatew takes it); 0 where it names
// nothing and is refused as any missing path is.
extern const int console_empty_path_is_root;

// What console_read_key gives besides a key.
enum {
  console_key_ended = -1,  // input has ended: closed, or not a terminal
  console_key_break = -2,  // a Ctrl-Break request arrived while waiting
};

// Installs the Ctrl-Break (SIGINT) handler. It only records the request;
// the program asks its question at the next safe point.
void console_catch_break();
// 1 when a Ctrl-Break request is pending.
int console_break_pending();
// Takes the pending request: 1 when there was one, which is then cleared.
int console_take_break();
// Records a request as the handler does (the full screen's Ctrl-C key).
void console_note_break();

// Installs the handlers of SIGTERM and SIGHUP, which only record a request
// to stop, and ignores SIGPIPE (output to a reader that went away fails).
void console_catch_stop_signals();
// 1 once SIGTERM or SIGHUP arrived; a key wait then returns
// console_key_break at once.
int console_stop_signalled();
// Records or drops the request as the handler would (for tests).
void console_note_stop_signal();
void console_clear_stop_signal();

// How long the rest of an escape sequence (a cursor or function key) is
// waited for after its Esc: the halves of a key can arrive this far apart
// over a network link.
enum { console_escape_delay_ms = 100 };

// Waits for one key, without echo. Extended keys come as 0 followed by the
// PC scan code (Up 72, Down 80, Left 75, Right 77, Home 71, End 79, PgUp 73,
// PgDn 81, Ins 82, Del 83, F1 59 to F10 68); Enter is 13, Backspace 8, Esc
// 27. Pushed-back keys come first, whatever the input.
int console_read_key();
// 1 when a key can be read at once (a pushed-back one included).
int console_key_waiting();
// The same for a stop poll made before every file: the terminal itself is
// looked at no more than every few milliseconds, in between the answer is
// no (unless a key was pushed back).
int console_key_waiting_rationed();
// The next console_read_key returns key; the last pushed is read first.
void console_push_key(int key);
// Drops every pushed-back key.
void console_drop_keys();

// The one queue of keys waiting to be read, which the batch console and the
// full screen both read first: keys pushed back at its front
// (console_push_key), the rest of a decoded key at its back. It holds
// console_queue_size keys: a key queued at the back of a full queue is
// dropped, one pushed at its front takes the place of the last.
enum { console_queue_size = 64 };
void console_queue_key(int key);
// How many keys wait, and the first of them taken (only when one waits).
int console_keys_queued();
int console_next_queued();

// ---- the full screen's terminal ---------------------------------------------

// What a full screen is told between its reads: the window changed size,
// the stop key (or SIGTSTP) asks the program to stand still, or it was
// continued after a stop from outside. The handlers only record it; the
// screen acts on it at its next key read or flush. Windows tells none of
// these by a signal.
enum { console_resized = 1, console_stop_asked = 2, console_continued = 4 };
// Installed before the terminal is set up, so that the drawing library
// leaves these signals to us; released as they were found.
void console_catch_screen_signals();
void console_release_screen_signals();
// What was recorded (console_resized and the others); the bits of clear
// are taken away.
int console_screen_signals(int clear);
// 1 where the program may stop as a job: not when it was started with the
// stop key ignored (no job control), never on Windows.
int console_can_stop_job();
// Stops the program's process group as the terminal's stop key would, and
// returns once it is continued; what was recorded of the stop is cleared.
void console_stop_job();
// The size of the terminal that is the console's output (standard output,
// or what console_set_output gave); 0 when it tells one.
int console_window_size(int* cols, int* rows);

// For a full screen that reads standard input itself: waits up to ms, a
// signal (a resize) ending the wait early; and whether standard input has
// something to read now, its end or an error included.
void console_pause(int ms);
int console_input_pending();

// 1 when standard output is a terminal.
int console_output_is_terminal();
// 1 when standard error is a terminal (a character device on Windows).
int console_error_is_terminal();
// Asks that of fd from now on instead (for tests, with a pseudo-terminal
// or a file).
void console_set_output(int fd);

// The terminal a person answers the questions of a batch run at: standard
// output when it is a terminal; else, when the keys come from a terminal,
// that terminal (the run's output goes into a file, its questions to the
// person typing); else null.
FILE* console_terminal_output();

// Turns the terminal's echo off until console_restore, so that keys typed
// while nobody reads them (a batch run with Ctrl-Break disabled) do not
// print into the output. Nothing when the input is not a terminal or the
// program runs in the background.
void console_echo_off();

// Puts the terminal back as it was found; also done at exit.
void console_restore();

// Reads keys from fd instead of standard input, starting afresh (the
// terminal put back, no keys waiting). For tests, with a pseudo-terminal.
void console_set_input(int fd);

// ---- the Windows console as a full screen -----------------------------------

// On POSIX the full screen draws through the curses library; on Windows it
// draws cells on the console through these, which only the Windows half has.

// A character typed beyond ASCII comes as one key: its code point above
// console_key_unicode, far from every PC key code.
enum { console_key_unicode = 0x1000000 };

// One character cell: a UTF-16 character and its PC attribute (the
// console's colour bits are the PC's: blue 1, green 2, red 4, bright 8, the
// background above).
struct console_cell {
  uint16_t ch;
  uint8_t attr;
};

enum { console_screen_ok = 0, console_screen_none = 1, console_screen_small = 2 };
// Takes the console's window for a screen of cols x rows: what it shows,
// its cursor and its input mode are kept for console_screen_close; line
// input, echo, Ctrl-C processing and the mouse are turned off and the
// cursor hidden. console_screen_none when standard output or input is no
// console; console_screen_small, with the window's size in *have_cols and
// *have_rows, leaves the console as it was.
int console_screen_open(int cols, int rows, int* have_cols, int* have_rows);
// Puts cols x rows cells (row after row) at the window's top left corner,
// and shows the cursor at col, row (from 1) or hides it.
void console_screen_draw(const console_cell* cells, int cols, int rows, int cursor_visible, int cursor_col,
                         int cursor_row);
// Waits up to wait_ms for one input record of the console and hands put
// the keys it holds, in the PC codes (an extended key as 0 and its scan
// code); Ctrl-C is recorded as the break request. -1 when the input has
// ended.
int console_screen_keys(int wait_ms, void (*put)(int key));
// Puts back what the window showed, its cursor and its input mode.
void console_screen_close();
