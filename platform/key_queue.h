// Keys waiting to be read by a console half: pushed-back ones at the front,
// the rest of a decoded sequence at the back. A key that finds the queue
// full is dropped.
#pragma once

struct key_queue {
  static const int size = 32;
  int keys[size];
  int head = 0;
  int count = 0;

  void back(int key) {
    if (count == size) return;
    keys[(head + count) % size] = key;
    ++count;
  }
  void front(int key) {
    if (count == size) return;
    head = (head + size - 1) % size;
    keys[head] = key;
    ++count;
  }
  int pop() {
    int key = keys[head];
    head = (head + 1) % size;
    --count;
    return key;
  }
};
