// The guarded allocator, at the bottom of the program: the OS layer and the
// engine both allocate through it, and it depends on nothing above it.
//
// Every block comes from mymalloc; running out of memory ends the program,
// so no caller tests for failure. The engine's containers allocate through
// my_allocator so that they are counted in mallocspace too.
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

// How running out of memory is reported; the report ends the program. what:
// oom_malloc, oom_realloc, or oom_too_large (a container asked for more
// than one block can hold; size is then 0). The plain form, in force until
// a program puts its own in place, needs no front end: the bell and the
// lines on standard output (the fatal lines on standard error), exit code 1.
// The engine's forms go through the program's front end.
enum { oom_malloc = 0, oom_realloc = 1, oom_too_large = 2 };
void out_of_memory_plain(int what, uint32_t size);
extern void (*out_of_memory_report)(int what, uint32_t size);
// The report, and the end of the program should the report come back.
[[noreturn]] void out_of_memory(int what, uint32_t size);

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
    if ((n != 0 && bytes / n != sizeof(T)) || bytes > 0xFFFFFFFFu) out_of_memory(oom_too_large, 0);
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
