// The POSIX half starts programs: a supervisor forked in a group of its own
// starts the program and takes the whole group with it when either ends.
#include "platform/os.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <poll.h>

#include "platform/os_shared.h"
#include "platform/posix/os_posix_calls.h"
#include "platform/posix/os_posix_internal.h"

namespace {

// Sum of the sizes of the regular files below an open directory, links
// not followed; stops early once past the limit.
int64_t bytes_below(int fd, int64_t limit, int depth) {
  int64_t total = 0;
  int copy = sys_call.fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return 0;
  DIR* d = sys_call.fdopendir(copy);
  if (!d) {
    close(copy);
    return 0;
  }
  rewinddir(d);
  while (struct dirent* e = sys_call.readdir(d)) {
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

}  // namespace

int os_run(const char* const* argv, const os_run_limits* limits, void (*poll)(void*), void* poll_ctx) {
  if (!argv || !argv[0] || argv[0][0] != '/') return -1;
  static int registered = 0;
  if (!registered) {
    registered = 1;
    atexit(stop_running_group);
  }
  int pipe_fds[2];
  if (sys_call.pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  // Out of the way of the descriptors the child sets up.
  for (int& fd : pipe_fds) {
    int moved = sys_call.fcntl(fd, F_DUPFD_CLOEXEC, high_fd);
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
  sys_call.setpgid(pid, pid);  // also here, so that no kill can come before the child's own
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
