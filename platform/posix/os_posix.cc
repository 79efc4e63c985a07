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

// The file must exist already: the wipe overwrites a game program, it never
// makes a new file where one has vanished.
os_file* os_open_write_trunc(os_dir* dir, const char* name) {
  int err = 0;
  int64_t length = -1;
  int fd = open_regular(dir, name, O_WRONLY, &err, &length);
  if (fd < 0) return nullptr;
  // Another hard link shares the content: cutting it would reach that name
  // too, and deleting this one leaves the content there anyway.
  struct stat st;
  if (sys_call.fstat(fd, &st) != 0 || st.st_nlink > 1 || sys_call.ftruncate(fd, 0) != 0) {
    close(fd);
    return nullptr;
  }
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return new_file(fd, -1);  // its length changes as it is written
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

// Adds the owner's write bit to the entry itself. A link is refused, and the
// change is made on the entry that was checked, never through a link that
// replaced it in between.
int os_clear_readonly(os_dir* dir, const char* name) {
  struct stat st;
  int at = os_dir_fd(dir);
  if (sys_call.fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 1;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return 1;
  mode_t mode = (st.st_mode & 07777) | S_IWUSR;
  if (fchmodat(at, name, mode, AT_SYMLINK_NOFOLLOW) == 0) return 0;
  if (errno != EOPNOTSUPP && errno != ENOSYS) return 1;
  // Without the no-follow form: change it through a descriptor of the entry.
  int fd = sys_call.openat(at, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0);
  if (fd < 0) return 1;
  struct stat now;
  int r = 1;
  if (sys_call.fstat(fd, &now) == 0 && now.st_ino == st.st_ino && now.st_dev == st.st_dev)
    r = fchmod(fd, (now.st_mode & 07777) | S_IWUSR) == 0 ? 0 : 1;
  close(fd);
  return r;
}

int os_move_aside(os_dir* dir, const char* name, mystring* aside) {
  static unsigned serial = 0;
  int at = os_dir_fd(dir);
  struct stat st;
  if (sys_call.fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return 1;
  const char* slash = strrchr(name, '/');
  mystring prefix = slash ? mystring(name, static_cast<size_t>(slash - name + 1)) : mystring();
  for (int tries = 0; tries < 100; ++tries) {
    mystring to = prefix + mysprintf(".purgatex-%ld-%u.del", static_cast<long>(getpid()), ++serial);
    // RENAME_NOREPLACE: a name that happens to exist is never overwritten.
    if (sys_call.rename_noreplace(at, name, at, to.c_str()) == 0) {
      *aside = to;
      return 0;
    }
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return 1;
    // A file system without the flag: check, then rename.
    if (sys_call.fstatat(at, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
    if (sys_call.renameat(at, name, at, to.c_str()) != 0) return 1;
    *aside = to;
    return 0;
  }
  return 1;
}

int os_delete(os_dir* dir, const char* name) {
  // Removing a link removes the link, never what it points at; removing a
  // name asks nothing of the file's own mode.
  return sys_call.unlinkat(os_dir_fd(dir), name, 0) == 0 ? 0 : 1;
}

int os_wipe_delete(os_dir* dir, const char* name, os_file* notice) { return wipe_delete_by_steps(dir, name, notice); }

int os_remove_dir(const char* path) { return sys_call.rmdir(path) == 0 ? 0 : 1; }

int os_is_dir(const char* path) {
  struct stat st;
  return sys_call.stat_path(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// ---- report files ---------------------------------------------------------

FILE* os_open_report(const char* name) {
  if (!name || !*name) return nullptr;
  // A link planted by another user must not lead this run's writes into a
  // file of its choosing: only links of this user or root are followed,
  // the rule Linux applies to links in sticky directories.
  struct stat link;
  int follow = 0;
  if (sys_call.lstat_path(name, &link) == 0 && S_ISLNK(link.st_mode)) {
    if (link.st_uid != geteuid() && link.st_uid != 0) return nullptr;
    follow = 1;
  }
  int flags = O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (follow ? 0 : O_NOFOLLOW);
  int fd;
  do {
    fd = sys_call.open(name, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;  // also a FIFO without a reader (ENXIO)
  struct stat now;
  int ok = 1;
  if (follow) {
    // The link checked must be the one opened through.
    ok = sys_call.lstat_path(name, &now) == 0 && S_ISLNK(now.st_mode) && now.st_ino == link.st_ino &&
         now.st_dev == link.st_dev && now.st_uid == link.st_uid;
  }
  // Truncated only now, once the file is known to be the one meant.
  if (ok && sys_call.fstat(fd, &now) == 0) {
    if (S_ISREG(now.st_mode) && sys_call.ftruncate(fd, 0) != 0) ok = 0;
  } else {
    ok = 0;
  }
  int fl = fcntl(fd, F_GETFL);
  if (ok && fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  FILE* f = ok ? fdopen(fd, "w") : nullptr;
  if (!f) close(fd);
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
    // Deleted by name only while the name still leads to the open file.
    struct stat named;
    if (sys_call.lstat_path(name, &named) == 0 && S_ISREG(named.st_mode) && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino && named.st_size == 0)
      sys_call.unlink(name);
  }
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
      // A directory without our permissions is given them first, never
      // through a link put in its place since it was looked at; when that
      // cannot be done the open below fails and the entry stays counted.
      if (fchmodat(fd, e->d_name, S_IRWXU, AT_SYMLINK_NOFOLLOW) != 0) {
      }
      int sub = sys_call.openat(fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
      if (sub >= 0) {
        empty_below(sub, depth + 1);
        close(sub);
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
  pid_t pid;
  os_dir* held;
  const char* watch;
};

// Looked at without reaping it, so that its group is still its own when
// whatever it left running there goes with it.
int wait_child(void* ctx, int ms, int* code) {
  posix_wait* w = static_cast<posix_wait*>(ctx);
  siginfo_t info;
  memset(&info, 0, sizeof info);
  int r = sys_call.waitid(P_PID, static_cast<id_t>(w->pid), &info, WEXITED | WNOHANG | WNOWAIT);
  if (r == 0 && info.si_pid == w->pid) {
    sys_call.kill(-w->pid, SIGKILL);
    int status = 0;
    while (sys_call.waitpid(w->pid, &status, 0) < 0 && errno == EINTR) {
    }
    running_group = 0;
    *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return 1;
  }
  if (r < 0 && errno != EINTR) return -1;
  struct timespec nap = {0, static_cast<long>(ms) * 1000000};
  nanosleep(&nap, nullptr);
  return 0;
}

int64_t child_watched_bytes(void* ctx, int64_t limit) {
  posix_wait* w = static_cast<posix_wait*>(ctx);
  return watched_bytes(w->held, w->watch, limit);
}

// Descriptors at or above this one are free of the ones the child sets up.
const int high_fd = 10;

// In the child, between fork and exec: only calls that are safe there.
[[noreturn]] void start_child(const char* const* argv, pid_t parent, int start_fd, int lent, int report_fd,
                              int open_max) {
  setpgid(0, 0);
  // Killed when this program dies, even by SIGKILL.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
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
    // Everything else the program has open stays with it.
    int from = lent >= 0 ? lent_fd + 1 : 3;
#if PURGA_HAVE_CLOSE_RANGE
    if (close_range(static_cast<unsigned>(from), ~0U, CLOSE_RANGE_CLOEXEC) != 0)
#endif
      for (int fd = from; fd < open_max; ++fd)
        if (fd != report_fd) close(fd);
    execve(argv[0], const_cast<char* const*>(argv), environ);
    err = errno;
  }
  ssize_t w = write(report_fd, &err, sizeof err);
  (void)w;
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
  // How far the child closes descriptors one by one where it cannot close
  // a range at once; asked here, since the child may only make safe calls.
  long max = sysconf(_SC_OPEN_MAX);
  int open_max = max <= 0 ? 1024 : max > (1L << 20) ? (1 << 20) : static_cast<int>(max);
  pid_t pid = sys_call.fork();
  if (pid == 0) start_child(argv, parent, start_fd, lent, pipe_fds[1], open_max);
  close(pipe_fds[1]);
  if (pid < 0) {
    close(pipe_fds[0]);
    return -1;
  }
  setpgid(pid, pid);  // also here, so that no kill can come before the child's own
  running_group = pid;
  int err = 0;
  ssize_t got;
  do {
    got = sys_call.read(pipe_fds[0], &err, sizeof err);
  } while (got < 0 && errno == EINTR);
  close(pipe_fds[0]);
  int status = 0;
  if (got > 0) {  // it never ran
    while (sys_call.waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    running_group = 0;
    return -1;
  }

  posix_wait w = {pid, limits ? limits->watch : nullptr, limits ? limits->watch_dir : nullptr};
  run_wait_ops ops = {wait_child, w.held || w.watch ? child_watched_bytes : nullptr, &w};
  int code = -1;
  if (run_wait(limits, ops, poll, poll_ctx, &code) == run_ended) return code;
  stop_running_group();
  return -1;
}
