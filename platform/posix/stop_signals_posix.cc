// SIGTERM and SIGHUP ask the program to stop; like Ctrl-Break, the handler
// only records the request, and the program stops at its next safe point
// with its usual exit clean-up. SIGPIPE is ignored: console output that no
// one reads any more fails quietly instead of ending the run midway.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>

#include "platform/console.h"
#include "platform/posix/os_posix_calls.h"
#include "platform/posix/os_posix_internal.h"

namespace {

volatile sig_atomic_t stop_signalled = 0;

// Report descriptors that a write can wait on for ever (a pipe, a FIFO, a
// terminal), each kept as its number plus one; 0 is a free place.
volatile sig_atomic_t watched[8] = {0, 0, 0, 0, 0, 0, 0, 0};

// Only calls that are safe in a signal handler.
void make_nonblocking(int fd) {
  int fl = sys_call.fcntl(fd, F_GETFL, 0);
  if (fl >= 0) sys_call.fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

// A write blocked on a reader that never reads comes back once the handler
// has run (the call is restarted and now finds the descriptor
// non-blocking), so that the stop is not held up by it.
void on_stop_signal(int) {
  int saved = errno;
  stop_signalled = 1;
  for (volatile sig_atomic_t& w : watched)
    if (w > 0) make_nonblocking(w - 1);
  errno = saved;
}

}  // namespace

int stop_signal_watch(int fd) {
  for (volatile sig_atomic_t& w : watched) {
    if (w != 0) continue;
    w = fd + 1;
    if (stop_signalled) make_nonblocking(fd);  // the stop came before the watch
    return 0;
  }
  return 1;
}

void stop_signal_unwatch(int fd) {
  for (volatile sig_atomic_t& w : watched)
    if (w == fd + 1) w = 0;
}

void console_catch_stop_signals() {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sys_call.sigaction(SIGTERM, &sa, nullptr);
  sys_call.sigaction(SIGHUP, &sa, nullptr);
  struct sigaction ignore;
  memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sys_call.sigaction(SIGPIPE, &ignore, nullptr);
}

int console_stop_signalled() { return stop_signalled ? 1 : 0; }

void console_note_stop_signal() { stop_signalled = 1; }

void console_clear_stop_signal() { stop_signalled = 0; }
