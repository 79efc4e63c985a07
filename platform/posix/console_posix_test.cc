// The console's key reading on a pseudo-terminal: the PC key codes, no
// echo, the terminal put back, end of input, push-back and Ctrl-Break.
#include "platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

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
  // What the terminal sent back to the screen side within a short while.
  std::string echoed() const {
    std::string out;
    for (;;) {
      struct pollfd p = {master, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) return out;
      char buf[64];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) return out;
      out.append(buf, static_cast<size_t>(n));
    }
  }
};

std::vector<int> read_keys(int n) {
  std::vector<int> keys;
  for (int i = 0; i < n; ++i) keys.push_back(console_read_key());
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
    EXPECT_EQ(read_keys(static_cast<int>(c.keys.size())), c.keys) << "typed " << testing::PrintToString(std::string(c.typed));
    EXPECT_EQ(console_key_waiting(), 0) << "left over after " << testing::PrintToString(std::string(c.typed));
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
  EXPECT_EQ(console_read_key(), 'a');
  EXPECT_EQ(console_read_key(), 'b');
  EXPECT_EQ(pty.echoed(), "");
  console_restore();
  struct termios after;
  ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  // Typed now, with the terminal as it was, the key is echoed again.
  pty.type("c");
  EXPECT_EQ(pty.echoed(), "c");
}

TEST(ConsoleKeys, KeyWaitingTestDoesNotWaitOrConsume) {
  pty_input pty;
  ASSERT_GE(pty.slave, 0);
  EXPECT_EQ(console_key_waiting(), 0);
  pty.type("z");
  // The byte may take a moment to cross the pseudo-terminal.
  int waiting = 0;
  for (int i = 0; i < 100 && !waiting; ++i) {
    waiting = console_key_waiting();
    if (!waiting) usleep(2000);
  }
  EXPECT_EQ(waiting, 1);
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
  for (int i = 0; i < 200 && !waiting; ++i) {
    waiting = console_key_waiting_rationed();
    if (!waiting) usleep(2000);
  }
  EXPECT_EQ(waiting, 1);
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
  // A request that comes while the read waits.
  pthread_t reader = pthread_self();
  std::thread later([reader] {
    usleep(100000);
    pthread_kill(reader, SIGINT);
  });
  EXPECT_EQ(console_read_key(), console_key_break);
  later.join();
  EXPECT_EQ(console_take_break(), 1);
  // Afterwards keys are read as before.
  pty.type("k");
  EXPECT_EQ(console_read_key(), 'k');
}

}  // namespace
