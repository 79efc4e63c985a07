// The guarded allocator and its plain out-of-memory report.
#include "base/memory.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

long mallocspace = 0;

// The three entries must work on one heap, since a block obtained through allocate or resize is
// later handed to resize or release.
heap_functions the_heap = {std::malloc, std::realloc, std::free};

void (*out_of_memory_report)(int what, uint32_t size) = out_of_memory_plain;

namespace {

// The hidden header in front of every block. 16 bytes, so that the address
// handed out keeps the alignment the heap gave.
struct block_header {
  uint32_t size;
  uint32_t spare[3];
};
static_assert(sizeof(block_header) == 16, "the header keeps blocks aligned");

// Only for addresses mymalloc or myrealloc handed out; callers test for null first, as stepping
// back from it would give a bogus header.
block_header* header_of(void* block) { return static_cast<block_header*>(block) - 1; }

}  // namespace

void out_of_memory_plain(int what, uint32_t size) {
  // The heap has just failed: nothing here allocates.
  std::fputc(7, stdout);
  if (what == oom_malloc) {
    std::printf("Out of memory in mymalloc\n try to alloc %" PRIu32 " bytes\n", size);
    std::printf("mallocspace = %ld \n", mallocspace);
  }
  // Flushed before the lines on standard error, so that the bell comes first when both streams
  // share a destination.
  std::fflush(stdout);
  if (what == oom_realloc) std::fputs("Fatal Error: Out of memory in realloc\n", stderr);
  if (what == oom_too_large) std::fputs("Fatal Error: Out of memory in mymalloc\n", stderr);
  std::exit(1);
}

void out_of_memory(int what, uint32_t size) {
  out_of_memory_report(what, size);
  std::exit(1);  // a report that returns must not hand out nothing
}

void* mymalloc(uint32_t size) {
  // The sum is made in size_t: where that has 64 bits, 0xFFFFFFFF + 16 gives 4294967311 instead of
  // wrapping to 15. A size of 0 still requests the header.
  void* raw = the_heap.allocate(sizeof(block_header) + static_cast<size_t>(size));
  if (!raw) out_of_memory(oom_malloc, size);
  block_header* h = static_cast<block_header*>(raw);
  h->size = size;
  mallocspace += static_cast<long>(size);
  return h + 1;
}

void myfree(void* block) {
  if (!block) return;
  block_header* h = header_of(block);
  mallocspace -= static_cast<long>(h->size);
  the_heap.release(h);
}

void* myrealloc(void* block, uint32_t new_size) {
  if (!block) return mymalloc(new_size);
  block_header* h = header_of(block);
  // Read before the resize, which may move the block and leave h dangling. Growing 20 to 50 takes
  // off 20 here and adds 50 below.
  mallocspace -= static_cast<long>(h->size);
  void* raw = the_heap.resize(h, sizeof(block_header) + static_cast<size_t>(new_size));
  if (!raw) out_of_memory(oom_realloc, new_size);
  h = static_cast<block_header*>(raw);
  // The resize carried the old size along; left there, it would make a later myfree subtract the
  // wrong amount.
  h->size = new_size;
  mallocspace += static_cast<long>(new_size);
  return h + 1;
}

mystring mysprintf_va(const char* format, va_list ap) {
  va_list again;
  // Formatting uses up an argument list, so the measuring pass and the writing pass each get their
  // own copy of ap.
  va_copy(again, ap);
  int n = std::vsnprintf(nullptr, 0, format, again);
  va_end(again);
  mystring out;
  // A negative n is a formatting error; it gives an empty string, as does an empty result.
  if (n > 0) {
    out.resize(static_cast<size_t>(n));
    va_copy(again, ap);
    // For "abc" n is 3 and the limit 4: the terminator lands on the string's own, at out[3].
    std::vsnprintf(&out[0], static_cast<size_t>(n) + 1, format, again);
    va_end(again);
  }
  return out;
}

mystring mysprintf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  mystring out = mysprintf_va(format, ap);
  va_end(ap);
  return out;
}
