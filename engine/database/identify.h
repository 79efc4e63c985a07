// Whether one file is the main program of a known game.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/database/datafile.h"
#include "platform/os.h"

enum {
  match_none = 0,
  match_unknown = 6,
  match_length = 7,
  match_verify = 8,
  match_second = 9,
  match_found = 11,
};

extern const uint8_t blank_stamp[6];

// How many bytes a file's length may differ from its game's either way.
inline constexpr int64_t length_slack = 10;

// 0, 2 (file shorter than the stamp), 3 (read failed), 12 (100 blank tries).
int read_stamp(os_file* f, int64_t file_length, uint32_t* position, int length, uint8_t* buf);

// The bytes from its start that identification reads of nearly every file:
// the first windows of the main and the verify stamp.
extern const size_t identify_head_bytes;
// The bytes from its start that identification may read of a file at most:
// every try of the farthest stamp.
extern const size_t identify_reach;

// What identification found: the game's number in the database (the
// machine-readable report names it) and its verify record. Both are set
// on match_found; on other results the record may hold what was tried.
struct identified_game {
  uint16_t number = 0;
  verify_record record{};
};

// The file `name` in `dir` (dir null: name is a path).
int identify_game(os_dir* dir, const char* name, identified_game* found);
// A file of `length` bytes of which the first `have` are in memory (an
// archive's member); have of at least identify_reach bytes, or the whole
// file, serves every read.
int identify_bytes(const uint8_t* bytes, size_t have, int64_t length, identified_game* found);
