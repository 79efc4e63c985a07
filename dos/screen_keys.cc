/*
 * Hands out key codes from a small queue, first in, first out, and asks screen_key_source for more
 * when it is empty. screen_read_key draws the screen and then blocks, while screen_key_waiting
 * only polls. Both note the end of input in input_ended; keys still queued are delivered before
 * reads turn to 'n'.
 */
#include "dos/screen_keys.h"

#include <cstdio>

#include "base/memory.h"
#include "dos/break.h"
#include "dos/screen.h"

key_source_fn screen_key_source = nullptr;
void (*screen_flush_hook)(int force) = nullptr;
long screen_bell_count = 0;

// A few keys at most wait here: the second half of an extended key and a
// key pushed back after the results.
static int key_queue[64];
static int key_count = 0;
static int input_ended = 0;

void screen_queue_key(int code) {
  if (key_count < static_cast<int>(sizeof key_queue / sizeof key_queue[0])) key_queue[key_count++] = code;
}

void screen_push_key(int key) {
  // A full queue loses its last key, so the pushed one always fits in front.
  if (key_count == static_cast<int>(sizeof key_queue / sizeof key_queue[0])) --key_count;
  for (int i = key_count; i > 0; --i) key_queue[i] = key_queue[i - 1];
  key_queue[0] = key;
  ++key_count;
}

// The caller makes sure that key_count is not 0.
static int pop_key() {
  int k = key_queue[0];
  --key_count;
  for (int i = 0; i < key_count; ++i) key_queue[i] = key_queue[i + 1];
  return k;
}

int screen_input_ended() { return input_ended && key_count == 0; }

void screen_reset_keys() {
  key_count = 0;
  input_ended = 0;
}

void screen_refresh(int force) {
  if (screen_flush_hook) screen_flush_hook(force);
}

void screen_bell() {
  ++screen_bell_count;
  ring_bell();
}

int screen_read_key() {
  for (;;) {
    if (key_count) return pop_key();
    if (input_ended || !screen_key_source || stop_answers_no()) {
      // A question whose input has ended is answered 'n'.
      input_ended = 1;
      return 'n';
    }
    screen_refresh(1);
    check_break();
    // A key queued during the refresh or the break check is taken before blocking for another.
    if (key_count) continue;
    if (screen_key_source(1) < 0) input_ended = 1;
    check_break();
  }
}

int screen_key_waiting() {
  if (key_count) return 1;
  if (input_ended || !screen_key_source) return 0;
  screen_refresh(0);
  if (screen_key_source(0) < 0) input_ended = 1;
  return key_count > 0;
}
