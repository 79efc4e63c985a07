#include "dos/screen_keys.h"

#include <cstdio>

#include "base/memory.h"
#include "dos/break.h"
#include "dos/screen.h"
#include "platform/console.h"

key_source_fn screen_key_source = nullptr;
void (*screen_flush_hook)(int force) = nullptr;
long screen_bell_count = 0;

// The keys wait in the console's one queue (platform/console.h): the
// second half of an extended key and a key pushed back after the results.
static int input_ended = 0;

void screen_queue_key(int code) { console_queue_key(code); }

void screen_push_key(int key) { console_push_key(key); }

int screen_input_ended() { return input_ended && console_keys_queued() == 0; }

void screen_reset_keys() {
  console_drop_keys();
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
    if (console_keys_queued()) return console_next_queued();
    if (input_ended || !screen_key_source || stop_answers_no()) {
      // A question whose input has ended is answered 'n'.
      input_ended = 1;
      return 'n';
    }
    screen_refresh(1);
    check_break();
    if (console_keys_queued()) continue;
    if (screen_key_source(1) < 0) input_ended = 1;
    check_break();
  }
}

int screen_key_waiting() {
  if (console_keys_queued()) return 1;
  if (input_ended || !screen_key_source) return 0;
  screen_refresh(0);
  if (screen_key_source(0) < 0) input_ended = 1;
  return console_keys_queued() > 0;
}
