// The system calls of the POSIX half, each reached through one table so
// that a test can put a failing call in the place of one and put it back.
// Every entry starts as, and is reset to, the system's own call; the table
// is walked by name through platform/sys_calls.h.
//
// Calls made directly, on purpose, and nowhere else:
// - readahead_posix.cc: the read-ahead's workers, whose reads must not
//   count among the walk thread's faults;
// - child_posix.cc: the supervisor and the program it starts, between fork
//   and exec, where only calls safe there are made;
// - calls that cannot fail or whose failure leaves nothing to do: close,
//   closedir, rewinddir, fileno, getpid, getppid, getpgrp, geteuid, time,
//   clock_gettime, sysconf, confstr, sigemptyset, sigaddset, sigfillset,
//   localtime_r, gmtime_r, the locale's newlocale/nl_langinfo_l/freelocale,
//   getenv (the environment is memory of this process) and atexit.
// libarchive is a library: its reads come back through pread here.
#pragma once

#include "platform/call_swap.h"
#include "platform/sys_calls.h"

#include <dirent.h>
#include <poll.h>
#include <termios.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <unistd.h>

// An entry's form is the system's own without its promise not to throw, so
// that a test's stand-in needs none.
template <class F>
struct call_form {
  using type = F;
};
template <class R, class... A>
struct call_form<R (*)(A...) noexcept> {
  using type = R (*)(A...);
};
template <class F>
using form_of = typename call_form<F>::type;

// The forms of the entries whose own form is variadic, optional or a
// library's wrapper of several calls.
using openat_call = int (*)(int at, const char* name, int flags, mode_t mode);
using open_call = int (*)(const char* path, int flags, mode_t mode);
using getdents_call = ssize_t (*)(int fd, void* buf, size_t n);
using statx_call = int (*)(int at, const char* name, int flags, unsigned mask, struct statx* out);
using stat_call = int (*)(const char* path, struct stat* st);
using fs_type_call = long (*)(int fd);
using fork_call = pid_t (*)();
using getrandom_call = ssize_t (*)(void* buf, size_t n, unsigned flags);
using fcntl_call = int (*)(int fd, int cmd, int arg);
// The terminal's size, as ioctl's TIOCGWINSZ tells it.
using window_size_call = int (*)(int fd, struct winsize* ws);

#if PURGA_HAVE_GETDENTS64
#define PURGA_POSIX_GETDENTS(X) X(getdents, getdents_call, sys_getdents)
#else
#define PURGA_POSIX_GETDENTS(X)
#endif

// Each entry: its name, its form, and the system's own call.
#define PURGA_POSIX_CALLS(X)                              \
  X(openat, openat_call, sys_openat)                      \
  X(open, open_call, sys_open)                            \
  X(read, form_of<decltype(&::read)>, ::read)                      \
  X(pread, form_of<decltype(&::pread)>, ::pread)                   \
  X(write, form_of<decltype(&::write)>, ::write)                   \
  X(unlinkat, form_of<decltype(&::unlinkat)>, ::unlinkat)          \
  PURGA_POSIX_GETDENTS(X)                                 \
  X(readdir, form_of<decltype(&::readdir)>, ::readdir)             \
  X(fdopendir, form_of<decltype(&::fdopendir)>, ::fdopendir)       \
  X(lseek, form_of<decltype(&::lseek)>, ::lseek)                   \
  X(fstatat, form_of<decltype(&::fstatat)>, ::fstatat)             \
  /* statx where the system has it, else ENOSYS (callers then use fstatat) */ \
  X(statx, statx_call, sys_statx)                         \
  X(fstat, form_of<decltype(&::fstat)>, ::fstat)                   \
  X(stat_path, stat_call, ::stat)                         \
  X(faccessat, form_of<decltype(&::faccessat)>, ::faccessat)       \
  X(access, form_of<decltype(&::access)>, ::access)                \
  X(ftruncate, form_of<decltype(&::ftruncate)>, ::ftruncate)       \
  X(fchmod, form_of<decltype(&::fchmod)>, ::fchmod)                \
  X(fchmodat, form_of<decltype(&::fchmodat)>, ::fchmodat)          \
  X(fcntl, fcntl_call, sys_fcntl)                         \
  X(readlinkat, form_of<decltype(&::readlinkat)>, ::readlinkat)    \
  X(readlink, form_of<decltype(&::readlink)>, ::readlink)          \
  X(realpath, form_of<decltype(&::realpath)>, ::realpath)          \
  X(getcwd, form_of<decltype(&::getcwd)>, ::getcwd)                \
  /* the f_type of the file system an open descriptor is on, or -1 */ \
  X(fs_type, fs_type_call, sys_fs_type)                   \
  X(mkdirat, form_of<decltype(&::mkdirat)>, ::mkdirat)             \
  X(mkdtemp, form_of<decltype(&::mkdtemp)>, ::mkdtemp)             \
  X(rmdir, form_of<decltype(&::rmdir)>, ::rmdir)                   \
  /* report files as streams */                           \
  X(fdopen, form_of<decltype(&::fdopen)>, ::fdopen)                \
  X(fclose, form_of<decltype(&::fclose)>, ::fclose)                \
  /* started programs */                                  \
  X(pipe2, form_of<decltype(&::pipe2)>, ::pipe2)                   \
  X(fork, fork_call, sys_fork)                            \
  X(setpgid, form_of<decltype(&::setpgid)>, ::setpgid)             \
  X(waitid, form_of<decltype(&::waitid)>, ::waitid)                \
  X(waitpid, form_of<decltype(&::waitpid)>, ::waitpid)             \
  X(kill, form_of<decltype(&::kill)>, ::kill)                      \
  /* the environment and the machine */                   \
  X(setenv, form_of<decltype(&::setenv)>, ::setenv)                \
  X(unsetenv, form_of<decltype(&::unsetenv)>, ::unsetenv)          \
  X(gethostname, form_of<decltype(&::gethostname)>, ::gethostname) \
  /* getrandom where the system has it, else a read of /dev/urandom */ \
  X(getrandom, getrandom_call, sys_getrandom)             \
  /* the console's terminal and its signals */            \
  X(isatty, form_of<decltype(&::isatty)>, ::isatty)                \
  X(ttyname_r, form_of<decltype(&::ttyname_r)>, ::ttyname_r)       \
  X(tcgetpgrp, form_of<decltype(&::tcgetpgrp)>, ::tcgetpgrp)       \
  X(tcgetattr, form_of<decltype(&::tcgetattr)>, ::tcgetattr)       \
  X(tcsetattr, form_of<decltype(&::tcsetattr)>, ::tcsetattr)       \
  X(window_size, window_size_call, sys_window_size)       \
  X(poll, form_of<decltype(&::poll)>, ::poll)                      \
  X(ppoll, form_of<decltype(&::ppoll)>, ::ppoll)                   \
  X(sigaction, form_of<decltype(&::sigaction)>, ::sigaction)       \
  X(sigprocmask, form_of<decltype(&::sigprocmask)>, ::sigprocmask) \
  X(raise, form_of<decltype(&::raise)>, ::raise)

// The system's attributes (nonnull, warn_unused_result) are not part of an
// entry's form.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"
#define PURGA_POSIX_CALL_FIELD(name, type, system) type name;
struct posix_calls {
  PURGA_POSIX_CALLS(PURGA_POSIX_CALL_FIELD)
};
#undef PURGA_POSIX_CALL_FIELD
#pragma GCC diagnostic pop

// What the half calls now, and what it calls when nothing is replaced.
extern posix_calls sys_call;
extern const posix_calls sys_default;

// Puts every entry back to the system's own call.
void posix_calls_reset();
