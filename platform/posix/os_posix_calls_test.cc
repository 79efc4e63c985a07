// Faults of the system reached through the POSIX half's call table: each
// call fails the way a disk, a full file system or the kernel makes it
// fail, and the layer reports it without losing or claiming anything.
#include "platform/posix/os_posix_calls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/os.h"
#include "platform/posix/os_posix_internal.h"
#include "platform/test_util.h"

using namespace test_util;

namespace {

// What the fakes below do; set by each test, cleared with the table.
struct fault_plan {
  int calls = 0;       // calls seen so far
  int fail_from = 0;   // the first call that fails (0 based)
  int err = EIO;
  size_t part = 0;     // bytes a partial write or listing lets through
  std::vector<pid_t> killed;
};
fault_plan plan;

struct faults : ::testing::Test {
  void SetUp() override { plan = fault_plan(); }
  void TearDown() override { posix_calls_reset(); }
};

bool failing_now() { return plan.calls++ >= plan.fail_from; }

ssize_t pread_fails(int fd, void* buf, size_t n, off_t at) {
  if (failing_now()) {
    errno = plan.err;
    return -1;
  }
  return sys_default.pread(fd, buf, n, at);
}

// Writes part of what it is given at first, then fails.
ssize_t write_fails(int fd, const void* buf, size_t n) {
  if (failing_now()) {
    errno = plan.err;
    return -1;
  }
  return sys_default.write(fd, buf, std::min(n, plan.part));
}

int unlinkat_fails(int, const char*, int) {
  errno = plan.err;
  return -1;
}

int rename_fails(int, const char*, int, const char*) {
  errno = plan.err;
  return -1;
}

pid_t fork_fails() {
  errno = EAGAIN;
  return -1;
}

// Refuses to signal a process group, or with fail_from 0 anything at all.
int kill_refused(pid_t pid, int sig) {
  plan.killed.push_back(pid);
  if (pid < 0 || plan.fail_from == 0) {
    errno = EPERM;
    return -1;
  }
  return sys_default.kill(pid, sig);
}

int waitid_fails(idtype_t, id_t, siginfo_t*, int) {
  errno = EINVAL;
  return -1;
}

std::string make_dir_of(const scratch& tmp, int files) {
  std::string dir = tmp / "many";
  EXPECT_TRUE(make_dir(dir));
  for (int i = 0; i < files; ++i) EXPECT_TRUE(write_file(dir + "/file" + std::to_string(i) + ".exe", "x"));
  return dir;
}

#if PURGA_HAVE_GETDENTS64
// The first read gives a few entries, the next fails.
ssize_t getdents_fails(int fd, void* buf, size_t n) {
  if (failing_now()) {
    errno = plan.err;
    return -1;
  }
  return sys_default.getdents(fd, buf, std::min(n, plan.part));
}
#else
struct dirent* readdir_fails(DIR* d) {
  if (failing_now()) {
    errno = plan.err;
    return nullptr;
  }
  return sys_default.readdir(d);
}
#endif

TEST_F(faults, a_listing_that_fails_midway_is_no_listing_and_the_next_one_is_whole) {
  scratch tmp;
  std::string dir = make_dir_of(tmp, 40);
  os_dir* d = nullptr;
  ASSERT_EQ(0, os_dir_open(nullptr, dir.c_str(), &d));
  plan.fail_from = 1;
  plan.part = 256;  // a handful of entries
  {
#if PURGA_HAVE_GETDENTS64
    call_swap<decltype(sys_call.getdents)> g(&sys_call.getdents, getdents_fails);
#else
    plan.fail_from = 8;
    call_swap<decltype(sys_call.readdir)> g(&sys_call.readdir, readdir_fails);
#endif
    std::vector<listed> got;
    EXPECT_NE(0, os_dir_list(d, collect, &got));
    EXPECT_GT(plan.calls, plan.fail_from) << "the failing call was never reached";
  }
  EXPECT_EQ(40u, list_of(d).size());
  os_dir_close(d);
}

// A system that refuses statx (an old kernel, a filter on the calls) still
// has its subdirectories listed and entered, and another file system is
// still told by its device; only the mount-root bit is lost.
TEST_F(faults, without_statx_directories_are_still_listed_entered_and_kept_to_their_file_system) {
  scratch tmp;
  ASSERT_TRUE(make_dir(tmp / "top"));
  ASSERT_TRUE(make_dir(tmp / "top/sub"));
  ASSERT_TRUE(make_dir(tmp / "top/sub/deeper"));
  ASSERT_TRUE(write_file(tmp / "top/game.exe", "x"));
  ASSERT_EQ(0, symlink((tmp / "top/sub").c_str(), (tmp / "top/link").c_str()));
  os_dir* top = nullptr;
  ASSERT_EQ(0, os_dir_open(nullptr, (tmp / "top").c_str(), &top));
  std::vector<listed> with = list_of(top);
  for (int err : {ENOSYS, EPERM}) {
    static int refused;
    refused = err;
    call_swap<decltype(sys_call.statx)> g(&sys_call.statx, [](int, const char*, int, unsigned, struct statx*) {
      errno = refused;
      return -1;
    });
    std::vector<listed> without = list_of(top);
    ASSERT_EQ(with.size(), without.size());
    for (size_t i = 0; i < with.size(); ++i) {
      EXPECT_EQ(with[i].name, without[i].name);
      EXPECT_EQ(with[i].kind, without[i].kind);
    }
    os_dir* sub = nullptr;
    ASSERT_EQ(0, os_dir_open(top, "sub", &sub));
    std::vector<listed> below = list_of(sub);
    ASSERT_EQ(1u, below.size());
    EXPECT_EQ(kind_dir, below[0].kind);
    os_dir_close(sub);
    EXPECT_NE(0, os_dir_open(top, "link", &sub));
  }
  os_dir_close(top);
  int dirs = 0;
  for (const listed& e : with) dirs += e.kind == kind_dir;
  EXPECT_EQ(1, dirs) << "the link is no directory of the walk";
}

TEST_F(faults, a_read_that_fails_gives_minus_one_and_an_interrupted_one_goes_on) {
  scratch tmp;
  ASSERT_TRUE(write_file(tmp / "game.exe", "STAMPDATA"));
  struct {
    int err;
    long want;
  } cases[] = {{EIO, -1}, {EINTR, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    plan = fault_plan();
    plan.err = c.err;
    os_file* f = os_open_read(nullptr, (tmp / "game.exe").c_str(), nullptr);
    ASSERT_NE(f, nullptr);
    char buf[5] = {};
    {
      // An interruption fails once; the disk error stays.
      plan.fail_from = 0;
      call_swap<decltype(sys_call.pread)> g(&sys_call.pread, c.err == EINTR ? [](int fd, void* b, size_t n, off_t at) -> ssize_t {
        if (plan.calls++ == 0) {
          errno = EINTR;
          return -1;
        }
        return sys_default.pread(fd, b, n, at);
      } : pread_fails);
      EXPECT_EQ(c.want, os_pread(f, 0, buf, sizeof buf));
    }
    if (c.want > 0) {
      EXPECT_EQ(std::string(buf, 5), "STAMP");
    }
    os_close(f);
  }
}

TEST_F(faults, a_write_that_fails_after_half_the_data_is_a_failed_write) {
  scratch tmp;
  ASSERT_TRUE(write_file(tmp / "game.exe", "OLD CONTENT"));
  os_file* f = os_open_write_trunc(nullptr, (tmp / "game.exe").c_str());
  ASSERT_NE(f, nullptr);
  std::string data(1000, 'n');
  plan.fail_from = 1;
  plan.part = 500;
  plan.err = ENOSPC;
  {
    call_swap<decltype(sys_call.write)> g(&sys_call.write, write_fails);
    EXPECT_EQ(-1, os_write(f, data.data(), data.size()));
  }
  os_close(f);
  std::string got;
  ASSERT_TRUE(read_file(tmp / "game.exe", &got));
  EXPECT_EQ(500u, got.size());
}

TEST_F(faults, a_delete_or_move_that_fails_leaves_the_file_under_its_name) {
  scratch tmp;
  ASSERT_TRUE(write_file(tmp / "game.exe", "GAME"));
  os_dir* d = nullptr;
  ASSERT_EQ(0, os_dir_open(nullptr, tmp.path.c_str(), &d));
  {
    call_swap<decltype(sys_call.unlinkat)> g(&sys_call.unlinkat, unlinkat_fails);
    EXPECT_NE(0, os_delete(d, "game.exe"));
  }
  {
    call_swap<decltype(sys_call.rename_noreplace)> g1(&sys_call.rename_noreplace, rename_fails);
    call_swap<decltype(sys_call.renameat)> g2(&sys_call.renameat, rename_fails);
    mystring aside;
    EXPECT_NE(0, os_move_aside(d, "game.exe", &aside));
  }
  std::vector<listed> left = list_of(d);
  ASSERT_EQ(1u, left.size());
  EXPECT_EQ("game.exe", left[0].name);
  os_dir_close(d);
}

// A wipe whose name cannot be removed writes nothing: the file keeps its
// content and its mode, under its own name.
TEST_F(faults, a_wipe_that_cannot_remove_the_name_writes_nothing) {
  scratch tmp;
  ASSERT_TRUE(write_file(tmp / "game.exe", "GAME"));
  ASSERT_EQ(0, chmod((tmp / "game.exe").c_str(), 0444));
  ASSERT_TRUE(write_file(tmp / "notice.dat", "NOTICE"));
  os_dir* d = nullptr;
  ASSERT_EQ(0, os_dir_open(nullptr, tmp.path.c_str(), &d));
  int status = 0;
  os_file* notice = os_open_read(d, "notice.dat", &status);
  {
    call_swap<decltype(sys_call.unlinkat)> g(&sys_call.unlinkat, unlinkat_fails);
    EXPECT_EQ(wipe_failed, os_wipe_delete(d, "game.exe", notice));
  }
  os_close(notice);
  os_dir_close(d);
  std::string got;
  ASSERT_TRUE(read_file(tmp / "game.exe", &got));
  EXPECT_EQ("GAME", got);
  struct stat st;
  ASSERT_EQ(0, stat((tmp / "game.exe").c_str(), &st));
  EXPECT_EQ(0444u, st.st_mode & 07777);
}

// A report file that cannot be emptied is not opened: what it held stays.
TEST_F(faults, a_report_file_that_cannot_be_cut_is_not_opened) {
  scratch tmp;
  ASSERT_TRUE(write_file(tmp / "old.log", "EARLIER RUN"));
  {
    call_swap<decltype(sys_call.ftruncate)> g(&sys_call.ftruncate, [](int, off_t) {
      errno = EIO;
      return -1;
    });
    EXPECT_EQ(nullptr, os_open_report((tmp / "old.log").c_str()));
  }
  std::string got;
  ASSERT_TRUE(read_file(tmp / "old.log", &got));
  EXPECT_EQ("EARLIER RUN", got);
}

TEST_F(faults, a_program_that_cannot_be_started_gives_minus_one) {
  std::string helper = helper_path();
  const char* argv[] = {helper.c_str(), "exit", "0", nullptr};
  call_swap<decltype(sys_call.fork)> g(&sys_call.fork, fork_fails);
  EXPECT_EQ(-1, os_run(argv, nullptr, nullptr, nullptr));
}

TEST_F(faults, a_program_that_cannot_be_waited_for_is_stopped) {
  std::string helper = helper_path();
  const char* argv[] = {helper.c_str(), "sleep", "60000", nullptr};
  plan.fail_from = 1;  // only groups are refused
  call_swap<decltype(sys_call.waitid)> g1(&sys_call.waitid, waitid_fails);
  call_swap<decltype(sys_call.kill)> g2(&sys_call.kill, kill_refused);
  EXPECT_EQ(-1, os_run(argv, nullptr, nullptr, nullptr));
  ASSERT_FALSE(plan.killed.empty());
  pid_t pid = -plan.killed.front();
  EXPECT_NE(plan.killed.end(), std::find(plan.killed.begin(), plan.killed.end(), pid)) << "not killed alone";
  // Stopped and reaped: it is no child of this process any more.
  EXPECT_EQ(-1, waitpid(pid, nullptr, WNOHANG));
  EXPECT_EQ(ECHILD, errno);
}

// A program past its time limit whose group cannot be signalled is killed
// alone; one that cannot be killed at all is not waited for for ever.
TEST_F(faults, a_kill_that_fails_neither_hangs_nor_leaves_a_killable_program) {
  std::string helper = helper_path();
  const char* argv[] = {helper.c_str(), "sleep", "60000", nullptr};
  os_run_limits limits = {};
  limits.seconds = 1;
  for (int refuse_all : {0, 1}) {
    SCOPED_TRACE(refuse_all);
    plan = fault_plan();
    plan.fail_from = refuse_all ? 0 : 1;
    pid_t pid = 0;
    {
      call_swap<decltype(sys_call.kill)> g(&sys_call.kill, kill_refused);
      EXPECT_EQ(-1, os_run(argv, &limits, nullptr, nullptr));
    }
    ASSERT_FALSE(plan.killed.empty());
    pid = -plan.killed.front();
    ASSERT_GT(pid, 0);
    if (refuse_all) {
      // Still running, as nothing could stop it: stopped here.
      EXPECT_EQ(0, kill(pid, SIGKILL));
      int status = 0;
      EXPECT_EQ(pid, waitpid(pid, &status, 0));
    } else {
      EXPECT_NE(plan.killed.end(), std::find(plan.killed.begin(), plan.killed.end(), pid)) << "not killed alone";
      EXPECT_EQ(-1, waitpid(pid, nullptr, WNOHANG));
      EXPECT_EQ(ECHILD, errno);
    }
  }
}

ssize_t getrandom_fails(void*, size_t, unsigned) {
  errno = ENOSYS;
  return -1;
}

// Hands out one byte a call, interrupted now and then.
ssize_t getrandom_dribbles(void* buf, size_t n, unsigned flags) {
  if (plan.calls++ % 3 == 1) {
    errno = EINTR;
    return -1;
  }
  return sys_default.getrandom(buf, n > 0 ? 1 : 0, flags);
}

ssize_t read_fails(int, void*, size_t) {
  errno = EIO;
  return -1;
}

TEST_F(faults, random_bytes_come_whole_or_the_call_fails) {
  unsigned char buf[16] = {0};
  {
    call_swap<decltype(sys_call.getrandom)> g(&sys_call.getrandom, getrandom_fails);
    EXPECT_NE(0, os_random_bytes(buf, sizeof buf));
  }
  call_swap<decltype(sys_call.getrandom)> g(&sys_call.getrandom, getrandom_dribbles);
  ASSERT_EQ(0, os_random_bytes(buf, sizeof buf));
  EXPECT_GE(plan.calls, 16);
  EXPECT_NE(std::vector<unsigned char>(buf, buf + sizeof buf), std::vector<unsigned char>(sizeof buf, 0));
}

TEST_F(faults, a_machine_id_that_cannot_be_read_names_no_machine) {
  scratch tmp;
  std::string file = tmp / "machine-id";
  ASSERT_TRUE(write_file(file, "0123456789abcdef0123456789abcdef\n"));
  ASSERT_EQ("0123456789abcdef0123456789abcdef", std::string(machine_id_from(file.c_str()).c_str()));
  call_swap<decltype(sys_call.read)> g(&sys_call.read, read_fails);
  EXPECT_EQ("", std::string(machine_id_from(file.c_str()).c_str()));
}

}  // namespace
