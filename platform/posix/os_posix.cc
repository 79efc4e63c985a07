// The POSIX half of the OS layer. Directories are held as open descriptors
// and everything below them is reached with the *at calls, so the walk is
// bound neither by PATH_MAX nor fooled by a directory swapped for a link.
#include "platform/os.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/os_shared.h"
#include "platform/posix/os_posix_calls.h"
#include "platform/posix/os_posix_internal.h"

const char os_sep = '/';
const int os_fold_case = 0;

// A lower-cased name would name another file here.
void os_fold_name(mystring*) {}

// ---- files ----------------------------------------------------------------

int os_dir_fd(os_dir* dir) { return dir ? dir->fd : AT_FDCWD; }

static int open_status_of(int err) {
  if (err == ENOENT || err == ENOTDIR) return open_missing;
  if (err == EACCES || err == EPERM) return open_denied;
  return open_failed;
}

// Opens without blocking (a FIFO would wait for a writer for ever), then
// makes sure it is a regular file before anyone reads from it. Regular files
// ignore O_NONBLOCK, so it stays set; the length comes from the same check.
static int open_regular(os_dir* dir, const char* name, int flags, int* err, int64_t* length) {
  int nofollow = dir ? O_NOFOLLOW : 0;
  int fd;
  do {
    fd = sys_call.openat(os_dir_fd(dir), name, flags | nofollow | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // O_NOFOLLOW on a link gives ELOOP: the link is simply not a file here.
    *err = errno == ELOOP ? ENOENT : errno;
    return -1;
  }
  struct stat st;
  if (sys_call.fstat(fd, &st) != 0) {
    *err = errno;
    close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    *err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    close(fd);
    return -1;
  }
  *length = st.st_size;
  return fd;
}

static os_file* new_file(int fd, int64_t length) {
  os_file* f = static_cast<os_file*>(mymalloc(sizeof(os_file)));
  f->fd = fd;
  f->length = length;
  f->unchecked = 0;
  return f;
}

os_file* os_open_read(os_dir* dir, const char* name, int* status) {
  int err = 0;
  int64_t length = -1;
  int fd = open_regular(dir, name, O_RDONLY, &err, &length);
  if (fd < 0) {
    if (status) *status = open_status_of(err);
    return nullptr;
  }
  if (status) *status = open_ok;
  return new_file(fd, length);
}

os_file* os_open_listed(os_dir* dir, const char* name) {
  int fd;
  do {
    fd = sys_call.openat(os_dir_fd(dir), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  os_file* f = new_file(fd, -1);
  f->unchecked = 1;
  return f;
}

void os_close(os_file* f) {
  if (!f) return;
  close(f->fd);
  myfree(f);
}

// A file opened for reading is nobody's to write through this handle: its
// length is the one seen when it was opened.
int64_t os_file_length(os_file* f) {
  if (!f) return -1;
  if (f->length >= 0) return f->length;
  struct stat st;
  if (sys_call.fstat(f->fd, &st) != 0) return -1;
  if (f->unchecked) {
    if (!S_ISREG(st.st_mode)) return -1;
    f->unchecked = 0;
    f->length = st.st_size;
  }
  return st.st_size;
}

long os_pread(os_file* f, int64_t offset, void* buf, size_t n) {
  if (!f || offset < 0) return -1;
  size_t done = 0;
  char* p = static_cast<char*>(buf);
  while (done < n) {
    ssize_t r = sys_call.pread(f->fd, p + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<long>(done);
}

long os_pread_once(os_file* f, int64_t offset, void* buf, size_t n) {
  if (!f || offset < 0) return -1;
  ssize_t r;
  do {
    r = sys_call.pread(f->fd, buf, n, static_cast<off_t>(offset));
  } while (r < 0 && errno == EINTR);
  return r < 0 ? -1 : static_cast<long>(r);
}

long os_write(os_file* f, const void* buf, size_t n) {
  if (!f) return -1;
  size_t done = 0;
  const char* p = static_cast<const char*>(buf);
  while (done < n) {
    ssize_t r = sys_call.write(f->fd, p + done, n - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += static_cast<size_t>(r);
  }
  return static_cast<long>(done);
}


// ---- directories ----------------------------------------------------------

static int64_t monotonic_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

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
  if (rewind && lseek(fd, 0, SEEK_SET) != 0) return 1;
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
  DIR* stream = fdopendir(copy);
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

// The system opens a name exactly as it is written.
void os_name_as_opened(mystring*) {}

static const char* base_name(const char* name) {
  const char* slash = strrchr(name, '/');
  return slash ? slash + 1 : name;
}

// Read-only is a file without any write bit, or one this user may not write.
// The bits are asked first: root passes the access test on any file.
static int writable(int at, const char* name, const struct stat& st) {
  if (S_ISLNK(st.st_mode) || (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return 0;
  return faccessat(at, name, W_OK, 0) == 0;
}

int os_stat(os_dir* dir, const char* name, os_stat_info* out) {
  struct stat st;
  if (sys_call.fstatat(os_dir_fd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 1;
  uint8_t a = 0;
  if (S_ISDIR(st.st_mode)) a |= 0x10;
  if (S_ISREG(st.st_mode)) a |= 0x20;
  if (base_name(name)[0] == '.') a |= 0x02;
  if (!S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode) && !writable(os_dir_fd(dir), name, st)) a |= 0x01;
  out->size = st.st_size;
  out->mtime = st.st_mtime;
  out->attrib = a;
  return 0;
}

int os_can_write(os_dir* dir, const char* name) {
  struct stat st;
  if (sys_call.fstatat(os_dir_fd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  return writable(os_dir_fd(dir), name, st);
}

namespace {

// A descriptor closed when it goes out of scope.
struct held_fd {
  int fd = -1;
  held_fd() = default;
  explicit held_fd(int f) : fd(f) {}
  ~held_fd() {
    if (fd >= 0) close(fd);
  }
  held_fd(const held_fd&) = delete;
  held_fd& operator=(const held_fd&) = delete;
  void reset(int f) {
    if (fd >= 0) close(fd);
    fd = f;
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

// The entry itself, never a link's target: for writing when this user may,
// else for reading, else as a bare handle. *writable tells which.
int open_entry(int at, const char* name, int* writable) {
  const int common = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const int modes[] = {O_WRONLY, O_RDONLY, O_PATH};
  for (int mode : modes) {
    int fd;
    do {
      fd = sys_call.openat(at, name, mode | common, 0);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      *writable = mode == O_WRONLY;
      return fd;
    }
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return -1;
  }
  return -1;
}

// Changes the mode of the file held open as fd. A bare handle is changed
// through the system's name for the descriptor, which leads to that very
// file whatever happens to its names.
int chmod_held(int fd, mode_t mode) {
  if (sys_call.fchmod(fd, mode) == 0) return 0;
  if (errno != EBADF) return 1;
  mystring self = mysprintf("/proc/self/fd/%d", fd);
  return sys_call.fchmodat(AT_FDCWD, self.c_str(), mode, 0) == 0 ? 0 : 1;
}

// Adds the owner's write bit to the file held open as fd, whose status is
// st; set-user-id and set-group-id bits never survive the change.
int add_owner_write(int fd, const struct stat& st) {
  return chmod_held(fd, (st.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID)) | S_IWUSR);
}

}  // namespace

// Through a descriptor of the file itself: the change reaches the file that
// was checked, never one put under its name in between. A file with another
// name is left as it is: that name would change too.
int os_clear_readonly(os_dir* dir, const char* name) {
  int writable = 0;
  held_fd fd(open_entry(os_dir_fd(dir), name, &writable));
  if (fd.fd < 0) return 1;
  struct stat st;
  if (sys_call.fstat(fd.fd, &st) != 0) return 1;
  if (!S_ISDIR(st.st_mode) && !(S_ISREG(st.st_mode) && st.st_nlink == 1)) return 1;
  return add_owner_write(fd.fd, st);
}

int os_delete(os_dir* dir, const char* name) {
  // Removing a link removes the link, never what it points at; removing a
  // name asks nothing of the file's own mode.
  return sys_call.unlinkat(os_dir_fd(dir), name, 0) == 0 ? 0 : 1;
}

// The wipe through one descriptor: the file is opened and checked to be a
// regular file with no other name, its name is removed, and only then is it
// overwritten, through what was opened. Killed at any moment, it leaves the
// file whole under its own name or nothing at all, and no other file's
// content or mode is ever touched. Write access, where it is missing, is
// given to the nameless file alone.
int os_wipe_delete(os_dir* dir, const char* name, os_file* notice) {
  int at = os_dir_fd(dir);
  int writable = 0;
  held_fd fd(open_entry(at, name, &writable));
  if (fd.fd < 0) return wipe_failed;
  struct stat st;
  if (sys_call.fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) return wipe_failed;
  if (sys_call.unlinkat(at, name, 0) != 0) return wipe_failed;
  // The name removed was the last one of the file held only when the file
  // has none left: otherwise its content shows under another.
  struct stat now;
  if (st.st_nlink != 1 || sys_call.fstat(fd.fd, &now) != 0 || now.st_nlink != 0) return wipe_unwiped;
  held_fd reopened;
  int out = fd.fd;
  if (!writable) {
    if ((now.st_mode & S_IWUSR) == 0 && add_owner_write(fd.fd, now) != 0) return wipe_unwiped;
    mystring self = mysprintf("/proc/self/fd/%d", fd.fd);
    reopened.reset(sys_call.open(self.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC, 0));
    if (reopened.fd < 0) return wipe_unwiped;
    out = reopened.fd;
  }
  int fl = fcntl(out, F_GETFL);
  if (fl >= 0) fcntl(out, F_SETFL, fl & ~O_NONBLOCK);
  if (sys_call.ftruncate(out, 0) != 0) return wipe_unwiped;
  if (notice) {
    os_file written = {out, -1, 0};
    copy_file_content(notice, &written);
  }
  return wipe_done;
}

int os_remove_dir(const char* path) { return sys_call.rmdir(path) == 0 ? 0 : 1; }

int os_is_dir(const char* path) {
  struct stat st;
  return sys_call.stat_path(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// ---- report files ---------------------------------------------------------

namespace {

const long proc_fs_type = 0x9fa0;  // the file system of /proc

// A link may be followed on the way to a report file when it is this
// user's or root's; and in /proc, whose links (/proc/self, the names of open
// descriptors) are the system's own and planted by nobody.
int link_may_be_followed(const struct stat& link, int in_proc) {
  return in_proc || link.st_uid == geteuid() || link.st_uid == 0;
}

int read_link(int fd, mystring* out) {
  mystring buf(256, '\0');
  for (;;) {
    ssize_t n = sys_call.readlinkat(fd, "", &buf[0], buf.size());
    if (n < 0) return 1;
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      *out = buf;
      return 0;
    }
    if (buf.size() > (1u << 16)) return 1;
    buf.resize(buf.size() * 2);
  }
}

// Reaches the directory that holds a report file one part of its path at a
// time, each part looked at before it is passed through, so that a link on
// the way (the last part's too, with follow_last) is followed only when it
// may be. A link of /proc is followed by the system, which alone can; when
// it is the last part, *by_system is set and the name is to be opened
// following it. 0 with the directory held open in *dir_fd and the file's
// name in it in *last.
int reach_report_dir(const char* path, int follow_last, int* dir_fd, mystring* last, int* by_system) {
  *dir_fd = -1;
  *by_system = 0;
  if (!path || !*path) return 1;
  const int handle = O_PATH | O_CLOEXEC;
  held_fd dir(sys_call.openat(AT_FDCWD, path[0] == '/' ? "/" : ".", handle | O_DIRECTORY, 0));
  if (dir.fd < 0) return 1;
  mystring rest(path);
  size_t at = 0;
  int links_left = 40;  // as many as the system itself follows in one path
  for (;;) {
    while (at < rest.size() && rest[at] == '/') ++at;
    size_t end = rest.find('/', at);
    if (end == mystring::npos) end = rest.size();
    mystring part = rest.substr(at, end - at);
    size_t next = end;
    while (next < rest.size() && rest[next] == '/') ++next;
    int is_last = next >= rest.size();
    if (part.empty()) return 1;  // a path ending in "/" names no file
    held_fd here(sys_call.openat(dir.fd, part.c_str(), handle | O_NOFOLLOW, 0));
    struct stat st;
    if (here.fd < 0) {
      if (!is_last || errno != ENOENT) return 1;
    } else if (sys_call.fstat(here.fd, &st) != 0) {
      return 1;
    }
    if (here.fd < 0 || !S_ISLNK(st.st_mode) || (is_last && !follow_last)) {
      if (is_last) {
        *last = part;
        *dir_fd = dir.release();
        return 0;
      }
      if (!S_ISDIR(st.st_mode)) return 1;
      dir.reset(here.release());
      at = next;
      continue;
    }
    int in_proc = sys_call.fs_type(dir.fd) == proc_fs_type;
    if (!link_may_be_followed(st, in_proc) || --links_left < 0) return 1;
    if (in_proc) {
      if (is_last) {
        *last = part;
        *by_system = 1;
        *dir_fd = dir.release();
        return 0;
      }
      int through = sys_call.openat(dir.fd, part.c_str(), handle | O_DIRECTORY, 0);
      if (through < 0) return 1;
      dir.reset(through);
      at = next;
      continue;
    }
    // The link's text takes its place in what is left of the path.
    mystring target;
    if (read_link(here.fd, &target) != 0 || target.empty()) return 1;
    rest = target + rest.substr(end);
    at = 0;
    if (target[0] == '/') {
      dir.reset(sys_call.openat(AT_FDCWD, "/", handle | O_DIRECTORY, 0));
      if (dir.fd < 0) return 1;
    }
  }
}

// Another user's file in a sticky directory that everyone may write to is
// never taken for a report, whatever it is: the rule the system applies
// there to FIFOs and regular files when asked to, applied here whatever it
// is asked. The directory's owner and this user are trusted.
int planted_in_shared_dir(const struct stat& dir, const struct stat& file) {
  return (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH) && file.st_uid != geteuid() &&
         file.st_uid != dir.st_uid;
}

}  // namespace

FILE* os_open_report(const char* name) {
  int dir_fd = -1, by_system = 0;
  mystring last;
  if (reach_report_dir(name, 1, &dir_fd, &last, &by_system) != 0) return nullptr;
  held_fd dir(dir_fd);
  // Not waited on: a FIFO nobody reads fails at once (ENXIO); and a link
  // put in the checked name's place since is not followed (ELOOP).
  int flags = O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (by_system ? 0 : O_NOFOLLOW);
  held_fd file;
  do {
    file.reset(sys_call.openat(dir.fd, last.c_str(), flags, 0666));
  } while (file.fd < 0 && errno == EINTR);
  if (file.fd < 0) return nullptr;
  struct stat st, where;
  if (sys_call.fstat(file.fd, &st) != 0 || sys_call.fstat(dir.fd, &where) != 0) return nullptr;
  if (planted_in_shared_dir(where, st)) return nullptr;
  // Emptied only now, once the file is known to be one to take.
  if (S_ISREG(st.st_mode) && sys_call.ftruncate(file.fd, 0) != 0) return nullptr;
  int fl = fcntl(file.fd, F_GETFL);
  if (fl >= 0) fcntl(file.fd, F_SETFL, fl & ~O_NONBLOCK);
  // A write to what is not a file may wait for its reader: a stop signal
  // must be able to end that wait.
  int watched = !S_ISREG(st.st_mode);
  if (watched && stop_signal_watch(file.fd) != 0) return nullptr;
  FILE* f = fdopen(file.fd, "w");
  if (!f) {
    if (watched) stop_signal_unwatch(file.fd);
    return nullptr;
  }
  file.release();
  return f;
}

void os_report_lf_only(FILE*) {}  // LF is the line end here already

int os_close_report(FILE* f, const char* name, int remove_empty) {
  if (!f) return 0;
  int fd = fileno(f);
  struct stat held;
  int remove = remove_empty && name && *name && fd >= 0 && sys_call.fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
               held.st_size == 0;
  if (remove) {
    // Deleted only while the name, reached as it was when opened, still
    // leads to the open file itself (not through a link).
    int dir_fd = -1, by_system = 0;
    mystring last;
    if (reach_report_dir(name, 0, &dir_fd, &last, &by_system) == 0) {
      held_fd dir(dir_fd);
      struct stat named;
      if (sys_call.fstatat(dir.fd, last.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(named.st_mode) &&
          named.st_dev == held.st_dev && named.st_ino == held.st_ino && named.st_size == 0)
        sys_call.unlinkat(dir.fd, last.c_str(), 0);
    }
  }
  if (fd >= 0) stop_signal_unwatch(fd);
  return fclose(f) == 0 ? 0 : 1;
}

void os_fill_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is the closed one.
    int got = sys_call.open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    if (got >= 0 && got != fd) close(got);
  }
}

// ---- environment and time -------------------------------------------------

const char* os_getenv(const char* name) { return getenv(name); }

int os_setenv(const char* name, const char* value) {
  if (!name || !*name || strchr(name, '=')) return 1;
  return (value ? setenv(name, value, 1) : unsetenv(name)) == 0 ? 0 : 1;
}

static mystring current_dir() {
  mystring buf(256, '\0');
  for (;;) {
    if (getcwd(&buf[0], buf.size())) {
      buf.resize(strlen(buf.c_str()));
      return buf;
    }
    if (errno != ERANGE || buf.size() > (1u << 24)) return mystring();
    buf.resize(buf.size() * 2);
  }
}

mystring os_program_dir(const char* argv0) {
  mystring path;
  mystring link(256, '\0');
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", &link[0], link.size());
    if (n < 0) break;
    if (static_cast<size_t>(n) < link.size()) {
      link.resize(static_cast<size_t>(n));
      path = link;
      break;
    }
    link.resize(link.size() * 2);
  }
  if (path.empty() && argv0 && *argv0) {
    // Without /proc: the name it was started by, found along PATH when bare.
    path = strchr(argv0, '/') ? mystring(argv0) : os_find_program(argv0);
  }
  size_t slash = path.rfind('/');
  if (slash == mystring::npos) return mystring();
  path.resize(slash + 1);
  return path;
}

mystring os_machine_data_dir() { return mystring("/var/lib/purgatex/"); }

mystring os_current_root() {
  mystring cwd = current_dir();
  struct stat st;
  if (cwd.empty() || cwd[0] != '/' || sys_call.stat_path(cwd.c_str(), &st) != 0) return mystring("/");
  // Walk up while the parent is still on the same file system.
  mystring root = cwd;
  while (root.size() > 1) {
    size_t slash = root.rfind('/');
    mystring parent = slash == 0 ? mystring("/") : root.substr(0, slash);
    struct stat up;
    if (sys_call.stat_path(parent.c_str(), &up) != 0 || up.st_dev != st.st_dev) break;
    root = parent;
  }
  if (root.back() != '/') root += '/';
  return root;
}

void os_localtime(int64_t t, struct tm* out) {
  time_t tt = static_cast<time_t>(t);
  if (!localtime_r(&tt, out)) memset(out, 0, sizeof *out);
}

void os_utctime(int64_t t, struct tm* out) {
  time_t tt = static_cast<time_t>(t);
  if (!gmtime_r(&tt, out)) memset(out, 0, sizeof *out);
}

mystring os_host_name() {
  char buf[256] = {0};
  if (gethostname(buf, sizeof buf - 1) != 0) return mystring();
  return mystring(buf);
}

mystring machine_id_from(const char* path) {
  int fd;
  do {
    fd = sys_call.open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return mystring();
  char buf[64];
  size_t got = 0;
  while (got < sizeof buf) {
    ssize_t n = sys_call.read(fd, buf + got, sizeof buf - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  // 32 lower-case hex digits and a line end; anything else (an empty file,
  // "uninitialized" of a first boot) names no machine.
  size_t len = got;
  if (len > 0 && buf[len - 1] == '\n') --len;
  if (len != 32) return mystring();
  for (size_t i = 0; i < len; ++i)
    if (!((buf[i] >= '0' && buf[i] <= '9') || (buf[i] >= 'a' && buf[i] <= 'f'))) return mystring();
  return mystring(buf, len);
}

mystring os_machine_id() { return machine_id_from("/etc/machine-id"); }

int os_random_bytes(void* buf, size_t n) {
  unsigned char* out = static_cast<unsigned char*>(buf);
  size_t got = 0;
  while (got < n) {
    ssize_t r = sys_call.getrandom(out + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return 1;
    got += static_cast<size_t>(r);
  }
  return 0;
}

int64_t os_now() { return static_cast<int64_t>(time(nullptr)); }

// Reads the order of day, month and year and the separator out of a date
// format such as "%m/%d/%y", "%d.%m.%Y" or "%F". The separator is the text
// between the first two fields, blanks left out, taken whole; when the text
// between the last two differs ("%Y年%m月%d日"), there is no one separator.
void parse_date_format(const char* fmt, int* order, mystring* date_sep) {
  char seen[3] = {0, 0, 0};
  int n = 0;
  mystring gaps[2];
  char fixed = 0;  // %D and %F bring their own
  for (const char* p = fmt; *p && n < 3; ++p) {
    if (*p != '%') {
      if (n > 0 && *p != ' ') gaps[n - 1] += *p;
      continue;
    }
    ++p;
    while (*p == 'E' || *p == 'O' || *p == '-' || *p == '_' || *p == '0' || *p == '^' || *p == '#') ++p;
    switch (*p) {
      case 'd': case 'e': seen[n++] = 'd'; break;
      case 'm': case 'b': case 'B': case 'h': seen[n++] = 'm'; break;
      case 'y': case 'Y': case 'C': case 'G': case 'g': seen[n++] = 'y'; break;
      case 'D':  // %m/%d/%y
        if (n == 0) { seen[0] = 'm'; seen[1] = 'd'; seen[2] = 'y'; n = 3; fixed = '/'; }
        break;
      case 'F':  // %Y-%m-%d
        if (n == 0) { seen[0] = 'y'; seen[1] = 'm'; seen[2] = 'd'; n = 3; fixed = '-'; }
        break;
      case 0: --p; break;
      default: break;
    }
  }
  if (seen[0] == 'y') *order = 2;
  else if (seen[0] == 'd') *order = 1;
  else *order = 0;
  if (fixed)
    date_sep->assign(1, fixed);
  else if (n == 3 && gaps[1] != gaps[0])
    date_sep->clear();
  else
    *date_sep = gaps[0];
}

void os_date_order(int* order, mystring* date_sep) {
  // A locale object of its own, so the program's own locale is left alone.
  locale_t loc = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
  if (!loc) loc = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
  const char* fmt = loc ? nl_langinfo_l(D_FMT, loc) : "%m/%d/%y";
  parse_date_format(fmt ? fmt : "%m/%d/%y", order, date_sep);
  if (loc) freelocale(loc);
}

// ---- programs and scratch space -------------------------------------------

static bool is_executable_file(const char* path) {
  struct stat st;
  return sys_call.stat_path(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

// Only absolute directories of PATH are searched: an empty entry, "." or
// any relative one would mean the current directory.
mystring os_find_program(const char* name) {
  if (!name || !*name) return mystring();
  if (strchr(name, '/')) return is_executable_file(name) ? mystring(name) : mystring();
  const char* path = getenv("PATH");
  mystring fallback;
  if (!path) {
    size_t n = confstr(_CS_PATH, nullptr, 0);
    fallback.resize(n ? n : 1);
    if (n) confstr(_CS_PATH, &fallback[0], n);
    fallback.resize(strlen(fallback.c_str()));
    path = fallback.c_str();
  }
  for (const char* p = path;;) {
    const char* end = strchr(p, ':');
    size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
    if (len > 0 && p[0] == '/') {
      mystring full(p, len);
      if (full.back() != '/') full += '/';
      full += name;
      if (is_executable_file(full.c_str())) return full;
    }
    if (!end) break;
    p = end + 1;
  }
  return mystring();
}

mystring os_real_program_name(const char* path) {
  char* real = path ? realpath(path, nullptr) : nullptr;
  if (!real) return mystring();
  mystring name(base_name(real));
  free(real);
  return name;
}

static bool usable_dir(const char* path) {
  struct stat st;
  return path && *path && sys_call.stat_path(path, &st) == 0 && S_ISDIR(st.st_mode) && access(path, W_OK | X_OK) == 0;
}

mystring os_make_temp_dir(const char* prefix) {
  const char* base = temp_base_from_env(usable_dir);
  if (!base) base = "/tmp";
  mystring name(base);
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  if (name.back() != '/') name += '/';
  name += prefix ? prefix : "";
  name += "XXXXXX";
  if (!mkdtemp(&name[0])) return mystring();
  return name;  // mkdtemp makes it with mode 0700
}

mystring os_make_temp_dir_held(const char* prefix, os_dir** dir, os_dir** parent, mystring* name) {
  *dir = nullptr;
  *parent = nullptr;
  mystring path = os_make_temp_dir(prefix);
  if (path.empty()) return path;
  size_t slash = path.rfind('/');
  mystring up = slash == 0 ? mystring("/") : path.substr(0, slash);
  *name = path.substr(slash + 1);
  os_dir* p = nullptr;
  os_dir* d = nullptr;
  struct stat st;
  // It must still be the private directory just made, not one put in its
  // place by whoever else may write where it was made.
  if (os_dir_open(nullptr, up.c_str(), &p) == 0 && os_dir_open(p, name->c_str(), &d) == 0 && sys_call.fstat(d->fd, &st) == 0 &&
      st.st_uid == geteuid() && (st.st_mode & 077) == 0) {
    *dir = d;
    *parent = p;
    return path;
  }
  if (d && p) os_remove_dir_below(p, name->c_str(), d);
  os_dir_close(d);
  os_dir_close(p);
  return mystring();
}

mystring os_make_temp_dir_below(os_dir* parent, const char* parent_path, const char* prefix, os_dir** dir,
                                mystring* name) {
  *dir = nullptr;
  if (!parent) return mystring();
  static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static uint64_t state = 0;
  state ^= static_cast<uint64_t>(monotonic_ns()) ^ (static_cast<uint64_t>(getpid()) << 32);
  for (int attempt = 0; attempt < 100; ++attempt) {
    mystring n(prefix ? prefix : "");
    for (int i = 0; i < 6; ++i) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      n += letters[(state >> 33) % (sizeof letters - 1)];
    }
    if (sys_call.mkdirat(parent->fd, n.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return mystring();
    }
    os_dir* d = nullptr;
    struct stat st;
    if (os_dir_open(parent, n.c_str(), &d) != 0 || sys_call.fstat(d->fd, &st) != 0 || st.st_uid != geteuid() ||
        (st.st_mode & 077) != 0) {
      if (d) os_remove_dir_below(parent, n.c_str(), d);
      os_dir_close(d);
      return mystring();
    }
    *dir = d;
    *name = n;
    mystring path(parent_path);
    if (path.empty() || path.back() != '/') path += '/';
    return path + n;
  }
  return mystring();
}

namespace {

// Empties the directory open as fd; subdirectories are entered by name
// below it without following links. 0 when it is empty afterwards.
int empty_below(int fd, int depth) {
  // A descriptor of its own (a copy would share the held one's position).
  int copy = sys_call.openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (copy < 0) return 1;
  DIR* d = fdopendir(copy);
  if (!d) {
    close(copy);
    return 1;
  }
  int left = 0;
  for (int round = 0; round < 2; ++round) {
    rewinddir(d);
    left = 0;
    while (struct dirent* e = readdir(d)) {
      if (is_dot_or_dotdot(e->d_name)) continue;
      if (sys_call.unlinkat(fd, e->d_name, 0) == 0) continue;
      struct stat st;
      if (sys_call.fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) || depth >= 256) {
        ++left;
        continue;
      }
      // A directory without our permissions is given them first, through a
      // handle of the directory itself, never a link put in its place; when
      // that cannot be done it is not entered and the entry stays counted.
      held_fd handle(sys_call.openat(fd, e->d_name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
      if (handle.fd >= 0) {
        held_fd sub(sys_call.openat(handle.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
        if (sub.fd < 0 && errno == EACCES && chmod_held(handle.fd, S_IRWXU) == 0)
          sub.reset(sys_call.openat(handle.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
        if (sub.fd >= 0) empty_below(sub.fd, depth + 1);
      }
      if (sys_call.unlinkat(fd, e->d_name, AT_REMOVEDIR) != 0) ++left;
    }
    if (!left) break;
  }
  closedir(d);
  return left ? 1 : 0;
}

}  // namespace

int os_empty_dir(os_dir* d) { return d ? empty_below(d->fd, 0) : 1; }

int os_remove_dir_below(os_dir* parent, const char* name, os_dir* d) {
  struct stat here, held;
  if (!parent || !d || sys_call.fstatat(parent->fd, name, &here, AT_SYMLINK_NOFOLLOW) != 0 || sys_call.fstat(d->fd, &held) != 0) return 1;
  if (!S_ISDIR(here.st_mode) || here.st_dev != held.st_dev || here.st_ino != held.st_ino) return 1;
  return sys_call.unlinkat(parent->fd, name, AT_REMOVEDIR) == 0 ? 0 : 1;
}

int os_same_dir(os_dir* a, os_dir* b) {
  struct stat sa, sb;
  if (!a || !b || sys_call.fstat(a->fd, &sa) != 0 || sys_call.fstat(b->fd, &sb) != 0) return 0;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The descriptor a started program finds its lent directory on.
const int lent_fd = 3;

mystring os_lent_dir_path() {
  struct stat st;
  if (sys_call.stat_path("/proc/self/fd", &st) != 0 || !S_ISDIR(st.st_mode)) return mystring();
  return mysprintf("/proc/self/fd/%d", lent_fd);
}

namespace {

// Sum of the sizes of the regular files below an open directory, links
// not followed; stops early once past the limit.
int64_t bytes_below(int fd, int64_t limit, int depth) {
  int64_t total = 0;
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return 0;
  DIR* d = fdopendir(copy);
  if (!d) {
    close(copy);
    return 0;
  }
  rewinddir(d);
  while (struct dirent* e = readdir(d)) {
    if (is_dot_or_dotdot(e->d_name)) continue;
    struct stat st;
    if (sys_call.fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      total += st.st_size;
    } else if (S_ISDIR(st.st_mode) && depth < 256) {
      int sub = sys_call.openat(fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
      if (sub >= 0) {
        total += bytes_below(sub, limit - total, depth + 1);
        close(sub);
      }
    }
    if (total > limit) break;
  }
  closedir(d);
  return total;
}

int64_t watched_bytes(os_dir* held, const char* dir, int64_t limit) {
  if (held) {
    // Read through a descriptor of its own: a copy of the held one would
    // move that one's position, and its listing would come out empty.
    int fd = sys_call.openat(held->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return 0;
    int64_t n = bytes_below(fd, limit, 0);
    close(fd);
    return n;
  }
  int fd = sys_call.open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return 0;
  int64_t n = bytes_below(fd, limit, 0);
  close(fd);
  return n;
}


}  // namespace

extern char** environ;

namespace {

// The program running now, in a group of its own: killed with everything it
// started when this program ends, whichever way it goes out through exit.
pid_t running_group = 0;

void stop_running_group() {
  if (running_group <= 0) return;
  pid_t pid = running_group;
  running_group = 0;
  // The program alone when its group cannot be reached; when it cannot be
  // killed at all it is not waited for, or this program would hang on it.
  bool killed = sys_call.kill(-pid, SIGKILL) == 0 || sys_call.kill(pid, SIGKILL) == 0;
  int status;
  while (sys_call.waitpid(pid, &status, killed ? 0 : WNOHANG) < 0 && errno == EINTR) {
  }
}

struct posix_wait {
  pid_t pid;        // the supervisor, which leads the program's group
  int report;       // why the program could not start comes here; its end, when the supervisor ends
  int start_failed;
  int ended;        // the report's end was seen: the supervisor is going
  os_dir* held;
  const char* watch;
};

// The wait is on the report pipe, which the supervisor holds until it ends,
// so that the end of the program is seen at once. The supervisor is looked
// at without reaping it, so that its group is still its own when whatever
// the program left running there goes with it.
int wait_child(void* ctx, int ms, int* code) {
  posix_wait* w = static_cast<posix_wait*>(ctx);
  if (!w->ended) {
    struct pollfd p = {w->report, POLLIN, 0};
    if (sys_call.poll(&p, 1, ms) > 0) {
      int err = 0;
      ssize_t got = sys_call.read(w->report, &err, sizeof err);
      if (got > 0)
        w->start_failed = 1;
      else if (got == 0 || (errno != EINTR && errno != EAGAIN))
        w->ended = 1;
    }
  }
  siginfo_t info;
  memset(&info, 0, sizeof info);
  int r = sys_call.waitid(P_PID, static_cast<id_t>(w->pid), &info, WEXITED | WNOWAIT | (w->ended ? 0 : WNOHANG));
  if (r == 0 && info.si_pid == w->pid) {
    sys_call.kill(-w->pid, SIGKILL);
    int status = 0;
    while (sys_call.waitpid(w->pid, &status, 0) < 0 && errno == EINTR) {
    }
    running_group = 0;
    *code = !w->start_failed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return 1;
  }
  if (r < 0 && errno != EINTR) return -1;
  return 0;
}

int64_t child_watched_bytes(void* ctx, int64_t limit) {
  posix_wait* w = static_cast<posix_wait*>(ctx);
  return watched_bytes(w->held, w->watch, limit);
}

// Descriptors at or above this one are free of the ones the child sets up.
const int high_fd = 10;

// Closes every descriptor from `from` on but keep (-1: none).
void close_from(int from, int keep, int open_max) {
#if PURGA_HAVE_CLOSE_RANGE
  if (keep < from) {
    if (close_range(static_cast<unsigned>(from), ~0U, 0) == 0) return;
  } else if ((keep == from || close_range(static_cast<unsigned>(from), static_cast<unsigned>(keep - 1), 0) == 0) &&
             close_range(static_cast<unsigned>(keep + 1), ~0U, 0) == 0) {
    return;
  }
#endif
  for (int fd = from; fd < open_max; ++fd)
    if (fd != keep) close(fd);
}

void report_start_failure(int report_fd, int err) {
  ssize_t w = write(report_fd, &err, sizeof err);
  (void)w;
}

// The program itself, started by the supervisor with vfork: until exec it
// shares the supervisor's memory, so it only makes system calls that touch
// none of it, and never returns.
[[noreturn]] void start_program(const char* const* argv, pid_t supervisor, int start_fd, int lent, int report_fd,
                                int open_max) {
  // Killed when the supervisor dies, even by SIGKILL, should the group be
  // out of reach then.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != supervisor) _exit(127);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  int err = 0;
  if (start_fd >= 0 && fchdir(start_fd) != 0) err = errno;
  int null_fd = err ? -1 : open("/dev/null", O_RDWR);
  if (!err && null_fd < 0) err = errno;
  for (int fd = 0; fd < 3 && !err; ++fd)
    if (null_fd != fd && dup2(null_fd, fd) < 0) err = errno;
  // dup2 onto itself would keep close-on-exec: then the flag is cleared.
  if (!err && lent >= 0 && (lent == lent_fd ? fcntl(lent, F_SETFD, 0) : dup2(lent, lent_fd)) < 0) err = errno;
  if (!err) {
    // Nothing else this program has open goes with it; the report pipe
    // closes itself at exec.
    close_from(lent >= 0 ? lent_fd + 1 : 3, report_fd, open_max);
    execve(argv[0], const_cast<char* const*>(argv), environ);
    err = errno;
  }
  report_start_failure(report_fd, err);
  _exit(127);
}

// The supervisor: the forked child, leader of the program's process group.
// It starts the program and waits for it, and ends as the program did (a
// program killed by a signal takes the whole group with it, so that no exit
// code is seen). When this program dies, however it dies, the supervisor is
// told and takes the whole group with it: the program and all it started.
// Between fork and its end only calls that are safe there.
[[noreturn]] void supervise(const char* const* argv, pid_t parent, int start_fd, int lent, int report_fd,
                            int open_max) {
  setpgid(0, 0);
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
  // Every signal is taken by the wait below, none by a handler.
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(127);  // it died before the notice was asked for
  pid_t self = getpid();
  // vfork: the program is started without a copy of this process's memory,
  // which is this program's whole; the supervisor waits until it has gone
  // to exec. Called directly, since a call that returns twice cannot be
  // reached through a table of functions.
  pid_t program = vfork();
  if (program == 0) start_program(argv, self, start_fd, lent, report_fd, open_max);
  if (program < 0) {
    report_start_failure(report_fd, errno);
    _exit(127);
  }
  // The report pipe alone stays open here: its end tells that this ends.
  close_from(0, report_fd, open_max);
  sigset_t wanted;
  sigemptyset(&wanted);
  for (int sig : {SIGCHLD, SIGTERM, SIGHUP, SIGINT, SIGQUIT}) sigaddset(&wanted, sig);
  for (;;) {
    siginfo_t info;
    int sig = sigwaitinfo(&wanted, &info);
    if (sig < 0) continue;
    if (sig != SIGCHLD) break;  // this program has died, or the group is asked to end
    int status = 0;
    if (waitpid(program, &status, WNOHANG) != program) continue;
    if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
    break;
  }
  kill(0, SIGKILL);
  _exit(127);
}

}  // namespace

int os_run(const char* const* argv, const os_run_limits* limits, void (*poll)(void*), void* poll_ctx) {
  if (!argv || !argv[0] || argv[0][0] != '/') return -1;
  static int registered = 0;
  if (!registered) {
    registered = 1;
    atexit(stop_running_group);
  }
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  // Out of the way of the descriptors the child sets up.
  for (int& fd : pipe_fds) {
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, high_fd);
    close(fd);
    fd = moved;
  }
  if (pipe_fds[0] < 0 || pipe_fds[1] < 0) {
    for (int fd : pipe_fds)
      if (fd >= 0) close(fd);
    return -1;
  }
  int start_fd = limits && limits->start_dir ? limits->start_dir->fd : -1;
  int lent = limits && limits->lent_dir ? limits->lent_dir->fd : -1;
  pid_t parent = getpid();
  // How far the children close descriptors one by one where they cannot
  // close a range at once; asked here, since they may only make safe calls.
  long max = sysconf(_SC_OPEN_MAX);
  int open_max = max <= 0 ? 1024 : max > (1L << 20) ? (1 << 20) : static_cast<int>(max);
  pid_t pid = sys_call.fork();
  if (pid == 0) supervise(argv, parent, start_fd, lent, pipe_fds[1], open_max);
  close(pipe_fds[1]);
  if (pid < 0) {
    close(pipe_fds[0]);
    return -1;
  }
  setpgid(pid, pid);  // also here, so that no kill can come before the child's own
  running_group = pid;

  posix_wait w = {pid, pipe_fds[0], 0, 0, limits ? limits->watch : nullptr, limits ? limits->watch_dir : nullptr};
  run_wait_ops ops = {wait_child, w.held || w.watch ? child_watched_bytes : nullptr, &w};
  int code = -1;
  int how = run_wait(limits, ops, poll, poll_ctx, &code);
  close(pipe_fds[0]);
  if (how == run_ended) return code;
  stop_running_group();
  return -1;
}
