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
#include "platform/win32/os_win32_internal.h"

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

TEST_F(win32_faults, a_read_that_fails_is_a_failed_one) {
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

namespace {

// Windows makes a link of a file or directory a reparse point, opened as
// itself; under Wine a link is a POSIX one that the system follows. These
// make the system answer as Windows does for the entries named "link*".
bool is_link_name(HANDLE h) {
  mywstring p = final_path_of(h);
  size_t cut = p.find_last_of(L'\\');
  return cut != mywstring::npos && p.compare(cut + 1, 4, L"link") == 0;
}

BOOL WINAPI links_are_reparse_points(HANDLE h, FILE_INFO_BY_HANDLE_CLASS cls, LPVOID buf, DWORD size) {
  BOOL ok = sys_default.get_info(h, cls, buf, size);
  if (ok && cls == FileAttributeTagInfo && is_link_name(h)) {
    FILE_ATTRIBUTE_TAG_INFO* t = static_cast<FILE_ATTRIBUTE_TAG_INFO*>(buf);
    t->FileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    t->ReparseTag = IO_REPARSE_TAG_SYMLINK;
  }
  return ok;
}

// And these as Wine does for a link it followed: the handle opened as
// "link*" is named by the system where the link's target is.
DWORD WINAPI links_lead_elsewhere(HANDLE h, LPWSTR buf, DWORD size, DWORD flags) {
  DWORD n = sys_default.final_path(h, buf, size, flags);
  if (n == 0 || n >= size) return n;
  mywstring p(buf, n);
  size_t cut = p.find_last_of(L'\\');
  if (cut == mywstring::npos || p.compare(cut + 1, 4, L"link") != 0) return n;
  p.insert(cut + 1, L"elsewhere\\");
  if (p.size() >= size) return static_cast<DWORD>(p.size() + 1);
  wcscpy(buf, p.c_str());
  return static_cast<DWORD>(p.size());
}

}  // namespace

// Whichever way the system shows a link, nothing below a held directory
// is read, overwritten, changed or removed through one.
TEST_F(win32_faults, a_link_below_a_held_directory_is_never_acted_on) {
  ASSERT_TRUE(write_file(tmp / "notice.dat", "NOTICE"));
  ASSERT_TRUE(make_dir(tmp / "linkdir"));
  for (int windows = 0; windows < 2; ++windows) {
    ASSERT_TRUE(write_file(tmp / "link.exe", "TARGET"));
    ASSERT_TRUE(SetFileAttributesW(os_widen((tmp / "link.exe").c_str()).c_str(), FILE_ATTRIBUTE_READONLY));
    call_swap<decltype(sys_call.get_info)> g1(&sys_call.get_info, windows ? links_are_reparse_points : sys_default.get_info);
    call_swap<decltype(sys_call.final_path)> g2(&sys_call.final_path, windows ? sys_default.final_path : links_lead_elsewhere);
    os_file* notice = os_open_read(dir, "notice.dat", nullptr);
    EXPECT_EQ(wipe_failed, os_wipe_delete(dir, "link.exe", notice)) << windows;
    os_close(notice);
    EXPECT_NE(0, os_delete(dir, "link.exe")) << windows;
    EXPECT_NE(0, os_clear_readonly(dir, "link.exe")) << windows;
    os_dir* d = nullptr;
    EXPECT_EQ(2, os_dir_open(dir, "linkdir", &d)) << windows;
    if (windows) {
      // Opened as itself, a link holds no stamps to read.
      int status = -1;
      EXPECT_EQ(nullptr, os_open_read(dir, "link.exe", &status));
      EXPECT_EQ(open_missing, status);
    }
    os_dir_close(d);
    std::string got;
    EXPECT_TRUE(read_file(tmp / "link.exe", &got)) << windows;
    EXPECT_EQ("TARGET", got) << windows;
    DWORD a = GetFileAttributesW(os_widen((tmp / "link.exe").c_str()).c_str());
    EXPECT_NE(0u, a & FILE_ATTRIBUTE_READONLY) << windows;
    ASSERT_TRUE(SetFileAttributesW(os_widen((tmp / "link.exe").c_str()).c_str(), FILE_ATTRIBUTE_NORMAL));
  }
}

// The wipe settles the delete before it writes: where the delete is
// refused the program keeps every byte; once it is settled, a write that
// fails leaves no file behind.
TEST_F(win32_faults, the_wipe_deletes_before_it_writes) {
  ASSERT_TRUE(write_file(tmp / "notice.dat", std::string(5000, 'n')));
  ASSERT_TRUE(write_file(tmp / "game.exe", "GAME PROGRAM"));
  os_file* notice = os_open_read(dir, "notice.dat", nullptr);
  {
    os_fault fault(fault_delete);
    EXPECT_EQ(wipe_failed, os_wipe_delete(dir, "game.exe", notice));
    EXPECT_GT(fault.calls(), 0);
  }
  std::string got;
  EXPECT_TRUE(read_file(tmp / "game.exe", &got));
  EXPECT_EQ("GAME PROGRAM", got);
  {
    os_fault fault(fault_write, 100);
    EXPECT_EQ(wipe_done, os_wipe_delete(dir, "game.exe", notice));
    EXPECT_GT(fault.calls(), 0);
  }
  os_close(notice);
  EXPECT_FALSE(read_file(tmp / "game.exe", &got));
}

namespace {

PSID owner_sid = nullptr;

DWORD WINAPI owned_by(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID* owner, PSID*, PACL*, PACL*,
                      PSECURITY_DESCRIPTOR* sd) {
  if (!owner_sid) return ERROR_ACCESS_DENIED;
  // A descriptor of its own, freed with LocalFree as the system's is.
  DWORD n = GetLengthSid(owner_sid);
  void* copy = LocalAlloc(LMEM_FIXED, n);
  CopySid(n, copy, owner_sid);
  *owner = copy;
  *sd = copy;
  return ERROR_SUCCESS;
}

}  // namespace

// A link as a report's name is followed only when the running user or the
// Administrators group made it.
TEST_F(win32_faults, only_the_user_s_or_the_administrators_links_are_followed_by_a_report) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  alignas(8) char user[256];
  DWORD n = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, sizeof user, &n));
  CloseHandle(token);
  alignas(8) char admins[SECURITY_MAX_SID_SIZE], world[SECURITY_MAX_SID_SIZE], system[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof admins;
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size));
  size = sizeof world;
  ASSERT_TRUE(CreateWellKnownSid(WinWorldSid, nullptr, world, &size));
  size = sizeof system;
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinUsersSid, nullptr, system, &size));
  struct {
    PSID owner;
    bool followed;
  } cases[] = {{reinterpret_cast<TOKEN_USER*>(user)->User.Sid, true},
               {admins, true},
               {world, false},
               {system, false},
               {nullptr, false}};
  call_swap<decltype(sys_call.get_security)> g(&sys_call.get_security, owned_by);
  for (const auto& c : cases) {
    owner_sid = c.owner;
    EXPECT_EQ(c.followed, link_owner_trusted(INVALID_HANDLE_VALUE));
  }
  owner_sid = nullptr;
}
