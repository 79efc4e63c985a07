// SIGTERM and SIGHUP ask the program to stop; like Ctrl-Break, the handler
// only records the request, and the program stops at its next safe point
// with its usual exit clean-up. SIGPIPE is ignored: console output that no
// one reads any more fails quietly instead of ending the run midway.
#include <signal.h>
#include <string.h>

#include "platform/console.h"

namespace {

volatile sig_atomic_t stop_signalled = 0;

void on_stop_signal(int) { stop_signalled = 1; }

}  // namespace

void console_catch_stop_signals() {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  struct sigaction ignore;
  memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

int console_stop_signalled() { return stop_signalled ? 1 : 0; }

void console_note_stop_signal() { stop_signalled = 1; }

void console_clear_stop_signal() { stop_signalled = 0; }
