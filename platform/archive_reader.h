// Archives read in the process, where the system has a reader for their
// kind: the entries streamed in the archive's own order, each one's content
// handed over as it is unpacked, nothing written to disk. One interface,
// two halves: archive_reader_posix.cc (libarchive) and
// archive_reader_win32.cc (no reader: the unpackers do it there). What is
// read of which entry, and what it counts for, is the engine's business.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/os.h"

// 1 when archives of this kind (archive_zip ... of unpackers.h) are read in
// the process, 0 when they go to their unpacker.
int os_archive_reads_kind(int kind);

struct os_archive;

// How reading an archive went: the end reached, or why it ended early.
enum {
  archive_read_ok = 0,
  archive_read_end = 1,
  archive_read_damaged = 2,    // not of its kind, damaged or cut short
  archive_read_encrypted = 3,  // what is left of it cannot be read without a password
  archive_read_too_long = 4,   // past the time given at opening
};

// Opens the regular file `name` below dir (links not followed) as an
// archive of the given kind. ms: reading gives up with
// archive_read_too_long once this many milliseconds have passed; 0, never.
// Null, with the reason in *status, when it cannot be read as one.
os_archive* os_archive_open(os_dir* dir, const char* name, int kind, int64_t ms, int* status);
void os_archive_close(os_archive* a);

struct os_archive_entry {
  const char* path;  // as stored (UTF-8 where the archive tells); valid until the next call
  int is_file;       // a regular file: not a directory, link or device
  int encrypted;     // its content needs a password
};
// Moves to the next entry: archive_read_ok with *out set, archive_read_end
// after the last one, or the reason the archive cannot be read further.
int os_archive_next(os_archive* a, os_archive_entry* out);
// The next part of the entry's content, where the reader holds it (valid
// until the next call): its length (0 at the entry's end), or -1 with the
// reason in *status.
long os_archive_read(os_archive* a, const void** data, int* status);
