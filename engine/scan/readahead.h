// The read-ahead of the walk: worker threads that list the directories the
// walk will enter next and bring the first pages of their candidates into
// the system's cache, a bounded distance ahead of the walk. They only warm
// the caches: the walk lists and reads everything itself, so what it finds,
// in what order, does not depend on them.
//
// Where the walk is, and where a worker is, is a position: the index of
// the subdirectory taken in each listing from the top. Positions compared
// element by element give the walk's own order (a directory, then each of
// its subdirectories completely).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/readahead.h"

#include "engine/run/run_state.h"

// Workers of a search; 0: no read-ahead. Read from PURGATEX_READAHEAD at
// start-up (read_environment).
inline int& readahead_workers = the_run.environment.readahead_workers;

// What the workers reach the disk through: the system in the programs, a
// made-up tree in the tests. Every call comes from a worker thread.
struct readahead_source {
  virtual ~readahead_source() {}
  // The subdirectory `name` of dir, or null where the walk would not enter.
  virtual void* open_below(void* dir, const char* name) = 0;
  // Reports dir's entries (kind_file, kind_dir) until fn returns non-zero.
  // 0 when the directory was read to its end (or fn ended it), non-zero
  // when reading it failed.
  virtual int list(void* dir, int (*fn)(void* ctx, const char* name, int kind), void* ctx) = 0;
  // Brings what identification reads first of the file into the cache:
  // 1 when it was there already, 0 when it was not, -1 when unknown.
  virtual int warm(void* dir, const char* name) = 0;
  virtual void close(void* dir) = 0;
  // Called first on each worker thread.
  virtual void worker_begins() {}
  // The blocks the calling thread has had read from the disk so far, or -1
  // where the system cannot tell (dir is on the file system in question).
  virtual int64_t blocks_read(void* dir) { return -1; }
  // What tells dir apart as it was opened (zero: nothing), so that its
  // listing can serve the walk.
  virtual os_ra_stamp stamp_of(void* dir) { return os_ra_stamp(); }
};

struct readahead_limits {
  size_t dirs_ahead = 64;       // directories listed that the walk has not entered yet
  size_t files_per_dir = 256;   // candidates warmed in one directory
  size_t held_dirs = 64;        // directories held open for their subdirectories
  size_t waiting_max = 16384;   // subdirectories known and not listed yet
  // Files found in the cache one after another before the read-ahead goes
  // quiet (the disk is warm: reading ahead would only cost the walk), and
  // how many directories the walk enters between two probes meanwhile.
  size_t quiet_after = 64;
  size_t probe_every = 64;
  // Listings kept for the walk: of directories of at most this many
  // entries, and this many entries in all.
  size_t kept_per_dir = 4096;
  size_t kept_entries = 16384;
};

struct readahead_plan;

// Starts the workers below root, which the read-ahead owns (and closes)
// from now on. all_files: every file is a candidate, not only .exe and
// .com. Null when workers is 0.
readahead_plan* readahead_start(readahead_source* source, void* root, int workers, int all_files,
                           const readahead_limits& limits);
// The walk has entered the directory at this position (depth entries; the
// search path is the empty position). Ends a hold.
void readahead_walk_at(readahead_plan* ra, const uint32_t* position, size_t depth);
// Whether the read-ahead wants the walk's own handle of the directory it
// has just entered (the read-ahead gave up what it knew below it), and the
// handle lent, which the read-ahead owns (and closes) from then on.
int readahead_wants(readahead_plan* ra, const uint32_t* position, size_t depth);
void readahead_lend(readahead_plan* ra, const uint32_t* position, size_t depth, void* dir);
// The listing a worker made of the directory the walk has just entered
// at this position, reported through fn as the system would report it,
// when it is still the directory `here` and unchanged since (same(stamp,
// here) tells); 1 then, 0 when the walk lists it itself.
typedef int (*readahead_same_fn)(const os_ra_stamp& stamp, void* here);
int readahead_take_listing(readahead_plan* ra, const uint32_t* position, size_t depth, void* here,
                           readahead_same_fn same, void (*fn)(void* ctx, const char* name, int kind), void* ctx);
// Nothing more is opened until the walk enters its next directory; returns
// once no worker holds anything open but the directories it keeps.
void readahead_hold(readahead_plan* ra);
// Stops the workers at once, waits for them and closes everything.
void readahead_stop(readahead_plan* ra);

// What the read-ahead did, for the tests.
struct readahead_figures {
  size_t dirs_listed = 0;
  size_t files_warmed = 0;
  size_t most_ahead = 0;  // the most directories at once ahead of the walk
  size_t most_held = 0;   // the most directories at once kept open
  size_t most_waiting = 0;  // the most subdirectories at once known, not listed
  size_t busy = 0;        // workers inside a call of the source now
  int quiet = 0;          // quiet now
  size_t times_quiet = 0; // times it went quiet
  size_t started = 0;     // workers started: one until the disk needs more
  size_t listings_kept = 0;   // listings kept for the walk
  size_t listings_taken = 0;  // of them, those the walk took
};
readahead_figures readahead_figures_of(readahead_plan* ra);

// The walk's read-ahead of this process, started by walk_directory.
// Hold before anything is deleted; stopped when the walk ends or the
// program exits.
struct os_dir;
// at_once: the workers start now, not once the walk has had to read
// from the disk (for tests).
void walk_readahead_start(os_dir* root, int at_once = 0);
// The walk has entered `here` at this position.
void walk_readahead_at(const uint32_t* position, size_t depth, os_dir* here);
// readahead_take_listing for the walk's read-ahead.
int walk_readahead_listing(const uint32_t* position, size_t depth, os_dir* here,
                           void (*fn)(void* ctx, const char* name, int kind), void* ctx);
void walk_readahead_hold();
void walk_readahead_stop();
readahead_figures walk_readahead_figures();
