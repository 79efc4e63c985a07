// No archive is read in the process on Windows: every kind goes to its
// unpacker program, as the Windows programs always did.
#include "platform/archive_reader.h"

int os_archive_reads_kind(int) { return 0; }

os_archive* os_archive_open(os_dir*, const char*, int, int64_t, int* status) {
  *status = archive_read_damaged;
  return nullptr;
}

void os_archive_close(os_archive*) {}

int os_archive_next(os_archive*, os_archive_entry*) { return archive_read_end; }

long os_archive_read(os_archive*, const void**, int* status) {
  *status = archive_read_damaged;
  return -1;
}
