// The allocator on its own: the count of live bytes, and the plain
// out-of-memory report, which needs no front end.
#include "base/memory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include "base/failing_heap.h"

namespace {

TEST(mallocspace, follows_allocations_and_frees) {
  long base = mallocspace;
  void* a = mymalloc(10);
  void* b = mymalloc(20);
  EXPECT_EQ(mallocspace, base + 30);
  myfree(a);
  EXPECT_EQ(mallocspace, base + 20);
  myfree(b);
  EXPECT_EQ(mallocspace, base);
}

TEST(mallocspace, realloc_grows_and_keeps_contents) {
  long base = mallocspace;
  unsigned char* p = static_cast<unsigned char*>(mymalloc(20));
  for (int i = 0; i < 20; i++) p[i] = static_cast<unsigned char>(i * 7 + 1);
  p = static_cast<unsigned char*>(myrealloc(p, 50));
  EXPECT_EQ(mallocspace, base + 50);
  for (int i = 0; i < 20; i++) EXPECT_EQ(p[i], static_cast<unsigned char>(i * 7 + 1)) << i;
  std::memset(p, 0xAB, 50);  // the whole new size is usable
  p = static_cast<unsigned char*>(myrealloc(p, 5));
  EXPECT_EQ(mallocspace, base + 5);
  EXPECT_EQ(p[4], 0xAB);
  myfree(p);
  EXPECT_EQ(mallocspace, base);
}

TEST(mallocspace, large_block_served_whole_and_aligned) {
  long base = mallocspace;
  const uint32_t size = 200000;  // above 65,535, as the index of a large database
  unsigned char* p = static_cast<unsigned char*>(mymalloc(size));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  std::memset(p, 1, size);
  EXPECT_EQ(mallocspace, base + static_cast<long>(size));
  myfree(p);
  EXPECT_EQ(mallocspace, base);
}

TEST(mallocspace, null_is_harmless) {
  long base = mallocspace;
  myfree(nullptr);
  void* p = myrealloc(nullptr, 12);
  EXPECT_EQ(mallocspace, base + 12);
  myfree(p);
  EXPECT_EQ(mallocspace, base);
}

TEST(mallocspace, engine_containers_are_counted) {
  long base = mallocspace;
  {
    myvector<int> v(1000);
    EXPECT_GE(mallocspace, base + 4000);
    mystring s(100, 'x');
    EXPECT_GE(mallocspace, base + 4100);
  }
  EXPECT_EQ(mallocspace, base);
}

// A death test sees only standard error: standard output is sent there too,
// in binary, so that the bytes are checked as written.
void stdout_onto_stderr() {
  std::fflush(stdout);
#ifdef _WIN32
  _setmode(_fileno(stderr), _O_BINARY);
  _dup2(_fileno(stderr), _fileno(stdout));
  _setmode(_fileno(stdout), _O_BINARY);
#else
  dup2(2, 1);
#endif
}

void fail_malloc() {
  failing_heap fail;
  mallocspace = 1234;  // the child's own count, so that the line is known
  mymalloc(4000000000u);
}

void fail_realloc() {
  void* block = mymalloc(24);
  failing_heap fail;
  myrealloc(block, 70000);
}

void ask_too_much() {
  // More than one block can hold: the heap is never asked.
  failing_heap fail;
  myvector<uint64_t> v;
  v.reserve(0x20000001u);
}

TEST(out_of_memory, plain_form_needs_no_front_end) {
  struct form_case {
    const char* name;
    void (*run)();
    const char* output;  // standard output, then standard error
  };
  const form_case cases[] = {
      {"malloc", fail_malloc, "\aOut of memory in mymalloc\n try to alloc 4000000000 bytes\nmallocspace = 1234 \n$"},
      {"realloc", fail_realloc, "\aFatal Error: Out of memory in realloc\n$"},
      {"too large", ask_too_much, "\aFatal Error: Out of memory in mymalloc\n$"},
  };
  for (const form_case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(out_of_memory_report, out_of_memory_plain);
    EXPECT_EXIT(
        {
          stdout_onto_stderr();
          c.run();
        },
        testing::ExitedWithCode(1), std::string("^") + c.output);
  }
}

TEST(out_of_memory, ends_the_program_when_a_report_comes_back) {
  EXPECT_EXIT(
      {
        out_of_memory_report = [](int what, uint32_t size) { std::fprintf(stderr, "report %d %u\n", what, size); };
        failing_heap fail;
        void* p = mymalloc(77);
        std::fprintf(stderr, "handed out %p\n", p);  // never reached
      },
      testing::ExitedWithCode(1), "^report 0 77\n$");
}

}  // namespace
