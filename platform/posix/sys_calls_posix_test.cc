// Every entry of the POSIX half's call table failed in turn, with the errno
// a real failure of that call gives, on the operations of the layer that
// use it. Each operation must end in a clear error (or, where the layer has
// another way, do its work all the same), delete nothing it was not asked
// to, and leave no descriptor open and no block allocated. An entry added
// to the table without a case here fails the test.
#include "platform/sys_calls.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/os.h"
#include "platform/posix/os_posix_calls.h"
#include "platform/posix/os_posix_internal.h"
#include "platform/sys_calls_test_ops.h"
#include "platform/test_util.h"

using namespace test_util;

namespace {

// ---- the failing form of every entry ---------------------------------------

int fail_errno = EIO;
int fail_calls = 0;

template <class R>
R failed_value() {
  if constexpr (std::is_pointer<R>::value)
    return nullptr;
  else
    return static_cast<R>(-1);
}

template <class F>
struct failing;
template <class R, class... A>
struct failing<R (*)(A...)> {
  static R call(A...) {
    ++fail_calls;
    errno = fail_errno;
    return failed_value<R>();
  }
};

// A stream that fails to close is closed all the same: its descriptor and
// buffer are gone, only what was still buffered is lost.
int fclose_fails(FILE* f) {
  ++fail_calls;
  fclose(f);
  errno = fail_errno;
  return EOF;
}
// These answer in a form of their own.
int isatty_fails(int) {
  ++fail_calls;
  errno = fail_errno;
  return 0;
}
int ttyname_r_fails(int, char*, size_t) {
  ++fail_calls;
  return fail_errno;
}

#pragma GCC diagnostic ignored "-Wignored-attributes"
#define FAILING_FORM(name, type, system) {#name, reinterpret_cast<sys_call_fn>(&failing<type>::call)},
const std::map<std::string, sys_call_fn> failing_forms = [] {
  std::map<std::string, sys_call_fn> m = {PURGA_POSIX_CALLS(FAILING_FORM)};
  m["fclose"] = reinterpret_cast<sys_call_fn>(&fclose_fails);
  m["isatty"] = reinterpret_cast<sys_call_fn>(&isatty_fails);
  m["ttyname_r"] = reinterpret_cast<sys_call_fn>(&ttyname_r_fails);
  return m;
}();
#undef FAILING_FORM

// ---- what is counted around every operation --------------------------------

int open_descriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  while (struct dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n - 1;  // the listing's own
}

// ---- the operations ----------------------------------------------------------

// A small tree each operation works in, made afresh for every entry: keep/
// is never to be touched; the rest is what the operations act on.
struct tree {
  scratch s;
  std::string root;
  os_dir* dir = nullptr;
  os_file* notice = nullptr;
  int master = -1, slave = -1;  // a pseudo-terminal as the console's input
  int plain = -1;               // output that is no terminal
  std::string helper = helper_path();

  tree() : root(s.path) {
    make_dir(s / "keep");
    write_file(s / "keep" + sep() + "k.txt", "keep");
    write_file(s / "a.exe", std::string(300, 'a'));
    write_file(s / "ro.dat", "read only");
    chmod((s / "ro.dat").c_str(), 0444);
    write_file(s / "del.dat", "to delete");
    write_file(s / "wipe.exe", std::string(100, 'w'));
    write_file(s / "notice", "notice");
    make_dir(s / "sub");
    write_file(s / "sub" + sep() + "b.dat", "b");
    make_dir(s / "empty");
    symlink("sub", (s / "via").c_str());
    write_file(s / "machine-id", "0123456789abcdef0123456789abcdef\n");
    plain = open((s / "out.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    os_dir_open(nullptr, root.c_str(), &dir);
    int st = 0;
    notice = os_open_read(nullptr, (s / "notice").c_str(), &st);
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0)
      slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  }
  ~tree() {
    console_set_input(0);
    console_set_output(1);
    console_drop_keys();
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
    if (plain >= 0) close(plain);
    os_close(notice);
    os_dir_close(dir);
    chmod((s / "ro.dat").c_str(), 0644);
  }
  bool exists(const std::string& name) const {
    struct stat st;
    return lstat((s / name).c_str(), &st) == 0;
  }
};

struct operation {
  const char* name;
  // 0 when done, else the layer's error.
  int (*run)(tree& t);
};

int report(tree& t) {
  std::string name = t.s / "via" + sep() + "r.log";
  FILE* f = os_open_report(name.c_str());
  if (!f) return 1;
  fputs("line\n", f);
  if (os_close_report(f, name.c_str(), 0) != 0) return 1;
  std::string got;
  return read_file(name, &got) && got == "line\n" ? 0 : -1;
}

// Where the scratch space is asked for, as a run hands its TMP.
const char* scratch_bases[] = {"", nullptr};

int scratch_space(tree& t) {
  os_dir *d = nullptr, *parent = nullptr, *below = nullptr;
  mystring name, below_name;
  mystring path = os_make_temp_dir_held(scratch_bases, "sc", &d, &parent, &name);
  if (path.empty()) return 1;
  int r = 0;
  mystring inner = os_make_temp_dir_below(d, path.c_str(), "in", &below, &below_name);
  if (inner.empty()) r = 1;
  write_file(std::string(path.c_str()) + "/f", "x");
  if (below) {
    write_file(std::string(inner.c_str()) + "/g", "y");
    chmod(inner.c_str(), 0);  // emptied all the same
  }
  os_dir_close(below);
  if (os_empty_dir(d) != 0) r = 1;
  if (!os_same_dir(d, d)) r = 1;
  if (os_remove_dir_below(parent, name.c_str(), d) != 0) r = 1;
  os_dir_close(d);
  os_dir_close(parent);
  // Whatever failed, nothing of it is left behind for the next entry.
  if (r) remove_tree(path.c_str());
  (void)t;
  return r;
}

int run_program(tree& t) {
  const char* argv[] = {t.helper.c_str(), "exit", "3", nullptr};
  os_run_limits limits = {};
  limits.max_bytes = 1 << 30;
  limits.watch_dir = t.root.c_str();
  int code = os_run(argv, &limits, nullptr, nullptr);
  return code == 3 ? 0 : 1;
}

int environment(tree&) {
  if (os_setenv("PURGA_CALLS_TEST", "1") != 0) return 1;
  const char* v = os_getenv("PURGA_CALLS_TEST");
  int r = v && strcmp(v, "1") == 0 ? 0 : 1;
  if (os_setenv("PURGA_CALLS_TEST", nullptr) != 0) return 1;
  return os_getenv("PURGA_CALLS_TEST") ? 1 : r;
}

int machine(tree& t) {
  unsigned char bytes[16];
  if (os_random_bytes(bytes, sizeof bytes) != 0) return 1;
  if (os_host_name().empty()) return 1;
  if (machine_id_from((t.s / "machine-id").c_str()).empty()) return 1;
  if (os_program_dir(nullptr).empty()) return 1;
  return os_current_root().empty() ? 1 : 0;
}

int programs(tree& t) {
  if (os_find_program(t.helper.c_str()).empty()) return 1;
  return os_real_program_name(t.helper.c_str()) == "platform_helper" ? 0 : 1;
}

// Keys from the pseudo-terminal: one typed, read back, the terminal's
// echo turned off and put back, its output found by name.
int console_keys(tree& t) {
  if (t.slave < 0) return -1;
  console_set_input(t.slave);
  console_set_output(t.slave);
  int r = console_output_is_terminal() ? 0 : 1;
  console_set_output(t.plain);
  if (write(t.master, "x", 1) != 1) return -1;
  int key = -100;
  for (int i = 0; i < 250 && key == -100; ++i) {
    if (console_key_waiting())
      key = console_read_key();
    else
      usleep(2000);
  }
  if (key != 'x') r = 1;
  FILE* out = console_terminal_output();
  if (!out) r = 1;
  console_restore();
  console_set_input(0);
  return r;
}

// Whether a handler of this program stands for sig.
bool caught(int sig) {
  struct sigaction now;
  sigaction(sig, nullptr, &now);
  return now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN;
}

// A Ctrl-Break and the stop signals are caught; the wait for a key ends
// on one. A stop of the job (the stop key) takes the terminal out of our
// mode and back.
int console_signals(tree& t) {
  if (t.slave < 0) return -1;
  console_catch_break();
  console_set_input(t.slave);
  console_echo_off();
  // Sent only where the handler stands: the signal's default would end the
  // test.
  int r = 1;
  if (caught(SIGINT)) {
    kill(getpid(), SIGINT);
    r = console_take_break() ? 0 : 1;
  }
  // The stop handler stands once the terminal's mode was ever taken. A real
  // stop would stop the test: the stop key is pressed only where the stop
  // itself is the call that fails.
  if (caught(SIGTSTP) && sys_call_get("raise") != sys_call_system("raise")) kill(getpid(), SIGTSTP);
  console_restore();
  console_set_input(0);
  return r;
}

// The size of the terminal the console writes to, as the terminal's other
// side set it.
int screen_size(tree& t) {
  if (t.slave < 0) return -1;
  struct winsize ws = {};
  ws.ws_col = 100;
  ws.ws_row = 30;
  if (ioctl(t.master, TIOCSWINSZ, &ws) != 0) return -1;
  console_set_output(t.slave);
  int cols = 0, rows = 0;
  int r = console_window_size(&cols, &rows) == 0 && cols == 100 && rows == 30 ? 0 : 1;
  console_set_output(1);
  return r;
}

// A resize of the window is recorded for the full screen, and taken once.
int screen_signals(tree&) {
  console_catch_screen_signals();
  int r = 1;
  if (caught(SIGWINCH)) {
    kill(getpid(), SIGWINCH);
    r = (console_screen_signals(console_resized) & console_resized) && !console_screen_signals(0) ? 0 : 1;
  }
  console_release_screen_signals();
  return r;
}

// The job stopped as the stop key stops it: tried only where the stop is
// the call that fails, as a real one would stop the test.
int stop_job(tree&) {
  if (sys_call_get("kill") == sys_call_system("kill")) return -1;
  console_stop_job();
  return console_screen_signals(0) & (console_stop_asked | console_continued) ? 1 : 0;
}

int full_screen_input(tree& t) {
  (void)t;
  console_pause(1);
  // Standard input of the tests is not read: only the answer's form counts.
  int pending = console_input_pending();
  return pending == 0 || pending == 1 ? 0 : 1;
}

const operation operations[] = {
    {"open_read", sys_call_ops::open_read<tree>},
    {"open_listed", sys_call_ops::open_listed<tree>},
    {"list", sys_call_ops::list<tree>},
    {"look", sys_call_ops::look<tree>},
    {"clear_readonly", sys_call_ops::clear_readonly<tree>},
    {"delete", sys_call_ops::delete_file<tree>},
    {"wipe", sys_call_ops::wipe<tree>},
    {"remove_dir", sys_call_ops::remove_dir<tree>},
    {"report", report},
    {"empty_report", sys_call_ops::empty_report<tree>},
    {"scratch", scratch_space},
    {"run", run_program},
    {"environment", environment},
    {"machine", machine},
    {"programs", programs},
    {"console_keys", console_keys},
    {"console_signals", console_signals},
    {"full_screen_input", full_screen_input},
    {"screen_size", screen_size},
    {"screen_signals", screen_signals},
    {"stop_job", stop_job},
};

// ---- the cases: how each entry fails and what it does to the operations -----

using sys_call_ops::copes;
using sys_call_ops::fails;
using sys_call_ops::use;
struct entry_case {
  const char* entry;
  int err;
  std::vector<use> uses;
};

TEST(sys_calls, walked_by_name) {
  int n = 0;
  for (const char* name = sys_call_next(nullptr); name; name = sys_call_next(name)) {
    ++n;
    ASSERT_NE(nullptr, sys_call_get(name)) << name;
    EXPECT_EQ(sys_call_get(name), sys_call_system(name)) << name;
  }
  EXPECT_EQ(sys_call_count, n);
  EXPECT_EQ(nullptr, sys_call_get("no_such_call"));
  EXPECT_EQ(1, sys_call_set("no_such_call", nullptr));
  EXPECT_EQ(nullptr, sys_call_next("no_such_call"));
  // Replaced by name, seen by name and in the table, put back by name.
  sys_call_fn fails = failing_forms.at("pread");
  ASSERT_EQ(0, sys_call_set("pread", fails));
  EXPECT_EQ(fails, sys_call_get("pread"));
  EXPECT_NE(sys_call_system("pread"), sys_call_get("pread"));
  EXPECT_EQ(reinterpret_cast<sys_call_fn>(sys_call.pread), fails);
  ASSERT_EQ(0, sys_call_set("pread", nullptr));
  EXPECT_EQ(sys_call_system("pread"), sys_call_get("pread"));
  sys_call_set("unlinkat", failing_forms.at("unlinkat"));
  sys_call_set(nullptr, nullptr);
  EXPECT_EQ(sys_call_system("unlinkat"), sys_call_get("unlinkat"));
}

// A real failure of each call, and what it must do to the operations that
// make it: fail them with the layer's error, or leave them to do their work
// another way (a fallback, a step that only helps).
const std::vector<entry_case> cases = {
    {"openat", EACCES, {{"open_read", fails}, {"open_listed", fails}, {"list", fails}, {"clear_readonly", fails},
                        {"wipe", fails}, {"report", fails}, {"empty_report", fails}, {"scratch", fails}}},
    // Where a watched directory cannot be opened, nothing is counted in it.
    {"open", EACCES, {{"machine", fails}, {"run", copes}}},
    {"read", EIO, {{"machine", fails}, {"console_keys", fails}, {"run", copes}}},
    // The notice goes into a file that has no name left.
    {"pread", EIO, {{"open_read", fails}, {"open_listed", fails}, {"wipe", copes}}},
    {"write", ENOSPC, {{"wipe", copes}}},
    {"unlinkat", EPERM, {{"delete", fails}, {"wipe", fails}, {"empty_report", fails}, {"scratch", fails}}},
#if PURGA_HAVE_GETDENTS64
    {"getdents", EIO, {{"list", fails}}},
#endif
    // The bytes of a watched directory go uncounted where it cannot be read.
    {"readdir", EIO,
     {{"scratch", fails}, {"run", copes}
#if !PURGA_HAVE_GETDENTS64
      , {"list", fails}
#endif
     }},
    {"fdopendir", ENOMEM,
     {{"scratch", fails}, {"run", copes}
#if !PURGA_HAVE_GETDENTS64
      , {"list", fails}
#endif
     }},
    // Only a listing read from the descriptor itself winds it back.
#if PURGA_HAVE_GETDENTS64
    {"lseek", EIO, {{"list", fails}}},
#else
    {"lseek", EIO, {}},
#endif
    {"fstatat", EACCES, {{"look", fails}, {"empty_report", fails}, {"scratch", fails}, {"run", copes}}},
    // An old kernel: fstatat tells the rest. Where the system has no statx
    // the layer never asks for it.
#if PURGA_HAVE_STATX
    {"statx", ENOSYS, {{"list", copes}, {"scratch", copes}}},
#else
    {"statx", ENOSYS, {}},
#endif
    {"fstat", EIO, {{"open_read", fails}, {"open_listed", fails}, {"clear_readonly", fails}, {"wipe", fails},
                    {"report", fails}, {"empty_report", fails}, {"scratch", fails}}},
    // The scratch space is made in the system's place where the named one is
    // unusable,
    // and the root of the current directory is taken as "/".
    {"stat_path", EACCES, {{"look", fails}, {"programs", fails}, {"scratch", copes}, {"machine", copes}}},
    {"faccessat", EACCES, {{"clear_readonly", fails}}},
    {"access", EACCES, {{"programs", fails}, {"scratch", copes}}},
    {"ftruncate", EIO, {{"wipe", fails}, {"report", fails}, {"empty_report", fails}}},
    {"fchmod", EPERM, {{"clear_readonly", fails}}},
    // Reached only where root's rights are missing: a directory without
    // permissions in the scratch space.
    {"fchmodat", EPERM, {{"scratch", fails}}},
    // The descriptor stays non-blocking, which a regular file ignores.
    {"fcntl", EBADF, {{"wipe", copes}, {"report", copes}, {"empty_report", copes}, {"run", fails}}},
    {"readlinkat", EIO, {{"report", fails}}},
    // Without /proc the program's own name says where it is (none here).
    {"readlink", ENOENT, {{"machine", fails}}},
    {"realpath", ENOENT, {{"programs", fails}}},
    {"getcwd", ENOENT, {{"machine", copes}}},
    {"fs_type", ENOSYS, {{"report", copes}}},
    {"mkdirat", ENOSPC, {{"scratch", fails}}},
    {"mkdtemp", EACCES, {{"scratch", fails}}},
    {"rmdir", EBUSY, {{"remove_dir", fails}}},
    {"fdopen", ENOMEM, {{"report", fails}, {"empty_report", fails}, {"console_keys", fails}}},
    // What was still buffered is lost: the report says so.
    {"fclose", ENOSPC, {{"report", fails}, {"empty_report", fails}}},
    {"pipe2", EMFILE, {{"run", fails}}},
    {"fork", EAGAIN, {{"run", fails}}},
    // The supervisor makes its own group as well.
    {"setpgid", EPERM, {{"run", copes}}},
    {"waitid", ECHILD, {{"run", fails}}},
    {"waitpid", ECHILD, {{"run", fails}}},
    // The program ended by itself: nothing was left to kill.
    // A stop of the job that cannot be made leaves the program running.
    {"kill", EPERM, {{"run", copes}, {"stop_job", copes}}},
    {"setenv", ENOMEM, {{"environment", fails}}},
    {"unsetenv", EINVAL, {{"environment", fails}}},
    {"gethostname", ENAMETOOLONG, {{"machine", fails}}},
    {"getrandom", ENOSYS, {{"machine", fails}}},
    // Input that is no terminal gives no keys; echo is then left alone.
    {"isatty", ENOTTY, {{"console_keys", fails}, {"console_signals", copes}}},
    {"ttyname_r", ENOTTY, {{"console_keys", fails}}},
    // A terminal whose foreground cannot be told is taken as ours.
    {"tcgetpgrp", ENOTTY, {{"console_keys", copes}, {"console_signals", copes}}},
    // The terminal left in its line mode holds a key back until Enter.
    {"tcgetattr", ENOTTY, {{"console_keys", fails}, {"console_signals", copes}}},
    {"window_size", ENOTTY, {{"screen_size", fails}}},
    {"tcsetattr", EIO, {{"console_keys", fails}, {"console_signals", copes}}},
    {"poll", ENOMEM, {{"console_keys", fails}, {"full_screen_input", copes}, {"run", copes}}},
    // The read that follows tells what is wrong, or reads the key.
    {"ppoll", ENOMEM, {{"console_keys", copes}}},
    // The handlers put in place before stay; a stop that cannot be made
    // leaves the program running.
    {"sigaction", EINVAL, {{"console_signals", copes}, {"screen_signals", fails}}},
    {"sigprocmask", EINVAL, {{"console_keys", copes}}},
    {"raise", EINVAL, {{"console_signals", copes}}},
};

TEST(sys_calls, every_entry_fails_clearly) {
  scratch base;
  scratch_bases[0] = base.path.c_str();
  {
    // The console's handlers put in place once, as a program's first key
    // wait does.
    tree warm;
    console_catch_break();
    console_keys(warm);
  }
  for (const char* name = sys_call_next(nullptr); name; name = sys_call_next(name)) {
    const entry_case* c = nullptr;
    for (const entry_case& e : cases)
      if (strcmp(e.entry, name) == 0) c = &e;
    ASSERT_NE(nullptr, c) << "the call table's entry " << name << " has no case here";
    ASSERT_TRUE(failing_forms.count(name)) << name;
    for (const use& u : c->uses) {
      const operation* op = sys_call_ops::find_operation(operations, u.operation);
      ASSERT_NE(nullptr, op) << u.operation;
      SCOPED_TRACE(std::string(name) + " failing, " + u.operation);
      tree t;
      ASSERT_NE(nullptr, t.dir);
      int fds = open_descriptors();
      long held = mallocspace;
      fail_calls = 0;
      fail_errno = c->err;
      ASSERT_EQ(0, sys_call_set(name, failing_forms.at(name)));
      int r = op->run(t);
      sys_call_set(name, nullptr);
      if (fail_calls == 0 && strcmp(name, "fchmodat") == 0 && geteuid() == 0) {
        printf("%s: not reached with root's rights\n", name);
        continue;
      }
      EXPECT_GT(fail_calls, 0) << "the operation does not make the call";
      sys_call_ops::expect_outcome(r, u.want);
      EXPECT_EQ(fds, open_descriptors()) << "a descriptor left open";
      EXPECT_EQ(held, mallocspace) << "a block left allocated";
      EXPECT_TRUE(t.exists("keep/k.txt")) << "a file deleted that no one asked for";
    }
  }
  scratch_bases[0] = "";
}

}  // namespace
