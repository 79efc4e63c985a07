// What only the POSIX half has to get right: links, FIFOs, sockets, mount
// points, permissions, very deep trees, and the programs it starts.
#include "platform/os.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/os_posix_internal.h"
#include "platform/test_util.h"

using namespace test_util;

namespace {

// Runs fn in a child process, as an ordinary user when the tests run as
// root (root passes every permission test). fn's result is the child's exit
// code; a child that had to be stopped gives -1.
int in_child(bool unprivileged, int seconds, const std::function<int()>& fn) {
  // The child works on a copy of the test's memory, so fn sees what it captured, but only its exit
  // code comes back. That code keeps eight bits, so results must lie between 0 and 255, and a
  // gtest check failing inside fn would not fail the parent's test.
  pid_t pid = fork();
  // No exit code is negative, so -2 for a failed fork cannot be mistaken for a result of fn.
  if (pid < 0) return -2;
  if (pid == 0) {
    // SIGALRM ends a process by default, so a call that blocks past the limit leaves a status for
    // which WIFEXITED is false, which becomes -1. It is set in the child because fork does not
    // pass on a pending alarm.
    alarm(static_cast<unsigned>(seconds));
    if (unprivileged && geteuid() == 0) {
      // The group goes first: once setuid has given up root, setgid would be refused. 99 marks a
      // child that could not change user.
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
    }
    // _exit leaves out the exit handlers and the flushing of stdio buffers copied from the parent,
    // which would otherwise be written twice. Returning instead would let the child go on with the
    // remaining tests.
    _exit(fn());
  }
  int status = 0;
  // A signal can interrupt the wait, so it is tried again. Going on at once would leave status at
  // 0, which reads as a child that returned 0.
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The marker keeps a file that could not be read apart from an empty one, which several tests
// expect.
std::string content_of(const std::string& path) {
  std::string s;
  return read_file(path, &s) ? s : std::string("<missing>");
}

// The current directory, to come back to after a test changed it.
std::string current_dir() {
  // The string is allocated by the call and belongs to the caller, so it is copied and then freed.
  // On failure the result is an empty string, and free accepts the null pointer.
  char* p = get_current_dir_name();
  std::string s = p ? p : "";
  free(p);
  return s;
}

// The system promises no order for directory entries, so the names are sorted before tests compare
// them. The slash put after a directory lets one string check both name and kind.
std::vector<std::string> names_of(os_dir* d) {
  std::vector<std::string> out;
  for (const listed& e : list_of(d)) out.push_back(e.name + (e.kind == kind_dir ? "/" : ""));
  std::sort(out.begin(), out.end());
  return out;
}

// A tree with one regular file, one real directory holding a file, and one of each thing the walk
// has to leave alone: links to a file, to a directory and to nothing, a FIFO and a socket. Tests
// reach it through dir, the handle opened last in SetUp.
struct posix_tree : ::testing::Test {
  scratch tmp;
  os_dir* dir = nullptr;
  void SetUp() override {
    ASSERT_FALSE(tmp.path.empty());
    ASSERT_TRUE(write_file(tmp / "game.exe", "GAME"));
    ASSERT_EQ(0, mkdir((tmp / "real").c_str(), 0755));
    ASSERT_TRUE(write_file(tmp / "real/inside.exe", "IN"));
    // A relative target is resolved from the directory that holds the link, so these lead to the
    // neighbours made above. The name nowhere is never created, which leaves the third link
    // dangling.
    ASSERT_EQ(0, symlink("game.exe", (tmp / "file_link.exe").c_str()));
    ASSERT_EQ(0, symlink("real", (tmp / "dir_link").c_str()));
    ASSERT_EQ(0, symlink("nowhere", (tmp / "dangling.exe").c_str()));
    ASSERT_EQ(0, mkfifo((tmp / "pipe.exe").c_str(), 0644));
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::string sock = tmp / "sock.exe";
    // sun_path is a fixed array. The strict comparison leaves room for the terminating zero copied
    // below, so a long scratch path fails the test here instead of running past the array.
    ASSERT_LT(sock.size(), sizeof addr.sun_path);
    memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
    ASSERT_EQ(0, bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    // bind made the entry in the file system, and it stays there after the descriptor is closed.
    close(s);
    ASSERT_EQ(0, os_dir_open(nullptr, tmp.path.c_str(), &dir));
  }
  void TearDown() override { os_dir_close(dir); }
};

TEST_F(posix_tree, listing_leaves_out_links_fifos_and_sockets) {
  // SetUp made seven entries. The exact comparison also proves that the five others are absent.
  EXPECT_EQ((std::vector<std::string>{"game.exe", "real/"}), names_of(dir));
}

TEST_F(posix_tree, a_link_to_a_directory_is_not_entered) {
  os_dir* d = nullptr;
  EXPECT_NE(0, os_dir_open(dir, "dir_link", &d));
  EXPECT_EQ(nullptr, d);
  // The same directory opens under its own name, so the refusal above was due to the link and not
  // to its target.
  ASSERT_EQ(0, os_dir_open(dir, "real", &d));
  EXPECT_EQ((std::vector<std::string>{"inside.exe"}), names_of(d));
  os_dir_close(d);
}

TEST_F(posix_tree, links_and_special_files_are_not_opened_below_a_directory) {
  struct {
    const char* name;
    int status;
  } cases[] = {
      {"file_link.exe", open_missing}, {"dangling.exe", open_missing}, {"pipe.exe", open_failed}, {"sock.exe", open_failed},
  };
  for (const auto& c : cases) {
    // A child with an alarm: an open that blocks shows as a stopped child.
    int got = in_child(false, 5, [&] {
      int status = -1;
      os_file* f = os_open_read(dir, c.name, &status);
      if (f) return 50;
      if (os_wipe_delete(dir, c.name, nullptr) != wipe_failed) return 51;
      return status;
    });
    EXPECT_EQ(c.status, got) << c.name;
  }
  // The link's target is untouched by the refused wipe.
  std::string back;
  ASSERT_TRUE(read_file(tmp / "game.exe", &back));
  EXPECT_EQ("GAME", back);
}

TEST_F(posix_tree, a_fifo_given_by_path_does_not_block_either) {
  std::string fifo = tmp / "pipe.exe";
  int got = in_child(false, 5, [&] {
    // Opening a FIFO for reading normally waits for a writer, and there is none here. A wait would
    // end in the alarm and give -1, which differs from the expected open_failed.
    int status = -1;
    return os_open_read(nullptr, fifo.c_str(), &status) ? 50 : status;
  });
  EXPECT_EQ(open_failed, got);
}

TEST_F(posix_tree, stat_delete_and_readonly_clear_act_on_the_link_itself) {
  os_stat_info st = {};
  ASSERT_EQ(0, os_stat(dir, "file_link.exe", &st));
  EXPECT_EQ(0, st.attrib & 0x30);  // neither a file nor a directory
  // The size of a link is the length of the target text it holds, here 8. The file it leads to has
  // 4 bytes, so a 4 would mean the link was followed.
  EXPECT_EQ(static_cast<int64_t>(strlen("game.exe")), st.size);

  // The target is made read-only first, so that a clear going through the link would show as a
  // changed mode below.
  ASSERT_EQ(0, chmod((tmp / "game.exe").c_str(), 0444));
  EXPECT_NE(0, os_clear_readonly(dir, "file_link.exe"));
  struct stat target;
  ASSERT_EQ(0, stat((tmp / "game.exe").c_str(), &target));
  EXPECT_EQ(0444u, target.st_mode & 07777);

  EXPECT_EQ(0, os_delete(dir, "file_link.exe"));
  struct stat gone;
  EXPECT_NE(0, lstat((tmp / "file_link.exe").c_str(), &gone));
  std::string back;
  ASSERT_TRUE(read_file(tmp / "game.exe", &back));
  EXPECT_EQ("GAME", back);
}

TEST_F(posix_tree, hidden_and_file_bits_are_synthesised) {
  ASSERT_TRUE(write_file(tmp / ".hidden.exe", "h"));
  ASSERT_EQ(0, mkdir((tmp / ".cache").c_str(), 0755));
  struct {
    const char* name;
    // The base is 0x20 for a file and 0x10 for a directory, and a leading dot adds 0x02: .cache
    // gives 0x10 + 0x02 = 0x12.
    uint8_t attrib;
  } cases[] = {{"game.exe", 0x20}, {".hidden.exe", 0x22}, {"real", 0x10}, {".cache", 0x12}};
  for (const auto& c : cases) {
    os_stat_info st = {};
    ASSERT_EQ(0, os_stat(dir, c.name, &st)) << c.name;
    EXPECT_EQ(c.attrib, st.attrib) << c.name;
  }
  os_stat_info st = {};
  // With a whole path the dot that counts is the one starting the last component, not the first
  // character of the string.
  ASSERT_EQ(0, os_stat(nullptr, (tmp / ".hidden.exe").c_str(), &st));
  EXPECT_EQ(0x22, st.attrib);
}

// One file mode and what its unprivileged owner must find: whether it can be written, the
// read-only bit reported for it, and the mode left by clearing. after_clear is the mode with 0200
// added, so 0400 becomes 0600 and 0604 stays as it is.
struct permission_case {
  mode_t mode;
  int can_write;
  uint8_t readonly_bit;
  mode_t after_clear;
};

TEST_F(posix_tree, write_permission_decides_read_only_and_clearing_adds_only_the_owner_bit) {
  const permission_case cases[] = {
      {0644, 1, 0, 0644}, {0444, 0, 1, 0644}, {0555, 0, 1, 0755}, {0400, 0, 1, 0600}, {0604, 1, 0, 0604},
  };
  std::string file = tmp / "perm.exe";
  ASSERT_TRUE(write_file(file, "p"));
  if (geteuid() == 0) {  // the child runs as that user
    ASSERT_EQ(0, chown(file.c_str(), 65534, 65534));
    ASSERT_EQ(0, chown(tmp.path.c_str(), 65534, 65534));
  }
  for (const permission_case& c : cases) {
    ASSERT_EQ(0, chmod(file.c_str(), c.mode));
    int got = in_child(true, 5, [&] {
      // Each failed check adds its own bit, so an exit code of 6 means that both os_can_write
      // before the clear and the clear itself went wrong. The 90 for a directory that did not open
      // contains 16, a bit no check uses.
      int r = 0;
      os_dir* d = nullptr;
      if (os_dir_open(nullptr, tmp.path.c_str(), &d) != 0) return 90;
      os_stat_info st = {};
      if (os_stat(d, "perm.exe", &st) != 0) r |= 64;
      if ((st.attrib & 0x01) != c.readonly_bit) r |= 1;
      if (os_can_write(d, "perm.exe") != c.can_write) r |= 2;
      if (os_clear_readonly(d, "perm.exe") != 0) r |= 4;
      // After the clear the file must be writable whatever its mode was before.
      if (os_can_write(d, "perm.exe") != 1) r |= 8;
      os_dir_close(d);
      return r;
    });
    EXPECT_EQ(0, got) << std::oct << "mode " << c.mode;
    struct stat st;
    ASSERT_EQ(0, stat(file.c_str(), &st));
    EXPECT_EQ(c.after_clear, st.st_mode & 07777) << std::oct << "mode " << c.mode;
  }
}

TEST_F(posix_tree, an_unreadable_file_or_directory_is_told_apart) {
  // The child may run as another user, who needs search permission on the scratch directory to
  // reach what lies in it.
  ASSERT_EQ(0, chmod(tmp.path.c_str(), 0755));
  std::string file = tmp / "locked.exe";
  ASSERT_TRUE(write_file(file, "l"));
  ASSERT_EQ(0, chmod(file.c_str(), 0200));
  ASSERT_EQ(0, mkdir((tmp / "closed").c_str(), 0700));
  ASSERT_TRUE(write_file(tmp / "closed/x.exe", "x"));
  // The permissions are taken away last, since an unprivileged user could not create the file
  // inside afterwards.
  ASSERT_EQ(0, chmod((tmp / "closed").c_str(), 0));
  int got = in_child(true, 5, [&] {
    int r = 0;
    int status = -1;
    if (os_open_read(nullptr, file.c_str(), &status) || status != open_denied) r |= 1;
    if (os_open_read(nullptr, (tmp / "closed/x.exe").c_str(), &status) || status != open_denied) r |= 2;
    // A regular file used as a directory counts as missing, not as denied: there can be nothing at
    // that path.
    if (os_open_read(nullptr, (tmp / "game.exe/x").c_str(), &status) || status != open_missing) r |= 4;
    os_dir* d = nullptr;
    if (os_dir_open(nullptr, (tmp / "closed").c_str(), &d) == 0) r |= 8;
    // The counterpart to the refusals: a readable file must open and report open_ok, or a function
    // that refuses whatever it is given would pass.
    if (!os_open_read(nullptr, (tmp / "game.exe").c_str(), &status) || status != open_ok) r |= 16;
    return r;
  });
  // Given back before the result is looked at, because without permissions even the owner could
  // not empty the directory later.
  chmod((tmp / "closed").c_str(), 0700);
  EXPECT_EQ(0, got);
}

// Far more entries than one read of the directory returns: every kept entry
// comes once, the left-out ones never, and the same handle lists it again
// from the top, with what was added in between.
TEST(posix_listing, a_long_directory_is_listed_whole_each_time) {
  scratch tmp;
  std::vector<std::string> want;
  for (int i = 0; i < 1200; ++i) {
    // The long names make the listing large: 1200 of them, each over 200 characters, come to more
    // than 240000 bytes.
    std::string name = std::string(200, 'f') + std::to_string(i) + ".exe";
    ASSERT_TRUE(write_file(tmp / name, "x")) << i;
    want.push_back(name);
  }
  for (int i = 0; i < 40; ++i) {
    std::string name = std::string(200, 'd') + std::to_string(i);
    ASSERT_EQ(0, mkdir((tmp / name).c_str(), 0755)) << i;
    want.push_back(name + "/");
    // The links and FIFOs are not added to want, so one that turns up in a listing breaks the
    // comparison.
    ASSERT_EQ(0, symlink(name.c_str(), (tmp / (std::string(200, 'l') + std::to_string(i))).c_str())) << i;
    ASSERT_EQ(0, mkfifo((tmp / (std::string(200, 'p') + std::to_string(i))).c_str(), 0644)) << i;
  }
  std::sort(want.begin(), want.end());
  os_dir* d = nullptr;
  ASSERT_EQ(0, os_dir_open(nullptr, tmp.path.c_str(), &d));
  EXPECT_EQ(want, names_of(d));
  // The first listing left the descriptor at the end of the directory. Without starting over, this
  // one would come back empty.
  EXPECT_EQ(want, names_of(d));
  ASSERT_TRUE(write_file(tmp / "late.exe", "x"));
  // Inserted at its sorted place, since names_of returns sorted names and the vectors are compared
  // in order.
  want.insert(std::lower_bound(want.begin(), want.end(), "late.exe"), "late.exe");
  EXPECT_EQ(want, names_of(d));
  os_dir_close(d);
}

TEST(posix_walk, another_file_system_is_not_entered) {
  struct stat root, proc;
  if (stat("/", &root) != 0 || stat("/proc", &proc) != 0 || root.st_dev == proc.st_dev)
    GTEST_SKIP() << "no /proc mounted on its own";
  os_dir* top = nullptr;
  ASSERT_EQ(0, os_dir_open(nullptr, "/", &top));
  os_dir* d = nullptr;
  // Listed as a directory, it is refused when opened: the walk never enters it.
  EXPECT_NE(0, os_dir_open(top, "proc", &d));
  EXPECT_EQ(nullptr, d);
  os_dir_close(top);
  // Started there, /proc itself is the walk's own file system.
  ASSERT_EQ(0, os_dir_open(nullptr, "/proc", &d));
  os_dir* self = nullptr;
  EXPECT_EQ(0, os_dir_open(d, "sys", &self));
  os_dir_close(self);
  os_dir_close(d);
}

TEST(posix_walk, current_root_is_the_mount_point_of_the_current_directory) {
  struct stat root, proc;
  if (stat("/", &root) != 0 || stat("/proc", &proc) != 0 || root.st_dev == proc.st_dev)
    GTEST_SKIP() << "no /proc mounted on its own";
  std::string back = current_dir();
  // The current directory belongs to the whole process, so it is put back before the results are
  // compared, and they are kept in strings until then.
  ASSERT_EQ(0, chdir("/proc/self"));
  std::string in_proc = os_current_root().c_str();
  ASSERT_EQ(0, chdir("/"));
  std::string at_top = os_current_root().c_str();
  ASSERT_EQ(0, chdir(back.c_str()));
  EXPECT_EQ("/proc/", in_proc);
  EXPECT_EQ("/", at_top);
}

// Far deeper than PATH_MAX allows by path: everything goes through handles.
TEST(posix_walk, a_very_deep_tree_is_walked_stated_and_deleted_by_handles) {
  scratch tmp;
  // Each level adds nine characters and a slash, so the path to the bottom is 30000 characters
  // long. The assertion after the loop confirms that this exceeds PATH_MAX.
  const int depth = 3000;
  const std::string name = "level_dir";
  int fd = open(tmp.path.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(0, mkdirat(fd, name.c_str(), 0755)) << i;
    int sub = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    // The parent is closed as soon as its child is open, so building the tree never holds more
    // than two of its directories open.
    close(fd);
    ASSERT_GE(sub, 0) << i;
    fd = sub;
  }
  int f = openat(fd, "deep.exe", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(f, 0);
  ASSERT_EQ(4, write(f, "DEEP", 4));
  close(f);
  close(fd);
  ASSERT_GT(depth * (name.size() + 1), static_cast<size_t>(PATH_MAX));

  // One handle for each level, kept open until the way back up. That is 3001 directories at once,
  // so the limit on open descriptors has to lie above that number.
  std::vector<os_dir*> chain(1, nullptr);
  ASSERT_EQ(0, os_dir_open(nullptr, tmp.path.c_str(), &chain[0]));
  for (int i = 0; i < depth; ++i) {
    std::vector<listed> entries = list_of(chain.back());
    ASSERT_EQ(1u, entries.size()) << i;
    ASSERT_EQ(kind_dir, entries[0].kind) << i;
    os_dir* next = nullptr;
    ASSERT_EQ(0, os_dir_open(chain.back(), entries[0].name.c_str(), &next)) << i;
    chain.push_back(next);
  }
  os_dir* bottom = chain.back();
  std::vector<listed> entries = list_of(bottom);
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ("deep.exe", entries[0].name);
  os_stat_info st = {};
  ASSERT_EQ(0, os_stat(bottom, "deep.exe", &st));
  EXPECT_EQ(4, st.size);
  int status = -1;
  os_file* file = os_open_read(bottom, "deep.exe", &status);
  ASSERT_NE(nullptr, file);
  char buf[4];
  EXPECT_EQ(4, os_pread(file, 0, buf, 4));
  os_close(file);
  EXPECT_EQ(1, os_can_write(bottom, "deep.exe"));
  EXPECT_EQ(0, os_delete(bottom, "deep.exe"));
  EXPECT_TRUE(list_of(bottom).empty());
  // Take the levels down from the bottom up through the handles.
  for (size_t i = chain.size() - 1; i > 0; --i) {
    os_dir_close(chain[i]);
    // A directory can only be removed when empty, hence the order from the bottom. Each level is
    // removed by name through its parent's descriptor, and the loop stops at 1 because chain[0] is
    // the scratch directory itself.
    EXPECT_EQ(0, unlinkat(chain[i - 1]->fd, name.c_str(), AT_REMOVEDIR));
  }
  os_dir_close(chain[0]);
}

TEST(posix_programs, the_program_runs_in_its_own_process_group) {
  scratch tmp;
  std::string helper = helper_path(), out = tmp / "stdio.txt";
  const char* argv[] = {helper.c_str(), "stdio", out.c_str(), nullptr};
  ASSERT_EQ(0, os_run(argv, nullptr, nullptr, nullptr));
  std::string got;
  ASSERT_TRUE(read_file(out, &got));
  ASSERT_EQ(4u, got.size());
  // The last of the four characters the helper leaves tells whether it leads its own process
  // group.
  EXPECT_EQ('1', got[3]);
}

bool process_runs(long pid) {
  std::string stat_text = content_of("/proc/" + std::to_string(pid) + "/stat");
  size_t paren = stat_text.rfind(')');
  return paren != std::string::npos && paren + 2 < stat_text.size() && stat_text[paren + 2] != 'Z';
}

// The program's own children go with it too: when the limit stops it, and
// when whoever started it is killed outright.
TEST(posix_programs, a_program_and_all_it_started_end_with_it_however_it_ends) {
  std::string helper = helper_path();
  for (bool starter_killed : {false, true}) {
    SCOPED_TRACE(starter_killed ? "starter killed" : "time limit");
    scratch tmp;
    std::string pids = tmp / "pids";
    const char* argv[] = {helper.c_str(), "fork", pids.c_str(), nullptr};
    pid_t starter = fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
      os_run_limits limits = {};
      limits.seconds = starter_killed ? 60 : 1;
      _exit(os_run(argv, &limits, nullptr, nullptr) == -1 ? 0 : 1);
    }
    long program = 0, child = 0;
    for (int i = 0; i < 500 && !(program && child); ++i) {
      usleep(10000);
      if (std::sscanf(content_of(pids).c_str(), "%ld %ld", &program, &child) != 2) program = child = 0;
    }
    ASSERT_TRUE(program && child) << "the program did not start its child";
    if (starter_killed) kill(starter, SIGKILL);
    int status = 0;
    ASSERT_EQ(starter, waitpid(starter, &status, 0));
    if (!starter_killed) {
      EXPECT_EQ(0, WEXITSTATUS(status));
    }
    for (int i = 0; i < 500 && (process_runs(program) || process_runs(child)); ++i) usleep(10000);
    EXPECT_FALSE(process_runs(program));
    EXPECT_FALSE(process_runs(child));
  }
}

TEST(posix_programs, only_a_full_path_is_started) {
  // The name has no directory part, and it must be refused rather than looked up in PATH.
  const char* argv[] = {"platform_helper", "exit", "0", nullptr};
  EXPECT_EQ(-1, os_run(argv, nullptr, nullptr, nullptr));
}

TEST(posix_programs, find_program_skips_the_current_directory_and_what_cannot_run) {
  scratch tmp;
  ASSERT_EQ(0, mkdir((tmp / "bin").c_str(), 0755));
  ASSERT_TRUE(write_file(tmp / "here_only", "#!/bin/sh\n"));
  // It is made executable so that only its place, the current directory, can be the reason it is
  // not found.
  make_executable(tmp / "here_only");
  ASSERT_TRUE(write_file(tmp / "bin/not_executable", "#!/bin/sh\n"));
  ASSERT_EQ(0, chmod((tmp / "bin/not_executable").c_str(), 0644));
  ASSERT_EQ(0, mkdir((tmp / "bin/a_directory").c_str(), 0755));
  ASSERT_TRUE(write_file(tmp / "bin/tool", "#!/bin/sh\n"));
  make_executable(tmp / "bin/tool");
  std::string back = current_dir();
  ASSERT_EQ(0, chdir(tmp.path.c_str()));
  // An empty PATH entry traditionally means the current directory, so that directory is offered
  // three times: by the leading colon, the dot and the trailing colon. The relative bin comes
  // before the same directory given in full.
  std::string path = ":.:bin:" + (tmp / "bin") + ":";
  std::string here, noexec, adir, tool, tool_rel;
  {
    env_guard g("PATH", path.c_str());
    here = os_find_program("here_only").c_str();
    noexec = os_find_program("not_executable").c_str();
    adir = os_find_program("a_directory").c_str();
    tool = os_find_program("tool").c_str();
  }
  ASSERT_EQ(0, chdir(back.c_str()));
  EXPECT_EQ("", here);
  EXPECT_EQ("", adir);
  // The tool could be reached through the relative bin first. Getting the full path back shows
  // that the relative entry was passed over.
  EXPECT_EQ(tmp / "bin/tool", tool);
  // root may run any file with an execute bit; none here has one
  EXPECT_EQ("", noexec);
}

TEST(posix_temp, the_scratch_directory_is_private) {
  scratch tmp;
  const char* bases[] = {tmp.path.c_str(), nullptr};
  std::string p = os_make_temp_dir(bases, "ung").c_str();
  ASSERT_FALSE(p.empty());
  struct stat st;
  ASSERT_EQ(0, stat(p.c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(0700u, st.st_mode & 07777);
  EXPECT_EQ(tmp / "ung", p.substr(0, (tmp / "ung").size()));
  EXPECT_EQ(0, rmdir(p.c_str()));
}

// What an unpacker left may be a directory without permissions, and beside
// it a link to a locked directory elsewhere: the first is opened up and
// emptied, the second only unlinked, its target's mode left as it was. Run as
// an ordinary user in a child, where the permissions count.
TEST(posix_temp, a_locked_directory_left_in_scratch_is_emptied_and_a_link_is_not_followed) {
  scratch tmp;
  // Lets the child, which may be another user, pass through to the two directories below.
  ASSERT_EQ(0, chmod(tmp.path.c_str(), 0777));
  std::string held = tmp / "scratch";
  std::string outside = tmp / "outside";
  ASSERT_EQ(0, mkdir(held.c_str(), 0700));
  ASSERT_EQ(0, mkdir(outside.c_str(), 0700));
  if (geteuid() == 0) {
    ASSERT_EQ(0, chown(held.c_str(), 65534, 65534));
    // Only the owner may change a mode. The child must own outside as well, or following the link
    // would fail for want of rights and the check on its mode would prove nothing.
    ASSERT_EQ(0, chown(outside.c_str(), 65534, 65534));
  }
  int got = in_child(true, 5, [&] {
    // Codes from 90 to 95 mean that the preparation failed; otherwise the child returns what
    // os_empty_dir gave.
    if (mkdir((held + "/locked").c_str(), 0700) != 0) return 90;
    if (!write_file(held + "/locked/game.exe", "x")) return 91;
    if (chmod((held + "/locked").c_str(), 0) != 0) return 92;
    if (chmod(outside.c_str(), 0) != 0) return 93;
    if (symlink(outside.c_str(), (held + "/to-outside").c_str()) != 0) return 94;
    os_dir* d = nullptr;
    if (os_dir_open(nullptr, held.c_str(), &d) != 0) return 95;
    int r = os_empty_dir(d);
    os_dir_close(d);
    return r;
  });
  EXPECT_EQ(0, got);
  struct stat st;
  EXPECT_NE(0, lstat((held + "/locked").c_str(), &st));
  EXPECT_NE(0, lstat((held + "/to-outside").c_str(), &st));
  ASSERT_EQ(0, stat(outside.c_str(), &st));
  // The child left this mode at 0. Opening up the directory through the link would have added
  // permission bits.
  EXPECT_EQ(0u, st.st_mode & 07777);
  chmod(outside.c_str(), 0700);
}

TEST(posix_locale, date_formats_give_order_and_separator) {
  struct {
    const char* fmt;
    int order;
    const char* sep;
  } cases[] = {
      {"%m/%d/%y", 0, "/"}, {"%d.%m.%Y", 1, "."}, {"%Y-%m-%d", 2, "-"}, {"%F", 2, "-"},      {"%D", 0, "/"},
      {"%d/%m/%Y", 1, "/"}, {"%Y/%m/%d", 2, "/"}, {"%e-%b-%y", 1, "-"}, {"%Od.%Om.%EY", 1, "."}, {"%y.%m.%d.", 2, "."},
      {"%d %B %Y", 1, ""}, {"", 0, ""},
      {"%Y. %m. %d.", 2, "."},                                  // blanks are left out
      {"%Y\xE5\xB9\xB4%m\xE6\x9C\x88%d\xE6\x97\xA5", 2, ""},  // a different one each time: none
      {"%Y\xE3\x83\xBB%m\xE3\x83\xBB%d", 2, "\xE3\x83\xBB"},    // the same one: taken whole
      {"%d-/%m-/%Y", 1, "-/"},                                  // more than one character, whole
  };
  for (const auto& c : cases) {
    // Both outputs start with values that no case expects, so a format for which one is left unset
    // fails.
    int order = -1;
    mystring sep = "unset";
    parse_date_format(c.fmt, &order, &sep);
    EXPECT_EQ(c.order, order) << c.fmt;
    EXPECT_EQ(std::string(c.sep), sep.c_str()) << c.fmt;
  }
}

TEST(posix_locale, the_c_locale_is_month_day_year) {
  // LC_ALL overrides the other locale variables, so the result does not depend on the user's
  // settings. The C locale's date format is %m/%d/%y, hence order 0 and a slash.
  env_guard g1("LC_ALL", "C");
  int order = -1;
  mystring sep;
  os_date_order(&order, &sep);
  EXPECT_EQ(0, order);
  EXPECT_EQ(std::string("/"), sep.c_str());
}

}  // namespace

namespace {

const int attr_readonly_bit = 0x01;  // the DOS read-only attribute

bool is_there(const std::string& path) {
  struct stat st;
  // lstat looks at the entry itself, so a link counts as present even when its target is gone.
  return lstat(path.c_str(), &st) == 0;
}

// Opens the report in a child (as nobody when asked and run by root) and
// writes "log\n" to it: 0 when that was done, 1 when it could not be opened.
int report_in_child(bool as_nobody, const std::string& path) {
  return in_child(as_nobody, 5, [&] {
    FILE* f = os_open_report(path.c_str());
    if (!f) return 1;
    std::fputs("log\n", f);
    os_close_report(f, path.c_str(), 0);
    return 0;
  });
}

// What close finds in the report's place decides; only the empty regular
// file it opened goes.
TEST(posix_reports, only_the_empty_regular_file_opened_is_removed_at_close) {
  scratch tmp;
  int reader = -1;
  // One thing that can stand under the report's name. before_open puts it there, after_open may
  // exchange it while the report is open, and stays says whether the name must still exist after a
  // close that asks for empty reports to be removed.
  struct report_case {
    const char* what;
    bool needs_root;
    std::function<void(const std::string&)> before_open;  // makes what the name names
    std::function<void(const std::string&)> after_open;   // changes it while open
    bool stays;
  } cases[] = {
      {"an empty regular file", false, [](const std::string&) {}, [](const std::string&) {}, false},
      {"a character device", true,
       [](const std::string& p) { ASSERT_EQ(0, mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3))); },
       [](const std::string&) {}, true},
      {"a FIFO being read", false,
       [&reader](const std::string& p) {
         ASSERT_EQ(0, mkfifo(p.c_str(), 0644));
         // Opening for reading without blocking succeeds with no writer present, and gives the
         // report's open the reader it needs. The descriptor is kept in reader until the loop
         // closes it.
         reader = open(p.c_str(), O_RDONLY | O_NONBLOCK);
         ASSERT_GE(reader, 0);
       },
       [](const std::string&) {}, true},
      {"an empty file put in its place", false, [](const std::string&) {},
       [](const std::string& p) {
         ASSERT_TRUE(write_file(p + ".new", ""));
         // The newcomer is also an empty regular file under the same name. Only its identity as a
         // file tells it from the one that was opened.
         ASSERT_EQ(0, rename((p + ".new").c_str(), p.c_str()));
       },
       true},
      {"a link to it put in its place", false, [](const std::string&) {},
       [](const std::string& p) {
         ASSERT_EQ(0, rename(p.c_str(), (p + ".moved").c_str()));
         // Following this link leads to the very file that was opened, so the entry itself has to
         // be examined to see that the name now belongs to something else.
         ASSERT_EQ(0, symlink((p + ".moved").c_str(), p.c_str()));
       },
       true},
  };
  int n = 0;
  for (const report_case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && geteuid() != 0) {
      std::printf("skipped: %s needs root to make\n", c.what);
      continue;
    }
    std::string path = tmp / ("r" + std::to_string(++n) + ".log");
    c.before_open(path);
    FILE* f = os_open_report(path.c_str());
    ASSERT_NE(nullptr, f);
    c.after_open(path);
    EXPECT_EQ(0, os_close_report(f, path.c_str(), 1));
    EXPECT_EQ(c.stays, is_there(path));
    // Reset to -1 so that later cases do not close a descriptor number that may since belong to
    // another file.
    if (reader >= 0) close(reader), reader = -1;
  }
  // Without remove_empty nothing is removed.
  std::string kept = tmp / "kept.log";
  FILE* f = os_open_report(kept.c_str());
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(0, os_close_report(f, kept.c_str(), 0));
  EXPECT_TRUE(is_there(kept));
}

// A planted link must not lead the report into another file: followed only
// when it belongs to the user running or to root. Run as root, and as an
// ordinary user in a child.
TEST(posix_reports, a_link_is_followed_only_when_it_belongs_to_the_user_or_root) {
  if (geteuid() != 0) GTEST_SKIP() << "links of other owners need root to make";
  scratch tmp;
  ASSERT_EQ(0, chmod(tmp.path.c_str(), 0777));
  struct link_case {
    uid_t link_owner;
    bool as_nobody;
    bool followed;
  } cases[] = {
      {0, false, true}, {65534, false, false}, {0, true, true}, {65534, true, true}, {12345, true, false},
  };
  int n = 0;
  for (const link_case& c : cases) {
    SCOPED_TRACE("link of " + std::to_string(c.link_owner) + (c.as_nobody ? ", run by nobody" : ", run by root"));
    std::string target = tmp / ("passwd" + std::to_string(++n));
    std::string link = tmp / ("purgatex" + std::to_string(n) + ".log");
    ASSERT_TRUE(write_file(target, "root:x:0:0\n"));
    ASSERT_EQ(0, chmod(target.c_str(), 0666));
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    ASSERT_EQ(0, lchown(link.c_str(), c.link_owner, c.link_owner));
    int got = report_in_child(c.as_nobody, link);
    EXPECT_EQ(c.followed ? 0 : 1, got);
    EXPECT_EQ(c.followed ? "log\n" : "root:x:0:0\n", content_of(target));
  }
}

TEST(posix_reports, what_cannot_take_a_report_is_refused_without_waiting) {
  scratch tmp;
  // Opening a FIFO for writing normally waits for a reader, and this one never gets any.
  ASSERT_EQ(0, mkfifo((tmp / "unread.log").c_str(), 0644));
  ASSERT_EQ(0, mkdir((tmp / "dir.log").c_str(), 0755));
  ASSERT_TRUE(write_file(tmp / "old.log", "earlier run\n"));
  ASSERT_EQ(0, symlink("nowhere/x.log", (tmp / "dangling.log").c_str()));
  struct {
    const char* name;
    bool opens;
  } cases[] = {{"unread.log", false}, {"dir.log", false}, {"", false}, {"old.log", true}, {"new.log", true}};
  for (const auto& c : cases) {
    // In a child with an alarm: an open that blocks shows as a stopped child.
    std::string path = c.name[0] ? tmp / c.name : std::string();
    int got = in_child(false, 5, [&] {
      FILE* f = os_open_report(path.c_str());
      if (!f) return 1;
      os_close_report(f, path.c_str(), 0);
      return 0;
    });
    EXPECT_EQ(c.opens ? 0 : 1, got) << c.name;
  }
  EXPECT_EQ("", content_of(tmp / "old.log"));  // replaced, as a new log does
}

TEST(posix_reports, closed_standard_descriptors_are_filled_before_anything_is_opened) {
  scratch tmp;
  std::string log = tmp / "l.log";
  int got = in_child(false, 5, [&] {
    // open hands out the lowest free descriptor, so with these three closed the log could become
    // descriptor 1 and receive whatever is printed.
    close(0);
    close(1);
    close(2);
    os_fill_standard_descriptors();
    for (int fd = 0; fd <= 2; ++fd)
      if (fcntl(fd, F_GETFD) == -1) return 10 + fd;
    FILE* f = os_open_report(log.c_str());
    if (!f) return 20;
    // The exit code names the step that failed: 10 to 12 for a standard descriptor still closed,
    // 20 for the log, 30 for the write, and 40 to 42 when the log itself took one of the three.
    int fd = fileno(f);
    // What goes to standard output does not land in the log.
    if (write(1, "spinner", 7) != 7) return 30;
    os_close_report(f, log.c_str(), 0);
    return fd > 2 ? 0 : 40 + fd;
  });
  EXPECT_EQ(0, got);
  EXPECT_EQ("", content_of(log));
}

// Root passes every access test, so the bits are what make a file read-only.
TEST_F(posix_tree, a_file_without_write_bits_is_read_only_for_root_too) {
  if (geteuid() != 0) GTEST_SKIP() << "the access test decides for an ordinary user; covered above";
  // A write bit in any of the three places makes the file writable, even 0002 for others alone;
  // 0004 has none and is read-only.
  struct {
    mode_t mode;
    int can_write;
  } cases[] = {{0444, 0}, {0400, 0}, {0555, 0}, {0004, 0}, {0644, 1}, {0200, 1}, {0002, 1}};
  std::string file = tmp / "perm.exe";
  ASSERT_TRUE(write_file(file, "p"));
  for (const auto& c : cases) {
    ASSERT_EQ(0, chmod(file.c_str(), c.mode));
    os_stat_info st = {};
    ASSERT_EQ(0, os_stat(dir, "perm.exe", &st));
    EXPECT_EQ(c.can_write ? 0 : attr_readonly_bit, st.attrib & attr_readonly_bit) << std::oct << c.mode;
    EXPECT_EQ(c.can_write, os_can_write(dir, "perm.exe")) << std::oct << c.mode;
  }
  ASSERT_EQ(0, chmod(file.c_str(), 0444));
  ASSERT_EQ(0, os_clear_readonly(dir, "perm.exe"));
  EXPECT_EQ(1, os_can_write(dir, "perm.exe"));
}

// The machine id is taken only in its own form: 32 lower-case hex digits,
// as systemd writes it; what a first boot or a damaged image leaves names
// no machine.
TEST(posix_machine_id, only_an_id_of_its_own_form_is_taken) {
  scratch tmp;
  const std::string id = "0123456789abcdef0123456789abcdef";
  struct {
    const char* what;
    std::string content;
    std::string want;
  } cases[] = {
      {"with its line end", id + "\n", id},
      {"without one", id, id},
      {"first boot", "uninitialized\n", ""},
      {"empty", "", ""},
      {"a digit short", id.substr(1) + "\n", ""},
      {"a digit more", id + "0\n", ""},
      {"upper case", "0123456789ABCDEF0123456789ABCDEF\n", ""},
      {"two lines", id + "\n" + id + "\n", ""},
  };
  for (const auto& c : cases) {
    std::string file = tmp / "machine-id";
    ASSERT_TRUE(write_file(file, c.content));
    EXPECT_EQ(c.want, machine_id_from(file.c_str()).c_str()) << c.what;
  }
  EXPECT_EQ("", std::string(machine_id_from((tmp / "missing").c_str()).c_str()));
  EXPECT_EQ("", std::string(machine_id_from(tmp.path.c_str()).c_str())) << "a directory";
}

}  // namespace

namespace {

// The whole content of an open descriptor, from its start.
std::string content_through(int fd) {
  std::string out;
  char buf[256];
  for (off_t at = 0;;) {
    ssize_t n = pread(fd, buf, sizeof buf, at);
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
    at += n;
  }
}

}  // namespace

// The wipe as an ordinary user: a program of its own, read-only, set-id
// bits and all, is overwritten with the notice and gone. What was
// overwritten is the file itself, seen through a descriptor held from
// before, and whatever mode it was given on the way has no set-id bit.
TEST(posix_wipe, a_read_only_file_is_overwritten_through_its_own_descriptor_and_gone) {
  scratch tmp;
  ASSERT_TRUE(write_file(tmp / "notice.dat", "NOTICE"));
  std::string game = tmp / "game.exe";
  for (mode_t mode : {0644, 0444, 06555, 0000}) {
    SCOPED_TRACE(std::to_string(mode));
    ASSERT_TRUE(write_file(game, "GAME DATA"));
    int held = open(game.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    if (geteuid() == 0) {
      ASSERT_EQ(0, chown(game.c_str(), 65534, 65534));
      ASSERT_EQ(0, chown(tmp.path.c_str(), 65534, 65534));
    }
    ASSERT_EQ(0, chmod(game.c_str(), mode));
    int got = in_child(true, 5, [&] {
      os_dir* d = nullptr;
      if (os_dir_open(nullptr, tmp.path.c_str(), &d) != 0) return 90;
      int status = 0;
      os_file* notice = os_open_read(nullptr, (tmp / "notice.dat").c_str(), &status);
      int r = os_wipe_delete(d, "game.exe", notice);
      os_close(notice);
      os_dir_close(d);
      return r;
    });
    EXPECT_EQ(wipe_done, got);
    EXPECT_FALSE(is_there(game));
    EXPECT_EQ("NOTICE", content_through(held));
    struct stat st;
    ASSERT_EQ(0, fstat(held, &st));
    EXPECT_EQ(0u, st.st_nlink);
    EXPECT_EQ(0u, st.st_mode & (S_ISUID | S_ISGID));
    close(held);
  }
}

// Only the name given goes, and only a regular file is ever written: a
// file with a second name keeps its content and its mode under that name,
// and a link, a FIFO, a directory or a missing name is no file to wipe.
TEST(posix_wipe, a_second_name_a_link_or_no_file_is_never_written) {
  scratch tmp;
  ASSERT_TRUE(write_file(tmp / "notice.dat", "NOTICE"));
  ASSERT_TRUE(write_file(tmp / "game.exe", "GAME"));
  ASSERT_EQ(0, chmod((tmp / "game.exe").c_str(), 06555));
  ASSERT_EQ(0, link((tmp / "game.exe").c_str(), (tmp / "twin.exe").c_str()));
  ASSERT_TRUE(write_file(tmp / "target.exe", "TARGET"));
  ASSERT_EQ(0, symlink("target.exe", (tmp / "link.exe").c_str()));
  ASSERT_EQ(0, mkfifo((tmp / "fifo.exe").c_str(), 0644));
  ASSERT_EQ(0, mkdir((tmp / "dir.exe").c_str(), 0755));
  os_dir* d = nullptr;
  ASSERT_EQ(0, os_dir_open(nullptr, tmp.path.c_str(), &d));
  int status = 0;
  os_file* notice = os_open_read(d, "notice.dat", &status);
  ASSERT_NE(nullptr, notice);
  struct {
    const char* name;
    int outcome;
    bool stays;
  } cases[] = {{"game.exe", wipe_unwiped, false}, {"link.exe", wipe_failed, true}, {"fifo.exe", wipe_failed, true},
               {"dir.exe", wipe_failed, true},    {"absent.exe", wipe_failed, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.outcome, os_wipe_delete(d, c.name, notice)) << c.name;
    EXPECT_EQ(c.stays, is_there(tmp / c.name)) << c.name;
  }
  os_close(notice);
  os_dir_close(d);
  EXPECT_EQ("GAME", content_of(tmp / "twin.exe"));
  EXPECT_EQ("TARGET", content_of(tmp / "target.exe"));
  struct stat st;
  ASSERT_EQ(0, stat((tmp / "twin.exe").c_str(), &st));
  EXPECT_EQ(06555u, st.st_mode & 07777);
}

// Every part of a report's path is held to the rule of links, not the
// last one alone: another user's link on the way is never passed, this
// user's and root's are.
TEST(posix_reports, a_link_anywhere_in_the_path_is_followed_only_when_it_may_be) {
  if (geteuid() != 0) GTEST_SKIP() << "links of other owners need root to make";
  scratch tmp;
  ASSERT_EQ(0, chmod(tmp.path.c_str(), 0755));
  std::string roots = tmp / "roots";
  ASSERT_EQ(0, mkdir(roots.c_str(), 0777));
  ASSERT_EQ(0, mkdir((tmp / "pl2").c_str(), 0777));
  ASSERT_EQ(0, chown((tmp / "pl2").c_str(), 65534, 65534));
  std::string log = roots + "/games.log";
  struct path_case {
    const char* what;
    uid_t sub_owner;  // of pl2/sub, a link to roots
    bool as_nobody;
    const char* path;  // below tmp
    bool followed;
  } cases[] = {
      {"another user's link in the middle", 65534, false, "pl2/sub/games.log", false},
      {"root's link in the middle", 0, false, "pl2/sub/games.log", true},
      {"the user's own link in the middle", 65534, true, "pl2/sub/games.log", true},
      {"a stranger's link, run by nobody", 12345, true, "pl2/sub/games.log", false},
      {"root's link leading through another user's", 65534, false, "chain/games.log", false},
      {"a last part leading through another user's", 65534, false, "last.log", false},
  };
  ASSERT_EQ(0, symlink("pl2/sub", (tmp / "chain").c_str()));
  ASSERT_EQ(0, symlink("pl2/sub/games.log", (tmp / "last.log").c_str()));
  for (const path_case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(write_file(log, "root's log\n"));
    ASSERT_EQ(0, chmod(log.c_str(), 0666));
    std::string sub = tmp / "pl2/sub";
    unlink(sub.c_str());
    ASSERT_EQ(0, symlink(roots.c_str(), sub.c_str()));
    ASSERT_EQ(0, lchown(sub.c_str(), c.sub_owner, c.sub_owner));
    std::string path = tmp / c.path;
    int got = report_in_child(c.as_nobody, path);
    EXPECT_EQ(c.followed ? 0 : 1, got);
    EXPECT_EQ(c.followed ? "log\n" : "root's log\n", content_of(log));
  }
}

// A pipe named on purpose takes the report, through the system's own links
// in /proc as well as through one of the user's.
TEST(posix_reports, a_pipe_named_through_proc_takes_the_report) {
  struct stat proc;
  if (stat("/proc/self/fd", &proc) != 0) GTEST_SKIP() << "no /proc";
  scratch tmp;
  int p[2];
  ASSERT_EQ(0, pipe(p));
  std::string fd_name = "/proc/self/fd/" + std::to_string(p[1]);
  std::string link = tmp / "out.log";
  ASSERT_EQ(0, symlink(fd_name.c_str(), link.c_str()));
  for (const std::string& name : {link, fd_name}) {
    FILE* f = os_open_report(name.c_str());
    ASSERT_NE(nullptr, f) << name;
    std::fputs("through the pipe\n", f);
    EXPECT_EQ(0, os_close_report(f, name.c_str(), 1));
    char buf[64];
    ssize_t n = read(p[0], buf, sizeof buf);
    EXPECT_EQ("through the pipe\n", std::string(buf, n > 0 ? static_cast<size_t>(n) : 0)) << name;
  }
  EXPECT_TRUE(is_there(link));
  close(p[0]);
  close(p[1]);
}

// In a sticky directory that everyone may write to, another user's file is
// refused whatever it is, as the system itself refuses it when asked to;
// the directory's owner's and the user's own are taken.
TEST(posix_reports, another_users_file_in_a_shared_sticky_directory_is_never_taken) {
  if (geteuid() != 0) GTEST_SKIP() << "files of other owners need root to make";
  scratch tmp;
  ASSERT_EQ(0, chmod(tmp.path.c_str(), 0755));
  struct sticky_case {
    const char* what;
    mode_t dir_mode;
    uid_t dir_owner, file_owner;
    bool fifo;  // a FIFO held open by a reader that never reads
    bool as_nobody;
    bool opens;
  } cases[] = {
      {"another user's file", 01777, 0, 65534, false, false, false},
      {"another user's FIFO with a reader", 01777, 0, 65534, true, false, false},
      {"the directory owner's file", 01777, 0, 0, false, false, true},
      {"another user's file, not sticky", 00777, 0, 65534, false, false, true},
      {"another user's file, not writable by all", 01775, 0, 65534, false, false, true},
      {"the owner of the directory's own", 01777, 65534, 65534, false, false, true},
      {"the user's own, run by nobody", 01777, 0, 65534, false, true, true},
      {"a stranger's, run by nobody", 01777, 0, 12345, false, true, false},
  };
  int n = 0;
  for (const sticky_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = tmp / ("shared" + std::to_string(++n));
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    ASSERT_EQ(0, chown(dir.c_str(), c.dir_owner, c.dir_owner));
    ASSERT_EQ(0, chmod(dir.c_str(), c.dir_mode));
    std::string path = dir + "/purgatex.log";
    int reader = -1;
    if (c.fifo) {
      ASSERT_EQ(0, mkfifo(path.c_str(), 0666));
      reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
      ASSERT_GE(reader, 0);
    } else {
      ASSERT_TRUE(write_file(path, "theirs\n"));
      ASSERT_EQ(0, chmod(path.c_str(), 0666));
    }
    ASSERT_EQ(0, lchown(path.c_str(), c.file_owner, c.file_owner));
    int got = report_in_child(c.as_nobody, path);
    EXPECT_EQ(c.opens ? 0 : 1, got);
    if (!c.fifo) {
      EXPECT_EQ(c.opens ? "log\n" : "theirs\n", content_of(path));
    }
    if (reader >= 0) close(reader);
  }
}
