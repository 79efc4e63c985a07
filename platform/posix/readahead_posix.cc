// The read-ahead workers' view of the disk on POSIX: descriptors of their
// own, opened relative to each other the way the walk opens its own, with
// the system's own calls (sys_default) rather than the swappable table.
#include "platform/readahead.h"

#include <cerrno>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#if PURGA_HAVE_THREAD_RUSAGE
#include <sys/vfs.h>
#endif

#include "platform/posix/os_posix_calls.h"
#include "platform/posix/os_posix_internal.h"

struct os_ra_dir {
  int fd;
  dev_t dev;    // the walk's file system
  int counted;  // its reads show in the thread's count of blocks read
  os_ra_stamp stamp;
};

namespace {

// The file systems whose reads a thread's count of blocks read shows: those
// on a local disk (and those in memory, which never read one). A network's
// or FUSE's reads go elsewhere and would all look cached.
bool reads_are_counted(int fd) {
#if !PURGA_HAVE_THREAD_RUSAGE
  (void)fd;
  return false;
#else
  // The count exists where the kernel keeps one per task.
  static const bool accounting = access("/proc/self/io", R_OK) == 0;
  if (!accounting) return false;
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0xF2F52010:  // f2fs
    case 0x4d44:      // vfat
    case 0x2011BAB0:  // exfat
    case 0x7366746E:  // ntfs3
    case 0x3153464a:  // jfs
    case 0x01021994:  // tmpfs
    case 0x858458f6:  // ramfs
      return true;
    default:
      return false;
  }
#endif
}

}  // namespace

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
  // Its stamp is the walk's own: the walk has listed it already.
  return new os_ra_dir{fd, d->dev, reads_are_counted(fd) ? 1 : 0, os_ra_stamp()};
}

os_ra_dir* os_ra_dir_below(os_ra_dir* d, const char* name) {
  int fd = -1;
  dev_t dev = 0;
  dir_facts facts;
  if (!d || open_dir_fd(sys_default, d->fd, name, 1, d->dev, &fd, &dev, &facts) != 0) return nullptr;
  os_ra_stamp stamp;
  if (facts.changed_ns != 0) {
    stamp.a = static_cast<uint64_t>(dev);
    stamp.b = static_cast<uint64_t>(facts.ino);
    stamp.c = static_cast<uint64_t>(facts.changed_ns);
  }
  // The same file system as its parent: the walk never leaves it.
  return new os_ra_dir{fd, dev, d->counted, stamp};
}

os_ra_stamp os_ra_stamp_of(os_ra_dir* d) { return d ? d->stamp : os_ra_stamp(); }

int os_ra_stamp_matches(const os_ra_stamp& s, os_dir* d) {
  if (!d || s.c == 0) return 0;
  return s.a == static_cast<uint64_t>(d->dev) && s.b == static_cast<uint64_t>(d->ino) &&
                 s.c == static_cast<uint64_t>(d->changed_ns)
             ? 1
             : 0;
}

int os_ra_dir_list(os_ra_dir* d, os_ra_list_fn fn, void* ctx) {
  if (!d) return 1;
  return list_dir_fd(sys_default, d->fd, d->dev, 0, fn, ctx);
}

int os_ra_warm_file(os_ra_dir* d, const char* name, size_t bytes) {
  if (!d) return -1;
  // Without blocking: a FIFO put in the file's place would wait for a writer.
  // What was opened is not looked at: the listing said it was a file, and
  // neither call below reads a FIFO or a directory.
  int fd = sys_default.openat(d->fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0);
  if (fd < 0) return -1;
  int cached = -1;
#if PURGA_HAVE_PREADV2
  if (!d->counted) {
    // A read that gives up rather than wait for the disk tells whether the
    // page is in the cache.
    char byte;
    struct iovec one = {&byte, 1};
    if (preadv2(fd, &one, 1, 0, RWF_NOWAIT) >= 0) {
      close(fd);
      return 1;
    }
    if (errno == EAGAIN) cached = 0;
  }
#endif
  // Asked for, not waited for: the pages come in while the worker goes on.
  posix_fadvise(fd, 0, static_cast<off_t>(bytes), POSIX_FADV_WILLNEED);
  close(fd);
  return cached;
}

int64_t os_ra_thread_blocks() {
#if PURGA_HAVE_THREAD_RUSAGE
  struct rusage ru;
  if (getrusage(RUSAGE_THREAD, &ru) != 0) return -1;
  return static_cast<int64_t>(ru.ru_inblock);
#else
  return -1;
#endif
}

int64_t os_ra_blocks_read(os_ra_dir* d) { return d && d->counted ? os_ra_thread_blocks() : -1; }

int os_ra_counts_reads(os_dir* d) { return d && reads_are_counted(d->fd) ? 1 : 0; }

void os_ra_dir_close(os_ra_dir* d) {
  if (!d) return;
  close(d->fd);
  delete d;
}
