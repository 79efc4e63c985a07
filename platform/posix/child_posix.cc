// The supervisor and the program it starts, between fork and exec. These
// run in the child alone: they call the system directly, only with calls
// that are safe there, and none of them goes through the call table (the
// program's side runs in memory shared with the supervisor until exec).
#include "platform/os.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include "platform/os_shared.h"
#include "platform/posix/os_posix_calls.h"
#include "platform/posix/os_posix_internal.h"

extern char** environ;

namespace {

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

}  // namespace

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
