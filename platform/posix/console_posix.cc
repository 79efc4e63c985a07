// The console on a POSIX terminal. While keys are read, the terminal is in
// non-canonical mode without echo (signals stay on, so Ctrl-C still raises
// SIGINT); it is put back at exit. Escape sequences of the cursor and
// function keys are turned into the PC's 0-and-scan-code pairs.
#include "platform/console.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "platform/posix/os_posix_calls.h"

namespace {

volatile sig_atomic_t break_requested = 0;

void on_sigint(int) { break_requested = 1; }


int in_fd = 0;
int checked = 0;         // whether in_fd has been looked at
int is_terminal = 0;     // standard input is a terminal
int input_ended = 0;     // end of input was seen
volatile sig_atomic_t raw_mode = 0;  // the terminal is in our mode
struct termios saved_mode, our_mode;
FILE* keys_terminal = nullptr;  // the input's terminal, opened for writing

int usable_terminal() {
  if (!checked) {
    checked = 1;
    is_terminal = sys_call.isatty(in_fd) ? 1 : 0;
  }
  return is_terminal && !input_ended;
}

// A job in the background must not touch the terminal: it would be stopped.
int in_foreground() {
  pid_t group = sys_call.tcgetpgrp(in_fd);
  return group == -1 || group == getpgrp();
}

// Job control while the terminal is in our mode. The shell puts its own
// modes on the terminal when the program stops and leaves them there when
// it continues: so the terminal is put back as it was found before the stop,
// and our mode taken again once the program runs in the foreground again.
// Only calls that are safe in a signal handler.
void retake_raw() {
  if (raw_mode && in_foreground()) sys_call.tcsetattr(in_fd, TCSANOW, &our_mode);
}

void on_tstp(int) {
  int saved_errno = errno;
  if (raw_mode && in_foreground()) sys_call.tcsetattr(in_fd, TCSANOW, &saved_mode);
  struct sigaction dfl, ours;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sys_call.sigaction(SIGTSTP, &dfl, &ours);
  sigset_t set, old;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sys_call.sigprocmask(SIG_UNBLOCK, &set, &old);
  sys_call.raise(SIGTSTP);  // the program stands still here until it is continued
  sys_call.sigprocmask(SIG_SETMASK, &old, nullptr);
  sys_call.sigaction(SIGTSTP, &ours, nullptr);
  retake_raw();
  errno = saved_errno;
}

// Also after a stop from outside (SIGSTOP), and on `fg` after `bg`.
void on_cont(int) {
  int saved_errno = errno;
  retake_raw();
  errno = saved_errno;
}

void catch_job_signals() {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  // A program started with the stop key ignored (no job control) is never
  // stopped by it.
  struct sigaction old;
  sys_call.sigaction(SIGTSTP, nullptr, &old);
  if (old.sa_handler != SIG_IGN) {
    sa.sa_handler = on_tstp;
    sys_call.sigaction(SIGTSTP, &sa, nullptr);
  }
  sa.sa_handler = on_cont;
  sys_call.sigaction(SIGCONT, &sa, nullptr);
}

void enter_raw() {
  if (raw_mode) return;
  struct termios mode;
  if (sys_call.tcgetattr(in_fd, &mode) != 0) return;
  static int registered = 0;
  saved_mode = mode;
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  mode.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  our_mode = mode;
  if (sys_call.tcsetattr(in_fd, TCSANOW, &mode) != 0) return;
  raw_mode = 1;
  if (!registered) {
    registered = 1;
    catch_job_signals();
    atexit(console_restore);
  }
}

// Waits for input up to timeout_ms (-1: for ever). 1 readable, 0 timed out,
// -2 interrupted by a Ctrl-Break request. The signal is let through only
// inside the wait, so that a request cannot slip in unseen before it.
int wait_input(int timeout_ms) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGHUP);
  sys_call.sigprocmask(SIG_BLOCK, &block, &old);
  int result;
  for (;;) {
    if ((break_requested || console_stop_signalled()) && timeout_ms < 0) {
      result = -2;
      break;
    }
    struct pollfd p = {in_fd, POLLIN, 0};
    struct timespec ts, *tsp = nullptr;
    if (timeout_ms >= 0) {
      ts.tv_sec = timeout_ms / 1000;
      ts.tv_nsec = static_cast<long>(timeout_ms % 1000) * 1000000L;
      tsp = &ts;
    }
    int n = sys_call.ppoll(&p, 1, tsp, &old);
    if (n > 0) {
      result = 1;
      break;
    }
    if (n == 0) {
      result = 0;
      break;
    }
    if (errno != EINTR) {
      result = 1;  // let the read report what is wrong
      break;
    }
    if (timeout_ms >= 0) {
      result = 0;
      break;
    }
  }
  sys_call.sigprocmask(SIG_SETMASK, &old, nullptr);
  return result;
}

// One byte, or -1 at end of input.
int read_byte() {
  for (;;) {
    unsigned char c;
    ssize_t n = sys_call.read(in_fd, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    input_ended = 1;
    return -1;
  }
}

// The next byte of an escape sequence if it comes quickly, else -1.
int sequence_byte() {
  if (wait_input(console_escape_delay_ms) != 1) return -1;
  return read_byte();
}

struct sequence_key {
  const char* tail;  // what follows ESC
  int scan;
};
const sequence_key sequences[] = {
    {"[A", 72}, {"[B", 80}, {"[C", 77}, {"[D", 75}, {"[H", 71}, {"[F", 79},
    {"OA", 72}, {"OB", 80}, {"OC", 77}, {"OD", 75}, {"OH", 71}, {"OF", 79},
    {"[1~", 71}, {"[7~", 71}, {"[4~", 79}, {"[8~", 79}, {"[5~", 73}, {"[6~", 81},
    {"[2~", 82}, {"[3~", 83},
    {"OP", 59}, {"OQ", 60}, {"OR", 61}, {"OS", 62},
    {"[11~", 59}, {"[12~", 60}, {"[13~", 61}, {"[14~", 62}, {"[15~", 63},
    {"[17~", 64}, {"[18~", 65}, {"[19~", 66}, {"[20~", 67}, {"[21~", 68},
    {"[[A", 59}, {"[[B", 60}, {"[[C", 61}, {"[[D", 62}, {"[[E", 63},
};

const int no_key = -3;

// After an ESC: a lone Esc key, or a cursor or function key. Sequences we
// do not know are dropped whole.
int decode_escape() {
  int c = sequence_byte();
  if (c < 0) return 27;
  if (c != '[' && c != 'O') {
    console_queue_key(c);  // Alt and a key: Esc, then the key
    return 27;
  }
  char tail[16];
  int n = 0;
  tail[n++] = static_cast<char>(c);
  for (;;) {
    int d = sequence_byte();
    if (d < 0) break;
    if (n < static_cast<int>(sizeof tail) - 1) tail[n++] = static_cast<char>(d);
    // "[[" starts the Linux console's function keys; otherwise a byte from
    // 0x40 to 0x7E ends the sequence (for ESC O, the byte after the O).
    if (n == 2 && tail[0] == '[' && d == '[') continue;
    if (d >= 0x40 && d <= 0x7E && (n > 1)) break;
  }
  tail[n] = 0;
  for (const sequence_key& s : sequences) {
    if (strcmp(s.tail, tail) == 0) {
      console_queue_key(s.scan);
      return 0;
    }
  }
  return no_key;
}

}  // namespace

// A "/" begins a path here.
const char console_switch_char = '-';
const char* const console_usage_name = "purgatex";
int console_is_switch(const char* arg) { return arg[0] == '-'; }
// No drives: an empty argument (an unset variable in a script) is no path.
const int console_empty_path_is_root = 0;

void console_catch_break() {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_sigint;
  sigemptyset(&sa.sa_mask);
  // Other reads and writes carry on; the key wait (ppoll, which is never
  // restarted) sees the request at once.
  sa.sa_flags = SA_RESTART;
  sys_call.sigaction(SIGINT, &sa, nullptr);
}

int console_break_pending() { return break_requested ? 1 : 0; }

int console_take_break() {
  if (!break_requested) return 0;
  break_requested = 0;
  return 1;
}

void console_note_break() { break_requested = 1; }

int console_read_key() {
  for (;;) {
    if (console_keys_queued()) return console_next_queued();
    if (!usable_terminal()) return console_key_ended;
    enter_raw();
    int w = wait_input(-1);
    if (w == -2) return console_key_break;
    int c = read_byte();
    if (c < 0) return console_key_ended;
    if (c == 27) {
      c = decode_escape();
      if (c == no_key) continue;
    } else if (c == 127) {
      c = 8;  // the Backspace key of most terminals
    }
    return c;
  }
}

int console_key_waiting() {
  if (console_keys_queued()) return 1;
  if (!usable_terminal() || !in_foreground()) return 0;
  enter_raw();
  struct pollfd p = {in_fd, POLLIN, 0};
  return sys_call.poll(&p, 1, 0) > 0 ? 1 : 0;
}

int console_error_is_terminal() { return sys_call.isatty(STDERR_FILENO) ? 1 : 0; }

void console_pause(int ms) { sys_call.poll(nullptr, 0, ms); }

int console_input_pending() {
  struct pollfd p = {STDIN_FILENO, POLLIN, 0};
  return sys_call.poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) ? 1 : 0;
}

int console_key_waiting_rationed() {
  if (console_keys_queued()) return 1;
  if (!usable_terminal()) return 0;
  static int64_t next_look = 0;
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  int64_t now = static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  if (raw_mode && now < next_look) return 0;
  next_look = now + 10;
  return console_key_waiting();
}

void console_restore() {
  if (!raw_mode) return;
  sys_call.tcsetattr(in_fd, TCSANOW, &saved_mode);
  raw_mode = 0;
}

void console_set_input(int fd) {
  console_restore();
  if (keys_terminal) sys_call.fclose(keys_terminal);
  keys_terminal = nullptr;
  in_fd = fd;
  checked = 0;
  input_ended = 0;
  console_drop_keys();
}

namespace {
int out_fd = 1;
int out_is_terminal = -1;  // not asked yet
}  // namespace

int console_output_is_terminal() {
  if (out_is_terminal < 0) out_is_terminal = sys_call.isatty(out_fd) ? 1 : 0;
  return out_is_terminal;
}

int console_window_size(int* cols, int* rows) {
  struct winsize ws;
  if (sys_call.window_size(out_fd, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return 1;
  *cols = ws.ws_col;
  *rows = ws.ws_row;
  return 0;
}

void console_set_output(int fd) {
  out_fd = fd;
  out_is_terminal = -1;
}

FILE* console_terminal_output() {
  if (console_output_is_terminal()) return stdout;
  if (!usable_terminal()) return nullptr;
  // The terminal the keys come from, opened once for writing by its name.
  if (keys_terminal) return keys_terminal;
  char name[PATH_MAX];
  if (sys_call.ttyname_r(in_fd, name, sizeof name) != 0) return nullptr;
  int fd = sys_call.open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  FILE* f = sys_call.fdopen(fd, "w");
  if (!f) {
    close(fd);
    return nullptr;
  }
  keys_terminal = f;
  return f;
}

void console_echo_off() {
  if (raw_mode || !usable_terminal() || !in_foreground()) return;
  enter_raw();
}
