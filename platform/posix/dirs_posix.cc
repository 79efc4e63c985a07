// The POSIX half's directories and the walk's listing. Directories are held
// as open descriptors and everything below them is reached with the *at
// calls, so the walk is bound neither by PATH_MAX nor fooled by a directory
// swapped for a link.
#include "platform/os.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <dirent.h>
#include <sys/sysmacros.h>

#include "platform/os_shared.h"
#include "platform/posix/os_posix_calls.h"
#include "platform/posix/os_posix_internal.h"

int look_at(const posix_calls& calls, int at, const char* name, int flags, dir_facts* out) {
  flags |= AT_SYMLINK_NOFOLLOW;
#ifdef AT_NO_AUTOMOUNT
  flags |= AT_NO_AUTOMOUNT;
#endif
#if PURGA_HAVE_STATX
  struct statx sx;
  if (calls.statx(at, name, flags, STATX_TYPE | STATX_INO | STATX_CTIME, &sx) == 0) {
    out->is_dir = S_ISDIR(sx.stx_mode);
    out->mount_root = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    out->dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    out->ino = static_cast<ino_t>(sx.stx_ino);
    out->changed_ns = (sx.stx_mask & STATX_CTIME)
                          ? static_cast<int64_t>(sx.stx_ctime.tv_sec) * 1000000000 + sx.stx_ctime.tv_nsec
                          : 0;
    return 0;
  }
#endif
  // Where statx is missing or refused (an old kernel, a filter on the
  // calls), fstatat tells all but the mount-root bit: a mount of the same
  // file system then shows only as the same device.
  struct stat st;
  if (calls.fstatat(at, name, &st, flags) != 0) return 1;
  out->is_dir = S_ISDIR(st.st_mode);
  out->mount_root = 0;
  out->dev = st.st_dev;
  out->ino = st.st_ino;
  out->changed_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return 0;
}

int open_dir_fd(const posix_calls& calls, int at, const char* name, int below, dev_t parent_dev, int* fd_out,
                dev_t* dev_out, dir_facts* facts_out) {
  // The starting directory is taken as the user named it; below it no link
  // is followed.
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (below ? O_NOFOLLOW : 0);
  int fd;
  do {
    fd = calls.openat(at, name, flags, 0);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return 1;
  // One call answers the device and whether this is a mount root; where
  // the descriptor cannot be looked at by an empty name, fstat gives the
  // device alone.
  dir_facts facts;
  if (look_at(calls, fd, "", AT_EMPTY_PATH, &facts) != 0) {
    struct stat st;
    if (calls.fstat(fd, &st) != 0) {
      close(fd);
      return 1;
    }
    facts.dev = st.st_dev;
    facts.mount_root = 0;
    facts.ino = st.st_ino;
    facts.changed_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  }
  if (below && (facts.dev != parent_dev || facts.mount_root)) {
    close(fd);  // a mount point: the walk stays on its own file system
    return 2;
  }
  *fd_out = fd;
  *dev_out = below ? parent_dev : facts.dev;
  if (facts_out) *facts_out = facts;
  return 0;
}

int os_dir_open(os_dir* dir, const char* name, os_dir** out) {
  *out = nullptr;
  int fd = -1;
  dev_t dev = 0;
  dir_facts facts;
  int r = open_dir_fd(sys_call, os_dir_fd(dir), name, dir != nullptr, dir ? dir->dev : 0, &fd, &dev, &facts);
  if (r != 0) return r;
  os_dir* d = static_cast<os_dir*>(mymalloc(sizeof(os_dir)));
  d->fd = fd;
  d->dev = dev;
  d->listed = 0;
  d->ino = facts.ino;
  d->changed_ns = facts.changed_ns;
  *out = d;
  return 0;
}

void os_dir_close(os_dir* d) {
  if (!d) return;
  close(d->fd);
  myfree(d);
}

// A directory is not looked at here: whether it is a mount point or on
// another file system is asked once, when it is opened below its parent,
// which refuses it then.
int entry_kind_at(const posix_calls& calls, int fd, dev_t dev, const char* name, unsigned char type) {
  if (type == DT_REG) return kind_file;
  if (type == DT_DIR) return kind_dir;
  if (type != DT_UNKNOWN) return 0;
  struct stat st;
  if (calls.fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  if (S_ISREG(st.st_mode)) return kind_file;
  return S_ISDIR(st.st_mode) && st.st_dev == dev ? kind_dir : 0;
}

int is_dot_or_dotdot(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

#if PURGA_HAVE_GETDENTS64
// The entries are read straight from the directory's own descriptor, a
// buffer at a time: no second descriptor and no stream to set up per
// listing. Only a directory read before is wound back to its start.
int list_dir_fd(const posix_calls& calls, int fd, dev_t dev, int rewind, os_list_step fn, void* ctx) {
  if (rewind && calls.lseek(fd, 0, SEEK_SET) != 0) return 1;
  alignas(struct dirent64) char buf[32768];
  for (;;) {
    ssize_t n = calls.getdents(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 1;
    if (n == 0) return 0;
    for (ssize_t at = 0; at < n;) {
      const struct dirent64* e = reinterpret_cast<const struct dirent64*>(buf + at);
      at += e->d_reclen;
      if (is_dot_or_dotdot(e->d_name)) continue;
      int kind = entry_kind_at(calls, fd, dev, e->d_name, e->d_type);
      if (kind && fn(ctx, e->d_name, kind)) return 0;
    }
  }
}
#else
// Without a call that reads entries from a descriptor: a stream over a
// descriptor of its own (a copy would share the held one's position).
int list_dir_fd(const posix_calls& calls, int fd, dev_t dev, int, os_list_step fn, void* ctx) {
  int copy = calls.openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (copy < 0) return 1;
  DIR* stream = calls.fdopendir(copy);
  if (!stream) {
    close(copy);
    return 1;
  }
  int failed = 0;
  for (;;) {
    errno = 0;
    struct dirent* e = calls.readdir(stream);
    if (!e) {
      failed = errno != 0;
      break;
    }
    if (is_dot_or_dotdot(e->d_name)) continue;
    int kind = entry_kind_at(calls, fd, dev, e->d_name, e->d_type);
    if (kind && fn(ctx, e->d_name, kind)) break;
  }
  closedir(stream);
  return failed;
}
#endif

namespace {

struct list_relay {
  os_list_fn fn;
  void* ctx;
};

int relay_entry(void* ctx, const char* name, int kind) {
  list_relay* r = static_cast<list_relay*>(ctx);
  r->fn(r->ctx, name, kind);
  return 0;
}

}  // namespace

int os_dir_list(os_dir* d, os_list_fn fn, void* ctx) {
  if (!d) return 1;
  int rewind = d->listed;
  d->listed = 1;
  list_relay r = {fn, ctx};
  return list_dir_fd(sys_call, d->fd, d->dev, rewind, relay_entry, &r);
}

namespace {

struct short_relay {
  os_list_short_fn fn;
  void* ctx;
};

void relay_without_short(void* ctx, const char* name, int kind) {
  short_relay* r = static_cast<short_relay*>(ctx);
  r->fn(r->ctx, name, kind, nullptr);
}

}  // namespace

// A POSIX name has no second, short form.
int os_dir_list_with_short(os_dir* d, os_list_short_fn fn, void* ctx) {
  short_relay r = {fn, ctx};
  return os_dir_list(d, relay_without_short, &r);
}
