// The system calls of the POSIX half, each reached through one table so
// that a test can put a failing call in the place of one and put it back.
// Every entry starts as, and is reset to, the system's own call.
#pragma once

#include "platform/call_swap.h"

#include <dirent.h>
#include <poll.h>
#include <termios.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>

struct posix_calls {
  int (*openat)(int at, const char* name, int flags, mode_t mode);
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* buf, size_t n);
  ssize_t (*pread)(int fd, void* buf, size_t n, off_t offset);
  ssize_t (*write)(int fd, const void* buf, size_t n);
  int (*unlinkat)(int at, const char* name, int flags);
  int (*unlink)(const char* path);
  int (*renameat)(int from_at, const char* from, int to_at, const char* to);
  // renameat2 with RENAME_NOREPLACE where the system has it, else EINVAL.
  int (*rename_noreplace)(int from_at, const char* from, int to_at, const char* to);
#if PURGA_HAVE_GETDENTS64
  ssize_t (*getdents)(int fd, void* buf, size_t n);
#else
  struct dirent* (*readdir)(DIR* d);
#endif
  int (*fstatat)(int at, const char* name, struct stat* st, int flags);
  // statx where the system has it, else ENOSYS (callers then use fstatat).
  int (*statx)(int at, const char* name, int flags, unsigned mask, struct statx* out);
  int (*fstat)(int fd, struct stat* st);
  int (*stat_path)(const char* path, struct stat* st);
  int (*lstat_path)(const char* path, struct stat* st);
  int (*ftruncate)(int fd, off_t length);
  int (*fchmod)(int fd, mode_t mode);
  int (*fchmodat)(int at, const char* name, mode_t mode, int flags);
  ssize_t (*readlinkat)(int at, const char* name, char* buf, size_t n);
  // The f_type of the file system an open descriptor is on, or -1.
  long (*fs_type)(int fd);
  int (*mkdirat)(int at, const char* name, mode_t mode);
  int (*rmdir)(const char* path);
  pid_t (*fork)();
  int (*waitid)(idtype_t type, id_t id, siginfo_t* info, int options);
  pid_t (*waitpid)(pid_t pid, int* status, int options);
  int (*kill)(pid_t pid, int sig);
  // The console's terminal.
  int (*tcgetattr)(int fd, struct termios* mode);
  int (*tcsetattr)(int fd, int when, const struct termios* mode);
  int (*poll)(struct pollfd* fds, nfds_t n, int timeout_ms);
  int (*ppoll)(struct pollfd* fds, nfds_t n, const struct timespec* timeout, const sigset_t* mask);
  // getrandom where the system has it, else a read of /dev/urandom.
  ssize_t (*getrandom)(void* buf, size_t n, unsigned flags);
};

// What the half calls now, and what it calls when nothing is replaced.
extern posix_calls sys_call;
extern const posix_calls sys_default;

// Puts every entry back to the system's own call.
void posix_calls_reset();
