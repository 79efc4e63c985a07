// Looking into archives: what the walk calls, the passed-over archives'
// notes, and beyond that the kinds, the unpacker limits and the argument
// vectors, for the program's settings and for tests.
#pragma once

#include <cstdint>

#include "base/memory.h"
#include "engine/scan/walk.h"
#include "platform/os.h"
#include "platform/unpackers.h"

int setup_archive_check();
int is_archive(const char* name, int* kind);
int check_archive(os_dir* dir, const char* full_path, int kind, const dir_entry& entry);
void remove_scratch_dir();
// 1 when d is the scratch directory, which the walk never enters.
int is_scratch_dir(os_dir* d);

// An archive the search could not look into is named: on the console now
// (not in quiet mode), in the JSON report as a line of its own, and in the
// log as a note after the results (kept in scan_totals meanwhile).
void note_archive_skipped(const char* archive_path, int reason);
// The reason as the log and the console tell it, and as the JSON report does.
const char* skipped_reason_text(int reason);
const char* skipped_reason_code(int reason);

// One unpacker run is stopped after this many seconds, or when the scratch
// directory grows past this many bytes (read from the environment at
// start-up, engine/run/environment.h); 0 meaning no limit.
int unpack_limit_seconds();
int64_t unpack_limit_bytes();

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
