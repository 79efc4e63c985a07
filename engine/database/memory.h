// The guarded allocator and the two error reports.
//
// Every block of the engine comes from mymalloc; running out of memory ends
// the program, so no caller tests for failure. The engine's containers
// allocate through my_allocator so that they are counted in mallocspace too.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Total of the requested sizes of all live blocks, headers not counted.
extern long mallocspace;

void* mymalloc(uint32_t size);
void myfree(void* block);
void* myrealloc(void* block, uint32_t new_size);

// A non-fatal report: bell and message box, then the caller goes on.
void fe_error(const char* text);
// "Fatal Error: " and the text, the stream (if any) closed, exit code 1.
[[noreturn]] void fe_fatal(const char* text, FILE* file);

// The bell: BEL written to standard output.
void ring_bell();

// How running out of memory is reported. The console form (the default)
// writes its lines to standard output and ends the program; the boxed form
// rings the bell and goes through fe_fatal, for the windowed program, which
// puts it in place at start-up. what: oom_malloc or oom_realloc.
enum { oom_malloc = 0, oom_realloc = 1 };
void out_of_memory_console(int what, uint32_t size);
void out_of_memory_boxed(int what, uint32_t size);
extern void (*out_of_memory_report)(int what, uint32_t size);

// The heap beneath mymalloc. Tests put one in place that fails on purpose.
struct heap_functions {
  void* (*allocate)(size_t size);
  void* (*resize)(void* block, size_t size);
  void (*release)(void* block);
};
extern heap_functions the_heap;

template <class T>
struct my_allocator {
  typedef T value_type;
  my_allocator() = default;
  template <class U>
  my_allocator(const my_allocator<U>&) {}
  T* allocate(std::size_t n) {
    std::size_t bytes = n * sizeof(T);
    if ((n != 0 && bytes / n != sizeof(T)) || bytes > 0xFFFFFFFFu) fe_fatal("Out of memory in mymalloc", nullptr);
    return static_cast<T*>(mymalloc(static_cast<uint32_t>(bytes)));
  }
  void deallocate(T* p, std::size_t) { myfree(p); }
  template <class U>
  bool operator==(const my_allocator<U>&) const { return true; }
  template <class U>
  bool operator!=(const my_allocator<U>&) const { return false; }
};

typedef std::basic_string<char, std::char_traits<char>, my_allocator<char>> mystring;
template <class T>
using myvector = std::vector<T, my_allocator<T>>;

// printf into a mystring, whatever the length.
mystring mysprintf(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
// The same with a caller's own argument list, which it leaves as it was.
mystring mysprintf_va(const char* format, va_list ap)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 0)))
#endif
    ;
