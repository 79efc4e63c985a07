// Faults of the system reached through the Win32 half's call table: each
// call fails the way a disk, a full volume or the system makes it fail, and
// the layer reports it without losing or claiming anything.
#include "platform/win32/os_win32_calls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/os.h"
#include "platform/test_faults.h"
#include "platform/test_util.h"

using namespace test_util;

namespace {

struct win32_faults : ::testing::Test {
  scratch tmp;
  os_dir* dir = nullptr;
  void SetUp() override {
    ASSERT_FALSE(tmp.path.empty());
    ASSERT_EQ(0, os_dir_open(nullptr, tmp.path.c_str(), &dir));
  }
  void TearDown() override {
    win32_calls_reset();
    os_dir_close(dir);
  }
};

TEST_F(win32_faults, a_listing_that_fails_midway_is_a_failed_listing) {
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(write_file(tmp / ("f" + std::to_string(i) + ".exe"), "x"));
  {
    os_fault fault(fault_list);
    std::vector<listed> got;
    EXPECT_NE(0, os_dir_list(dir, collect, &got));
    EXPECT_GT(fault.calls(), 0);
  }
  EXPECT_EQ(10u, list_of(dir).size());
}

TEST_F(win32_faults, a_read_or_a_write_that_fails_is_a_failed_one) {
  ASSERT_TRUE(write_file(tmp / "game.exe", "STAMPDATA"));
  char buf[5];
  os_file* f = os_open_read(dir, "game.exe", nullptr);
  ASSERT_NE(nullptr, f);
  {
    os_fault fault(fault_read);
    EXPECT_EQ(-1, os_pread(f, 0, buf, sizeof buf));
  }
  EXPECT_EQ(5, os_pread(f, 0, buf, sizeof buf));
  os_close(f);

  f = os_open_write_trunc(dir, "game.exe");
  ASSERT_NE(nullptr, f);
  std::string data(1000, 'n');
  {
    os_fault fault(fault_write, 500);
    EXPECT_EQ(-1, os_write(f, data.data(), data.size()));
  }
  os_close(f);
  std::string got;
  ASSERT_TRUE(read_file(tmp / "game.exe", &got));
  EXPECT_EQ(500u, got.size());
}

TEST_F(win32_faults, a_delete_that_fails_leaves_the_file) {
  ASSERT_TRUE(write_file(tmp / "game.exe", "G"));
  {
    os_fault fault(fault_delete);
    EXPECT_NE(0, os_delete(dir, "game.exe"));
  }
  ASSERT_EQ(1u, list_of(dir).size());
  EXPECT_EQ(0, os_delete(dir, "game.exe"));
}

TEST_F(win32_faults, a_program_that_cannot_be_started_gives_minus_one) {
  std::string helper = helper_path();
  const char* argv[] = {helper.c_str(), "exit", "0", nullptr};
  os_fault fault(fault_start);
  EXPECT_EQ(-1, os_run(argv, nullptr, nullptr, nullptr));
  EXPECT_EQ(1, fault.calls());
}

BOOL WINAPI refuse_terminate(HANDLE, UINT) {
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

// Past its time limit, a program that cannot be terminated is not waited
// for for ever: the job it runs in ends it as the job is closed.
TEST_F(win32_faults, a_program_that_cannot_be_terminated_does_not_hang_the_run) {
  std::string helper = helper_path();
  const char* argv[] = {helper.c_str(), "sleep", "60000", nullptr};
  os_run_limits limits = {};
  limits.seconds = 1;
  call_swap<decltype(sys_call.terminate_process)> g1(&sys_call.terminate_process, refuse_terminate);
  call_swap<decltype(sys_call.terminate_job)> g2(&sys_call.terminate_job, refuse_terminate);
  EXPECT_EQ(-1, os_run(argv, &limits, nullptr, nullptr));
}

LSTATUS WINAPI reg_get_value_fails(HKEY, LPCWSTR, LPCWSTR, DWORD, LPDWORD, PVOID, LPDWORD) {
  return ERROR_ACCESS_DENIED;
}

NTSTATUS WINAPI gen_random_fails(BCRYPT_ALG_HANDLE, PUCHAR, ULONG, ULONG) {
  return static_cast<NTSTATUS>(0xC0000001L);
}

TEST(win32_calls, a_refused_registry_or_random_source_gives_nothing) {
  {
    call_swap<decltype(sys_call.reg_get_value)> g(&sys_call.reg_get_value, reg_get_value_fails);
    EXPECT_EQ("", std::string(os_machine_id().c_str()));
  }
  unsigned char buf[16];
  {
    call_swap<decltype(sys_call.gen_random)> g(&sys_call.gen_random, gen_random_fails);
    EXPECT_NE(0, os_random_bytes(buf, sizeof buf));
  }
  EXPECT_EQ(0, os_random_bytes(buf, sizeof buf));
}

}  // namespace
