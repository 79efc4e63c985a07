// The read-ahead workers' view of the disk on POSIX: descriptors of their
// own, opened relative to each other the way the walk opens its own, with
// the system's own calls (sys_default) rather than the swappable table.
#include "platform/readahead.h"

#include <cerrno>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/posix/os_posix_calls.h"
#include "platform/posix/os_posix_internal.h"

struct os_ra_dir {
  int fd;
  dev_t dev;  // the walk's file system
};

void os_ra_worker_begins() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

os_ra_dir* os_ra_dir_of(os_dir* d) {
  if (!d) return nullptr;
  // A descriptor of its own: a copy would share the walk's reading position.
  int fd = sys_default.openat(d->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  return new os_ra_dir{fd, d->dev};
}

os_ra_dir* os_ra_dir_below(os_ra_dir* d, const char* name) {
  int fd = -1;
  dev_t dev = 0;
  if (!d || open_dir_fd(sys_default, d->fd, name, 1, d->dev, &fd, &dev) != 0) return nullptr;
  return new os_ra_dir{fd, dev};
}

int os_ra_dir_list(os_ra_dir* d, os_ra_list_fn fn, void* ctx) {
  if (!d) return 1;
  return list_dir_fd(sys_default, d->fd, d->dev, 0, fn, ctx);
}

int os_ra_warm_file(os_ra_dir* d, const char* name, size_t bytes) {
  if (!d) return -1;
  // Without blocking: a FIFO put in the file's place would wait for a writer.
  int fd = sys_default.openat(d->fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0);
  if (fd < 0) return -1;
  struct stat st;
  int cached = -1;
  if (sys_default.fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
#if PURGA_HAVE_PREADV2
    // A read that gives up rather than wait for the disk tells whether the
    // page is in the cache.
    char byte;
    struct iovec one = {&byte, 1};
    if (preadv2(fd, &one, 1, 0, RWF_NOWAIT) >= 0) {
      close(fd);
      return 1;
    }
    if (errno == EAGAIN) cached = 0;
#endif
    // Asked for, not waited for: the pages come in while the worker goes on.
    posix_fadvise(fd, 0, static_cast<off_t>(bytes), POSIX_FADV_WILLNEED);
  }
  close(fd);
  return cached;
}

void os_ra_dir_close(os_ra_dir* d) {
  if (!d) return;
  close(d->fd);
  delete d;
}
