// The table of system calls the POSIX half goes through, with each call's
// default: the system's own, wrapped where its form is variadic or optional.
#include "platform/posix/os_posix_calls.h"

#include <cerrno>

#include <fcntl.h>
#include <stdio.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <unistd.h>
#if PURGA_HAVE_GETRANDOM
#include <sys/random.h>
#endif

namespace {

int sys_openat(int at, const char* name, int flags, mode_t mode) { return ::openat(at, name, flags, mode); }
int sys_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

int sys_rename_noreplace(int from_at, const char* from, int to_at, const char* to) {
#if PURGA_HAVE_RENAMEAT2
  return ::renameat2(from_at, from, to_at, to, RENAME_NOREPLACE);
#else
  (void)from_at, (void)from, (void)to_at, (void)to;
  errno = EINVAL;  // the caller then checks and renames
  return -1;
#endif
}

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

const posix_calls sys_default = {
    sys_openat,
    sys_open,
    ::read,
    ::pread,
    ::write,
    ::unlinkat,
    ::unlink,
    ::renameat,
    sys_rename_noreplace,
#if PURGA_HAVE_GETDENTS64
    sys_getdents,
#else
    ::readdir,
#endif
    ::fstatat,
    sys_statx,
    ::fstat,
    ::stat,
    ::lstat,
    ::ftruncate,
    ::fchmod,
    ::fchmodat,
    ::readlinkat,
    sys_fs_type,
    ::mkdirat,
    ::rmdir,
    sys_fork,
    ::waitid,
    ::waitpid,
    ::kill,
    ::tcgetattr,
    ::tcsetattr,
    ::poll,
    ::ppoll,
    sys_getrandom,
};

posix_calls sys_call = sys_default;

void posix_calls_reset() { sys_call = sys_default; }
