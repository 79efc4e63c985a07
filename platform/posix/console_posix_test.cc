// The console's key reading on a pseudo-terminal: the PC key codes, no
// echo, the terminal put back, end of input, push-back and Ctrl-Break.
#include "platform/console.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/posix/os_posix_calls.h"

namespace {

// A pseudo-terminal whose slave side is the console's input.
struct pty_input {
  int master = -1, slave = -1;
  pty_input() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    console_set_input(slave);
    // The first key test puts the terminal into the console's mode; bytes
    // typed before it would meet the terminal's line editing.
    console_key_waiting();
  }
  ~pty_input() {
    console_set_input(0);
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
    console_drop_keys();
  }
  void type(const std::string& bytes) const { ASSERT_EQ(write(master, bytes.data(), bytes.size()), (ssize_t)bytes.size()); }
  // What the terminal sent back to the screen side, up to and including
  // `last`. Bytes cross a pseudo-terminal in the kernel's own time, so this
  // waits for them instead of taking a short silence for the end.
  std::string echo_until(const std::string& last) const;
};

// No read in these tests waits for ever: a key that does not come within
// this time fails the test instead of hanging it.
const int patience_ms = 5000;
const int no_key = -100;

// Waits for the terminal or the pushed-back keys to have a key, at most
// patience_ms; 1 when one is waiting.
int key_soon() {
  for (int waited = 0; !console_key_waiting(); waited += 2) {
    if (waited >= patience_ms) return 0;
    usleep(2000);
  }
  return 1;
}

// The next key, or no_key when none came in time.
int key_within() { return key_soon() ? console_read_key() : no_key; }

std::string pty_input::echo_until(const std::string& last) const {
  std::string out;
  for (int waited = 0; waited < patience_ms; waited += 10) {
    struct pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) continue;
    char buf[64];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() >= last.size() && out.compare(out.size() - last.size(), last.size(), last) == 0) break;
  }
  return out;
}

// Up to n keys; a key that did not come ends the list with no_key.
std::vector<int> read_keys(int n) {
  std::vector<int> keys;
  for (int i = 0; i < n && (keys.empty() || keys.back() != no_key); ++i) keys.push_back(key_within());
  return keys;
}

struct key_case {
  const char* typed;
  std::vector<int> keys;
};

TEST(ConsoleKeys, TerminalBytesBecomePcKeys) {
  const key_case cases[] = {
      {"y", {'y'}},
      {"N", {'N'}},
      {"\x1b[A", {0, 72}},
      {"\x1b[B", {0, 80}},
      {"\x1bOD", {0, 75}},
      {"\x1b[H", {0, 71}},
      {"\x1b[4~", {0, 79}},
      {"\x1b[5~", {0, 73}},
      {"\x1b[6~", {0, 81}},
      {"\x1b[3~", {0, 83}},
      {"\x1bOP", {0, 59}},
      {"\x1b[11~", {0, 59}},
      {"\x1b[21~", {0, 68}},
      {"\x1b[[A", {0, 59}},
      {"\x1b", {27}},
      {"\x1bx", {27, 'x'}},
      {"\x1b[1;5Aq", {'q'}},  // an unknown sequence goes whole
      {"\x7f", {8}},
      {"\r", {13}},
  };
  for (const key_case& c : cases) {
    pty_input pty;
    ASSERT_GE(pty.slave, 0);
    pty.type(c.typed);
    std::vector<int> keys = read_keys(static_cast<int>(c.keys.size()));
    EXPECT_EQ(keys, c.keys) << "typed " << testing::PrintToString(std::string(c.typed));
    // Where nothing came, nothing will for the other cases either.
    if (keys.back() == no_key) break;
    EXPECT_EQ(console_key_waiting(), 0) << "left over after " << testing::PrintToString(std::string(c.typed));
  }
}

TEST(ConsoleKeys, KeyWhoseHalvesArriveApartIsOneKey) {
  // Over a network link the bytes of one key can come tens of milliseconds
  // apart; an Esc alone is still Esc once nothing follows it.
  for (int apart_ms : {0, 60}) {
    pty_input pty;
    ASSERT_GE(pty.slave, 0);
    pty.type("\x1b");
    std::thread rest([&] {
      usleep(apart_ms * 1000);
      pty.type("[B");
    });
    EXPECT_EQ(read_keys(2), (std::vector<int>{0, 80})) << apart_ms;
    rest.join();
    EXPECT_EQ(console_key_waiting(), 0) << apart_ms;
  }
}

TEST(ConsoleKeys, NoEchoAndTerminalPutBack) {
  pty_input pty;
  ASSERT_GE(pty.slave, 0);
  console_restore();
  struct termios before;
  ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
  EXPECT_EQ(console_key_waiting(), 0);
  ASSERT_TRUE(before.c_lflag & ECHO);
  pty.type("ab");
  EXPECT_EQ(read_keys(2), (std::vector<int>{'a', 'b'}));
  console_restore();
  struct termios after;
  ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  // Typed now, with the terminal as it was, the key is echoed again; an
  // echo of the keys read without echo would stand before it.
  pty.type("c");
  EXPECT_EQ(pty.echo_until("c"), "c");
}

TEST(ConsoleKeys, EchoOffWithoutReadingKeys) {
  pty_input pty;
  ASSERT_GE(pty.slave, 0);
  console_restore();
  struct termios mode;
  ASSERT_EQ(tcgetattr(pty.slave, &mode), 0);
  ASSERT_TRUE(mode.c_lflag & ECHO);
  console_echo_off();
  ASSERT_EQ(tcgetattr(pty.slave, &mode), 0);
  EXPECT_FALSE(mode.c_lflag & ECHO);
  // Keys typed now are not echoed, and they stay for a later read: once
  // they can be read, the terminal has dealt with them.
  pty.type("ab");
  ASSERT_EQ(key_soon(), 1);
  console_restore();
  pty.type("c");
  EXPECT_EQ(pty.echo_until("c"), "c");
  EXPECT_EQ(read_keys(3), (std::vector<int>{'a', 'b', 'c'}));
  {
    // Input that is not a terminal: nothing to turn off, nothing breaks.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    console_set_input(p[0]);
    console_echo_off();
    EXPECT_EQ(console_key_waiting(), 0);
    console_set_input(pty.slave);
    close(p[0]);
    close(p[1]);
  }
}

TEST(ConsoleKeys, KeyWaitingTestDoesNotWaitOrConsume) {
  pty_input pty;
  ASSERT_GE(pty.slave, 0);
  EXPECT_EQ(console_key_waiting(), 0);
  pty.type("z");
  // The byte may take a moment to cross the pseudo-terminal.
  ASSERT_EQ(key_soon(), 1);
  EXPECT_EQ(console_key_waiting(), 1);
  EXPECT_EQ(console_read_key(), 'z');
  EXPECT_EQ(console_key_waiting(), 0);
}

TEST(ConsoleKeys, RationedTestSeesTypedKeysSoonAndPushedKeysAtOnce) {
  pty_input pty;
  ASSERT_GE(pty.slave, 0);
  console_push_key('p');
  EXPECT_EQ(console_key_waiting_rationed(), 1);
  EXPECT_EQ(console_read_key(), 'p');
  pty.type("r");
  int waiting = 0;
  for (int waited = 0; waited < patience_ms && !waiting; waited += 2) {
    waiting = console_key_waiting_rationed();
    if (!waiting) usleep(2000);
  }
  ASSERT_EQ(waiting, 1);
  EXPECT_EQ(console_read_key(), 'r');
}

TEST(ConsoleKeys, PushedKeysComeFirstLastPushedFirst) {
  pty_input pty;
  ASSERT_GE(pty.slave, 0);
  pty.type("t");
  console_push_key('a');
  console_push_key('b');
  EXPECT_EQ(console_key_waiting(), 1);
  EXPECT_EQ(read_keys(3), (std::vector<int>{'b', 'a', 't'}));
}

TEST(ConsoleKeys, EndOfInput) {
  {
    // The other side of the terminal went away.
    pty_input pty;
    ASSERT_GE(pty.slave, 0);
    close(pty.master);
    pty.master = -1;
    EXPECT_EQ(console_read_key(), console_key_ended);
    EXPECT_EQ(console_read_key(), console_key_ended);
    EXPECT_EQ(console_key_waiting(), 0);
  }
  {
    // Input that is not a terminal has ended, whatever it holds.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], "y", 1), 1);
    console_set_input(p[0]);
    EXPECT_EQ(console_key_waiting(), 0);
    EXPECT_EQ(console_read_key(), console_key_ended);
    console_push_key('q');
    EXPECT_EQ(console_read_key(), 'q');  // pushed keys still come
    console_set_input(0);
    close(p[0]);
    close(p[1]);
  }
}

// A terminal that fails to give its input (a hung-up line, a disk behind a
// redirected device) ends the input like one whose other side went away.
TEST(ConsoleKeys, AReadThatFailsEndsTheInput) {
  pty_input pty;
  ASSERT_GE(pty.slave, 0);
  pty.type("ab");
  ASSERT_EQ(key_within(), 'a');
  {
    call_swap<decltype(sys_call.read)> g(&sys_call.read, [](int, void*, size_t) -> ssize_t {
      errno = EIO;
      return -1;
    });
    EXPECT_EQ(console_read_key(), console_key_ended);
  }
  EXPECT_EQ(console_read_key(), console_key_ended);  // it stays ended
  EXPECT_EQ(console_key_waiting(), 0);
}

TEST(ConsoleBreak, RequestIsRecordedAndTakenOnce) {
  console_catch_break();
  console_take_break();
  EXPECT_EQ(console_break_pending(), 0);
  raise(SIGINT);  // the handler only records it
  EXPECT_EQ(console_break_pending(), 1);
  EXPECT_EQ(console_take_break(), 1);
  EXPECT_EQ(console_take_break(), 0);
  console_note_break();
  EXPECT_EQ(console_take_break(), 1);
}

TEST(ConsoleBreak, WaitingReadEndsOnRequest) {
  console_catch_break();
  console_take_break();
  pty_input pty;
  ASSERT_GE(pty.slave, 0);
  // A request already pending: the read does not wait at all.
  console_note_break();
  EXPECT_EQ(console_read_key(), console_key_break);
  EXPECT_EQ(console_take_break(), 1);
  // A request that comes while the read waits. Should the read not end on
  // it, a typed key ends it later, and the test fails instead of hanging.
  pthread_t reader = pthread_self();
  std::atomic<int> read_done(0);
  std::thread later([reader, &read_done, &pty] {
    usleep(100000);
    pthread_kill(reader, SIGINT);
    for (int waited = 0; waited < patience_ms && !read_done; waited += 10) usleep(10000);
    if (!read_done) pty.type("w");
  });
  EXPECT_EQ(console_read_key(), console_key_break);
  read_done = 1;
  later.join();
  EXPECT_EQ(console_take_break(), 1);
  // Afterwards keys are read as before.
  pty.type("k");
  EXPECT_EQ(key_within(), 'k');
}

TEST(ConsoleStop, TermAndHangupAreRecordedAndEndAWaitingRead) {
  console_catch_stop_signals();
  console_clear_stop_signal();
  for (int sig : {SIGTERM, SIGHUP}) {
    raise(sig);  // recorded, the process goes on
    EXPECT_EQ(console_stop_signalled(), 1) << sig;
    console_clear_stop_signal();
  }
  // A broken pipe only fails the write.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  EXPECT_EQ(write(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  close(fds[1]);

  pty_input pty;
  ASSERT_GE(pty.slave, 0);
  pthread_t reader = pthread_self();
  std::atomic<int> read_done(0);
  std::thread later([reader, &read_done, &pty] {
    usleep(100000);
    pthread_kill(reader, SIGTERM);
    for (int waited = 0; waited < patience_ms && !read_done; waited += 10) usleep(10000);
    if (!read_done) pty.type("w");
  });
  EXPECT_EQ(console_read_key(), console_key_break);
  read_done = 1;
  later.join();
  EXPECT_EQ(console_stop_signalled(), 1);
  console_clear_stop_signal();
  pty.type("k");
  EXPECT_EQ(key_within(), 'k');
  signal(SIGTERM, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
  signal(SIGPIPE, SIG_DFL);
}

}  // namespace
