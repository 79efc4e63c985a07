// The one queue of keys waiting to be read, shared by the batch console and
// the full screen of either system: a ring, pushed-back keys at its front.
#include "platform/console.h"

namespace {

struct key_queue {
  int keys[console_queue_size];
  int head = 0;
  int count = 0;
};
key_queue queue;

}  // namespace

void console_queue_key(int key) {
  if (queue.count == console_queue_size) return;
  queue.keys[(queue.head + queue.count) % console_queue_size] = key;
  ++queue.count;
}

// A key pushed back is the one asked for next: when the queue is full, the
// last key gives way to it.
void console_push_key(int key) {
  if (queue.count == console_queue_size) --queue.count;
  queue.head = (queue.head + console_queue_size - 1) % console_queue_size;
  queue.keys[queue.head] = key;
  ++queue.count;
}

int console_keys_queued() { return queue.count; }

int console_next_queued() {
  int key = queue.keys[queue.head];
  queue.head = (queue.head + 1) % console_queue_size;
  --queue.count;
  return key;
}

void console_drop_keys() { queue.count = 0; }
