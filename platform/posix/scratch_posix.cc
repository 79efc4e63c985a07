// The POSIX half's programs found along PATH and its scratch space: private
// directories made, emptied and removed without following a link.
#include "platform/os.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <dirent.h>
#include <cstdlib>

#include "platform/os_shared.h"
#include "platform/posix/os_posix_calls.h"
#include "platform/posix/os_posix_internal.h"

static int64_t monotonic_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

static bool is_executable_file(const char* path) {
  struct stat st;
  return sys_call.stat_path(path, &st) == 0 && S_ISREG(st.st_mode) && sys_call.access(path, X_OK) == 0;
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
  char* real = path ? sys_call.realpath(path, nullptr) : nullptr;
  if (!real) return mystring();
  mystring name(base_name(real));
  free(real);
  return name;
}

static bool usable_dir(const char* path) {
  struct stat st;
  return path && *path && sys_call.stat_path(path, &st) == 0 && S_ISDIR(st.st_mode) && sys_call.access(path, W_OK | X_OK) == 0;
}

mystring os_make_temp_dir(const char* const* bases, const char* prefix) {
  const char* base = temp_base_from(bases, usable_dir);
  if (!base) base = "/tmp";
  mystring name(base);
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  if (name.back() != '/') name += '/';
  name += prefix ? prefix : "";
  name += "XXXXXX";
  if (!sys_call.mkdtemp(&name[0])) return mystring();
  return name;  // mkdtemp makes it with mode 0700
}

mystring os_make_temp_dir_held(const char* const* bases, const char* prefix, os_dir** dir, os_dir** parent,
                               mystring* name) {
  *dir = nullptr;
  *parent = nullptr;
  mystring path = os_make_temp_dir(bases, prefix);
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
  DIR* d = sys_call.fdopendir(copy);
  if (!d) {
    close(copy);
    return 1;
  }
  int left = 0;
  for (int round = 0; round < 2; ++round) {
    rewinddir(d);
    left = 0;
    while (struct dirent* e = sys_call.readdir(d)) {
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

mystring os_lent_dir_path() {
  struct stat st;
  if (sys_call.stat_path("/proc/self/fd", &st) != 0 || !S_ISDIR(st.st_mode)) return mystring();
  return mysprintf("/proc/self/fd/%d", lent_fd);
}
