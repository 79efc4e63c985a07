// The keyboard of the full screen: keys in the PC codes, a queue that
// remembers the second half of an extended key and keys pushed back, and the
// hooks through which the renderer (or a test) supplies keys and shows the
// screen.
#pragma once

#include "platform/console.h"

// PC key codes. An extended key arrives as 0 followed by its scan code.
enum {
  key_backspace = 8,
  key_enter = 13,
  key_esc = 27,
  scan_f1 = 59,
  scan_home = 71,
  scan_up = 72,
  scan_pgup = 73,
  scan_left = 75,
  scan_right = 77,
  scan_end = 79,
  scan_down = 80,
  scan_pgdn = 81,
  scan_insert = 82,
  scan_delete = 83,
};

// A character typed beyond ASCII (in a UTF-8 locale) comes as one key: its
// code point above key_unicode, far from every PC key code.
enum { key_unicode = console_key_unicode };
inline int unicode_key(unsigned code_point) { return key_unicode + static_cast<int>(code_point); }
inline int is_unicode_key(int key) { return key >= key_unicode; }

// Supplies keys with screen_queue_key. With wait 1 it returns only once a
// key was queued; with wait 0 it queues what is waiting, if anything.
// Returns -1 when the input has ended.
typedef int (*key_source_fn)(int wait);
extern key_source_fn screen_key_source;
// Puts the screen buffer on the terminal: force 1 now, force 0 only when
// the last time was long enough ago. Null while no renderer runs.
extern void (*screen_flush_hook)(int force);

// Adds a key code at the end of the queue.
void screen_queue_key(int code);
// 1 once the input has ended: every later read gives 'n' at once.
int screen_input_ended();
// Empties the queue and forgets the end of input (tests start afresh).
void screen_reset_keys();
// Shows what was drawn, now (force 1) or when it is due (force 0).
void screen_refresh(int force);
// The bell: BEL on standard output.
void screen_bell();
// How many times the bell rang (the tests listen for it).
extern long screen_bell_count;
