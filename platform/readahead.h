// Directories and files as the read-ahead workers reach them: handles of
// their own, so that nothing they do moves or closes what the walk holds.
// Every call but os_ra_dir_of comes from a worker thread: these go to the
// system directly, never through the half's call table (whose test faults
// count calls from one thread), and allocate from the standard heap, not
// from mymalloc (whose running total is the walk's thread's).
// They only read: no call here writes, follows a link or leaves the file
// system of the directory it starts from.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/os.h"

struct os_ra_dir;

// Called first on each worker thread. On POSIX it blocks every signal
// there: Ctrl-Break and the stop signals are the walk's thread's, whose key
// wait lets them in only inside its ppoll and would miss one taken here.
void os_ra_worker_begins();

// A handle of the workers' own on the directory the walk holds open.
// Called on the walk's thread. Null when none can be made.
os_ra_dir* os_ra_dir_of(os_dir* d);
// The subdirectory `name` of d, on the terms of os_dir_open below a
// directory: no link, no mount point, no other file system. Null otherwise.
os_ra_dir* os_ra_dir_below(os_ra_dir* d, const char* name);
// Calls fn for the entries os_dir_list would report, with the same kinds,
// in the same order; stops early when fn returns non-zero. 0 when read whole.
typedef int (*os_ra_list_fn)(void* ctx, const char* name, int kind);
int os_ra_dir_list(os_ra_dir* d, os_ra_list_fn fn, void* ctx);
// Brings the first `bytes` bytes of the file `name` in d into the system's
// cache (a link is not followed; a FIFO or device put in its place is not
// read). 1 when its first page was in the cache already, 0 when it was
// not, -1 when the system cannot tell or was not asked: where
// os_ra_blocks_read counts, the files are not asked one by one.
int os_ra_warm_file(os_ra_dir* d, const char* name, size_t bytes);
// The blocks the calling thread has had read from a disk so far, for
// telling whether what it listed and warmed came from the cache; -1 where
// the system cannot tell for d's file system (no such count, or one whose
// reads reach no local disk, such as a network's).
int64_t os_ra_blocks_read(os_ra_dir* d);
void os_ra_dir_close(os_ra_dir* d);

// The same count for the walk's own thread, which tells whether a read-ahead
// is needed at all before any worker is started: 1 when the system counts
// the reads of d's file system (asked once), and the calling thread's count
// of blocks read, -1 where there is none.
int os_ra_counts_reads(os_dir* d);
int64_t os_ra_thread_blocks();

// What tells a directory apart, and its state when it was opened: a
// listing made through d serves the walk as its own when the walk's handle
// shows the same directory, unchanged since. All zero where the system
// cannot tell; such a stamp matches nothing.
struct os_ra_stamp {
  uint64_t a = 0, b = 0, c = 0;
};
os_ra_stamp os_ra_stamp_of(os_ra_dir* d);
// Called on the walk's thread.
int os_ra_stamp_matches(const os_ra_stamp& s, os_dir* d);
