// For tests: a heap that refuses every request while the object lives; the
// real one is put back at the end.
#pragma once

#include "base/memory.h"

struct failing_heap {
  heap_functions saved = the_heap;
  failing_heap() {
    the_heap.allocate = [](size_t) -> void* { return nullptr; };
    the_heap.resize = [](void*, size_t) -> void* { return nullptr; };
  }
  ~failing_heap() { the_heap = saved; }
};
