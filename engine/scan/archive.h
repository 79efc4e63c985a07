// The archive check beyond what the walk calls (scan.h): the kinds, the
// unpacker limits and the argument vectors, for the program's settings and
// for tests.
#pragma once

#include <cstdint>

#include "base/memory.h"
#include "engine/scan/scan.h"
#include "platform/os.h"
#include "platform/unpackers.h"

// One unpacker run is stopped after this many seconds, or when the scratch
// directory grows past this many bytes; the environment variables
// PURGATEX_UNPACK_SECONDS and PURGATEX_UNPACK_BYTES (a number, for bytes
// with an optional K, M or G) replace them, 0 meaning no limit.
const int default_unpack_seconds = 120;
const int64_t default_unpack_bytes = int64_t(512) << 20;

// Reads the two settings; a value that is not such a number is fatal.
void read_unpack_limits();
int unpack_limit_seconds();
int64_t unpack_limit_bytes();
// 1 and the value when text is a number (with a K/M/G suffix if allowed).
int parse_unpack_limit(const char* text, int allow_suffix, int64_t* out);

// The scratch directory ending in the separator, or "" when there is none.
const char* scratch_directory();

// Tests only: every kind goes to its unpacker, none is read in the process,
// from the next setup_archive_check on.
void use_unpackers_only(int on);

// Puts what an unpacker left in the scratch directory in the archive's own
// order where the kind's headers tell it (.arj); else leaves it as listed.
// The archive is `name` in dir (a path when dir is null).
void archive_order(int kind, os_dir* dir, const char* name, myvector<dir_entry>* listing);

// The unpacker's argument vector for one archive (program first), into the
// scratch directory with the run's pattern. 0 when the archive cannot be
// handed to its unpacker as a name of its own.
int unpack_arguments(int kind, const char* full_path, myvector<mystring>* args);
