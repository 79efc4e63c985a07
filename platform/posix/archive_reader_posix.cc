// Archives read in the process with libarchive: .zip, .rar and .lzh, each
// kind with its own format reader alone, as each unpacker read its own.
// The archive's bytes come through the half's call table from a descriptor
// opened below the walk's directory; libarchive never opens a file itself.
#include "platform/archive_reader.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/os_posix_calls.h"
#include "platform/posix/os_posix_internal.h"
#include "platform/unpackers.h"

namespace {

const size_t block_size = 65536;

int64_t monotonic_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

struct os_archive {
  struct archive* a;
  int fd;
  int64_t size;
  int64_t offset;     // where the next read callback reads
  int64_t deadline;   // milliseconds of the monotonic clock; 0: none
  int too_long;       // the deadline passed during a read
  int read_failed;    // the file itself could not be read
  int64_t entry_read;  // what was handed over of the current entry
  unsigned char* block;
};

namespace {

bool past_deadline(os_archive* r) {
  if (!r->deadline || monotonic_ms() < r->deadline) return false;
  r->too_long = 1;
  return true;
}

la_ssize_t read_block(struct archive*, void* ctx, const void** buffer) {
  os_archive* r = static_cast<os_archive*>(ctx);
  // Every part of the work asks for input now and then: a member that
  // unpacks for ever is stopped here too.
  if (past_deadline(r)) return -1;
  ssize_t n;
  do {
    n = sys_call.pread(r->fd, r->block, block_size, static_cast<off_t>(r->offset));
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    r->read_failed = 1;
    return -1;
  }
  r->offset += n;
  *buffer = r->block;
  return n;
}

la_int64_t seek_to(struct archive*, void* ctx, la_int64_t offset, int whence) {
  os_archive* r = static_cast<os_archive*>(ctx);
  int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? r->offset : r->size;
  int64_t at = base + offset;
  if (at < 0) return ARCHIVE_FATAL;
  r->offset = at;
  return at;
}

la_int64_t skip_over(struct archive*, void* ctx, la_int64_t request) {
  os_archive* r = static_cast<os_archive*>(ctx);
  if (request <= 0) return 0;
  int64_t left = r->size > r->offset ? r->size - r->offset : 0;
  int64_t n = request < left ? request : left;
  r->offset += n;
  return n;
}

// Why libarchive gave up: the time, a password, or damage. Only an opened
// archive has a format to be asked about passwords.
int reason_of(os_archive* r, bool opened = true) {
  if (r->too_long) return archive_read_too_long;
  if (opened && !r->read_failed && archive_read_has_encrypted_entries(r->a) > 0) return archive_read_encrypted;
  return archive_read_damaged;
}

}  // namespace

int os_archive_reads_kind(int kind) { return kind == archive_zip || kind == archive_rar || kind == archive_lzh; }

os_archive* os_archive_open(os_dir* dir, const char* name, int kind, int64_t ms, int* status) {
  *status = archive_read_damaged;
  if (!os_archive_reads_kind(kind)) return nullptr;
  int fd;
  do {
    fd = sys_call.openat(os_dir_fd(dir), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  struct stat st;
  if (sys_call.fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  os_archive* r = static_cast<os_archive*>(mymalloc(sizeof(os_archive)));
  std::memset(r, 0, sizeof *r);
  r->fd = fd;
  r->size = st.st_size;
  r->deadline = ms > 0 ? monotonic_ms() + ms : 0;
  r->block = static_cast<unsigned char*>(mymalloc(block_size));
  r->a = archive_read_new();
  if (!r->a) {
    os_archive_close(r);
    return nullptr;
  }
  switch (kind) {
    case archive_zip:
      // Through the central directory, as unzip reads a .zip.
      archive_read_support_format_zip_seekable(r->a);
      break;
    case archive_rar:
      archive_read_support_format_rar(r->a);
      archive_read_support_format_rar5(r->a);
      break;
    default:
      archive_read_support_format_lha(r->a);
      break;
  }
  archive_read_set_callback_data(r->a, r);
  archive_read_set_read_callback(r->a, read_block);
  archive_read_set_seek_callback(r->a, seek_to);
  archive_read_set_skip_callback(r->a, skip_over);
  if (archive_read_open1(r->a) != ARCHIVE_OK) {
    *status = reason_of(r, false);
    os_archive_close(r);
    return nullptr;
  }
  *status = archive_read_ok;
  return r;
}

void os_archive_close(os_archive* r) {
  if (!r) return;
  if (r->a) archive_read_free(r->a);
  close(r->fd);
  myfree(r->block);
  myfree(r);
}

int os_archive_next(os_archive* r, os_archive_entry* out) {
  struct archive_entry* e = nullptr;
  int got;
  do {
    got = archive_read_next_header(r->a, &e);
  } while (got == ARCHIVE_RETRY);
  if (got == ARCHIVE_EOF) return archive_read_end;
  // A warning (a name that does not convert, say) leaves the entry usable.
  if (got != ARCHIVE_OK && got != ARCHIVE_WARN) return reason_of(r);
  const char* path = archive_entry_pathname_utf8(e);
  if (!path) path = archive_entry_pathname(e);
  out->path = path ? path : "";
  out->is_file = archive_entry_filetype(e) == AE_IFREG;
  out->encrypted = archive_entry_is_data_encrypted(e) ? 1 : 0;
  r->entry_read = 0;
  return archive_read_ok;
}

long os_archive_read(os_archive* r, const void** data, int* status) {
  if (past_deadline(r)) {
    *status = archive_read_too_long;
    return -1;
  }
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  int got = archive_read_data_block(r->a, &block, &size, &offset);
  if (got == ARCHIVE_EOF) return 0;
  // A check sum that does not match is only a warning to libarchive; to
  // the search the member is damaged all the same. A block that does not
  // follow the one before (a hole of a sparse member) reads as damage too.
  if (got != ARCHIVE_OK || offset != r->entry_read) {
    *status = reason_of(r);
    return -1;
  }
  r->entry_read += static_cast<int64_t>(size);
  *data = block;
  return static_cast<long>(size);
}
