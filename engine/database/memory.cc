// The guarded allocator, its out-of-memory reports, and the two error
// reports of the engine.
#include "engine/database/memory.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "engine/scan/run_state.h"
#include "engine/scan/scan.h"

long mallocspace = 0;

heap_functions the_heap = {std::malloc, std::realloc, std::free};

void (*out_of_memory_report)(int what, uint32_t size) = out_of_memory_console;

namespace {

// The hidden header in front of every block. 16 bytes, so that the address
// handed out keeps the alignment the heap gave.
struct block_header {
  uint32_t size;
  uint32_t spare[3];
};
static_assert(sizeof(block_header) == 16, "the header keeps blocks aligned");

block_header* header_of(void* block) { return static_cast<block_header*>(block) - 1; }

}  // namespace

void out_of_memory_console(int what, uint32_t size) {
  if (what == oom_realloc) fe_fatal("Out of memory in realloc", nullptr);
  ring_bell();
  std::printf("Out of memory in mymalloc\n try to alloc %" PRIu32 " bytes\n", size);
  std::printf("mallocspace = %ld \n", mallocspace);
  std::fflush(stdout);
  exit_program(1);
}

void out_of_memory_boxed(int what, uint32_t size) {
  ring_bell();
  if (what == oom_malloc) fe_fatal("Out of memory in mymalloc", nullptr);
  // A fixed buffer: the heap has just failed.
  char text[96];
  std::snprintf(text, sizeof text, "Out of memory in realloc try %lu bytes mallocspace = %ld", static_cast<unsigned long>(size),
                mallocspace);
  fe_fatal(text, nullptr);
}

void* mymalloc(uint32_t size) {
  void* raw = the_heap.allocate(sizeof(block_header) + static_cast<size_t>(size));
  if (!raw) {
    out_of_memory_report(oom_malloc, size);
    exit_program(1);  // a report that returns must not hand out nothing
  }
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
  mallocspace -= static_cast<long>(h->size);
  void* raw = the_heap.resize(h, sizeof(block_header) + static_cast<size_t>(new_size));
  if (!raw) {
    out_of_memory_report(oom_realloc, new_size);
    exit_program(1);
  }
  h = static_cast<block_header*>(raw);
  h->size = new_size;
  mallocspace += static_cast<long>(new_size);
  return h + 1;
}

void ring_bell() { the_front_end->bell(); }

void fe_error(const char* text) {
  ring_bell();
  message_box(text);
}

void fe_fatal(const char* text, FILE* file) {
  // The message box holds one line of the screen: 79 characters, cut
  // between characters. A fixed buffer, since the heap may just have
  // failed; it holds 79 characters of four bytes each.
  char message[79 * 4 + 1];
  std::snprintf(message, sizeof message, "Fatal Error: %s", text ? text : "");
  message[utf8_cut(message, 79)] = 0;
  ring_bell();
  message_box(message);
  if (file) std::fclose(file);
  exit_program(1);
}

mystring mysprintf_va(const char* format, va_list ap) {
  va_list again;
  va_copy(again, ap);
  int n = std::vsnprintf(nullptr, 0, format, again);
  va_end(again);
  mystring out;
  if (n > 0) {
    out.resize(static_cast<size_t>(n));
    va_copy(again, ap);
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
