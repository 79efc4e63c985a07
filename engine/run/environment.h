// The settings of the environment: read once, at start-up, into the run
// record; nothing else in the engine asks the environment.
#pragma once

#include <cstdint>

#include "base/memory.h"

// Read-ahead workers of a search (PURGATEX_READAHEAD), 0 to 64; 0: none.
// The default was chosen with the cold run of the scan benchmark.
const int default_readahead_workers = 8;
const int max_readahead_workers = 64;
// One archive's reading is stopped after this many seconds, or once it has
// unpacked this many bytes (PURGATEX_UNPACK_SECONDS and
// PURGATEX_UNPACK_BYTES, a number with an optional K, M or G); 0: no limit.
const int default_unpack_seconds = 120;
const int64_t default_unpack_bytes = int64_t(512) << 20;

struct environment_record {
  // PURGATEX, the directory of the database, when it is set.
  int purgatex_set = 0;
  mystring purgatex;
  int readahead_workers = default_readahead_workers;
  int unpack_seconds = default_unpack_seconds;
  int64_t unpack_bytes = default_unpack_bytes;
  // The fatal text of a bad unpack limit; the limits matter only where
  // archives are looked into, so it is told only then (unpack_limits_check).
  mystring unpack_error;
  // TMP and temp, where scratch directories are made; empty when unset.
  // Whether one names a usable directory is told where the directory is made.
  mystring tmp;
  mystring temp;
};

// Reads every setting into the run record, once, at start-up. In a program
// that searches (searching) a bad PURGATEX_READAHEAD is fatal at once, before
// any report file is opened; a tool that only reads the database passes 0
// and is not held to it. A bad unpack limit is kept for unpack_limits_check.
void read_environment(int searching = 1);
// PURGATEX as the database's place: null when it is not set.
const char* purgatex_setting();
// The directories named for scratch space, first choice first (TMP, then
// temp), ending in a null: the list os_make_temp_dir_held takes. The
// pointers stay good until the environment is read again.
void scratch_bases(const char* out[3]);
// Ends the program with the text of a bad unpack limit, if there was one.
void unpack_limits_check();
// 1 and the value when text is a whole number (with a K, M or G suffix if
// allowed), else 0.
int parse_setting_number(const char* text, int allow_suffix, int64_t* out);
