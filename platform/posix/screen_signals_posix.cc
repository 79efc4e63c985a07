// The full screen's signals on POSIX: the window's size (SIGWINCH) and job
// control (SIGTSTP, SIGCONT), recorded by the handlers and taken by the
// screen outside them; the process group stopped as the terminal would.
#include "platform/console.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

#include "platform/posix/os_posix_calls.h"

namespace {

// One flag per signal: clearing one never loses another that came meanwhile.
volatile sig_atomic_t winch_seen = 0, tstp_seen = 0, cont_seen = 0;
struct sigaction old_winch, old_tstp, old_cont;
int can_stop = 1;

void on_winch(int) { winch_seen = 1; }
void on_tstp(int) { tstp_seen = 1; }
void on_cont(int) { cont_seen = 1; }

}  // namespace

void console_catch_screen_signals() {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sa.sa_handler = on_winch;
  sys_call.sigaction(SIGWINCH, &sa, &old_winch);
  // A program started with Ctrl-Z ignored (no job control) is never stopped.
  if (sys_call.sigaction(SIGTSTP, nullptr, &old_tstp) != 0) old_tstp.sa_handler = SIG_DFL;
  can_stop = old_tstp.sa_handler != SIG_IGN;
  sa.sa_handler = on_tstp;
  if (can_stop) sys_call.sigaction(SIGTSTP, &sa, nullptr);
  sa.sa_handler = on_cont;
  sys_call.sigaction(SIGCONT, &sa, &old_cont);
}

void console_release_screen_signals() {
  sys_call.sigaction(SIGWINCH, &old_winch, nullptr);
  sys_call.sigaction(SIGTSTP, &old_tstp, nullptr);
  sys_call.sigaction(SIGCONT, &old_cont, nullptr);
}

int console_screen_signals(int clear) {
  int now = (winch_seen ? console_resized : 0) | (tstp_seen ? console_stop_asked : 0) |
            (cont_seen ? console_continued : 0);
  if (clear & now & console_resized) winch_seen = 0;
  if (clear & now & console_stop_asked) tstp_seen = 0;
  if (clear & now & console_continued) cont_seen = 0;
  return now;
}

int console_can_stop_job() { return can_stop; }

void console_stop_job() {
  struct sigaction dfl, ours;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sys_call.sigaction(SIGTSTP, &dfl, &ours);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sys_call.sigprocmask(SIG_UNBLOCK, &set, nullptr);
  sys_call.kill(0, SIGTSTP);
  sys_call.sigaction(SIGTSTP, &ours, nullptr);
  tstp_seen = 0;
  cont_seen = 0;
}
