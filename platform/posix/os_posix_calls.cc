// The table of system calls the POSIX half goes through, with each call's
// default: the system's own, wrapped where its form is variadic or optional.
#include "platform/posix/os_posix_calls.h"

#include <cerrno>

#include <fcntl.h>
#include <stdio.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <unistd.h>
#include <stdlib.h>
#include <dirent.h>
#if PURGA_HAVE_GETRANDOM
#include <sys/random.h>
#endif

namespace {

int sys_openat(int at, const char* name, int flags, mode_t mode) { return ::openat(at, name, flags, mode); }
int sys_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

#if PURGA_HAVE_GETDENTS64
ssize_t sys_getdents(int fd, void* buf, size_t n) { return ::getdents64(fd, buf, n); }
#endif

int sys_statx(int at, const char* name, int flags, unsigned mask, struct statx* out) {
#if PURGA_HAVE_STATX
  return ::statx(at, name, flags, mask, out);
#else
  (void)at, (void)name, (void)flags, (void)mask, (void)out;
  errno = ENOSYS;
  return -1;
#endif
}

pid_t sys_fork() { return ::fork(); }

int sys_window_size(int fd, struct winsize* ws) { return ::ioctl(fd, TIOCGWINSZ, ws); }

// The three-argument form is all the half asks of fcntl.
int sys_fcntl(int fd, int cmd, int arg) { return ::fcntl(fd, cmd, arg); }

ssize_t sys_getrandom(void* buf, size_t n, unsigned flags) {
#if PURGA_HAVE_GETRANDOM
  return ::getrandom(buf, n, flags);
#else
  (void)flags;
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t got = ::read(fd, buf, n);
  int err = errno;
  ::close(fd);
  errno = err;
  return got;
#endif
}

long sys_fs_type(int fd) {
  struct statfs st;
  if (::fstatfs(fd, &st) != 0) return -1;
  return static_cast<long>(st.f_type);
}

}  // namespace

#pragma GCC diagnostic ignored "-Wignored-attributes"
#define PURGA_POSIX_CALL_DEFAULT(name, type, system) system,
const posix_calls sys_default = {PURGA_POSIX_CALLS(PURGA_POSIX_CALL_DEFAULT)};
#undef PURGA_POSIX_CALL_DEFAULT

posix_calls sys_call = sys_default;

void posix_calls_reset() { sys_call = sys_default; }

// Each entry seen through its neutral form, for the walk by name.
#define PURGA_POSIX_CALL_ENTRY(name, type, system)                                            \
  {#name, [] { return reinterpret_cast<sys_call_fn>(sys_call.name); },                        \
   [](sys_call_fn fn) { sys_call.name = fn ? reinterpret_cast<type>(fn) : sys_default.name; }, \
   [] { return reinterpret_cast<sys_call_fn>(sys_default.name); }},
const sys_call_entry sys_call_entries[] = {PURGA_POSIX_CALLS(PURGA_POSIX_CALL_ENTRY)};
#undef PURGA_POSIX_CALL_ENTRY
const int sys_call_count = static_cast<int>(sizeof sys_call_entries / sizeof sys_call_entries[0]);
