// The POSIX half of the OS layer. Directories are held as open descriptors
// and everything below them is reached with the *at calls, so the walk is
// bound neither by PATH_MAX nor fooled by a directory swapped for a link.
#include "platform/os.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/posix/os_posix_internal.h"

const char os_sep = '/';
const int os_fold_case = 0;

// ---- files ----------------------------------------------------------------

int os_dir_fd(os_dir* dir) { return dir ? dir->fd : AT_FDCWD; }

static int open_status_of(int err) {
  if (err == ENOENT || err == ENOTDIR) return open_missing;
  if (err == EACCES || err == EPERM) return open_denied;
  return open_failed;
}

// Opens without blocking (a FIFO would wait for a writer for ever), then
// makes sure it is a regular file before anyone reads from it.
static int open_regular(os_dir* dir, const char* name, int flags, int* err) {
  int nofollow = dir ? O_NOFOLLOW : 0;
  int fd;
  do {
    fd = openat(os_dir_fd(dir), name, flags | nofollow | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // O_NOFOLLOW on a link gives ELOOP: the link is simply not a file here.
    *err = errno == ELOOP ? ENOENT : errno;
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *err = errno;
    close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    *err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    close(fd);
    return -1;
  }
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

os_file* os_open_read(os_dir* dir, const char* name, int* status) {
  int err = 0;
  int fd = open_regular(dir, name, O_RDONLY, &err);
  if (fd < 0) {
    if (status) *status = open_status_of(err);
    return nullptr;
  }
  if (status) *status = open_ok;
  os_file* f = static_cast<os_file*>(mymalloc(sizeof(os_file)));
  f->fd = fd;
  return f;
}

// The file must exist already: the wipe overwrites a game program, it never
// makes a new file where one has vanished.
os_file* os_open_write_trunc(os_dir* dir, const char* name) {
  int err = 0;
  int fd = open_regular(dir, name, O_WRONLY, &err);
  if (fd < 0) return nullptr;
  if (ftruncate(fd, 0) != 0) {
    close(fd);
    return nullptr;
  }
  os_file* f = static_cast<os_file*>(mymalloc(sizeof(os_file)));
  f->fd = fd;
  return f;
}

void os_close(os_file* f) {
  if (!f) return;
  close(f->fd);
  myfree(f);
}

int64_t os_file_length(os_file* f) {
  struct stat st;
  if (!f || fstat(f->fd, &st) != 0) return -1;
  return st.st_size;
}

long os_pread(os_file* f, int64_t offset, void* buf, size_t n) {
  if (!f || offset < 0) return -1;
  size_t done = 0;
  char* p = static_cast<char*>(buf);
  while (done < n) {
    ssize_t r = pread(f->fd, p + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<long>(done);
}

long os_write(os_file* f, const void* buf, size_t n) {
  if (!f) return -1;
  size_t done = 0;
  const char* p = static_cast<const char*>(buf);
  while (done < n) {
    ssize_t r = write(f->fd, p + done, n - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += static_cast<size_t>(r);
  }
  return static_cast<long>(done);
}

// ---- environment ----------------------------------------------------------

const char* os_getenv(const char* name) { return getenv(name); }
