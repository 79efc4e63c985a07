// Pieces of the OS layer that both halves share: the wait for a started
// program within its limits, and where scratch directories are made.
#pragma once

#include <cstdint>

#include "platform/os.h"

// What a half tells the wait about the program it started.
struct run_wait_ops {
  // Waits up to ms milliseconds for the program to end: 1 once it has
  // ended, with its exit code in *code (-1 when it did not exit); 0 while it
  // runs; -1 when it can no longer be waited for.
  int (*wait)(void* ctx, int ms, int* code);
  // The bytes below the watched directory, counting stopped once past
  // limit; null when nothing is watched.
  int64_t (*watched_bytes)(void* ctx, int64_t limit);
  void* ctx;
};

enum { run_ended = 0, run_over_limit = 1, run_lost = 2 };

// Waits for the program, calling poll now and then. Returns run_ended with
// its exit code in *code, run_over_limit when it went past a limit of
// limits, or run_lost; in the last two it may still run, for the half to
// stop.
int run_wait(const os_run_limits* limits, const run_wait_ops& ops, void (*poll)(void*), void* poll_ctx, int* code);

// The first of bases (ending in a null) that names a usable directory, else
// null: the half then takes the system's own temporary directory.
const char* temp_base_from(const char* const* bases, bool (*usable)(const char* path));

// Writes the whole content of from into to, from the start. 0 when all of
// it was written.
int copy_file_content(os_file* from, os_file* to);

