// The in-process archive reader: entries in the archive's order with their
// content, what it tells of damaged, cut, encrypted and foreign archives,
// the time limit, and that it writes nothing and follows no link.
#include "platform/archive_reader.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/test_archives.h"
#include "platform/test_faults.h"
#include "platform/test_util.h"
#include "platform/unpackers.h"

namespace {

using test_archives::member;
using namespace test_util;

struct read_entry {
  std::string path;
  int is_file;
  int encrypted;
  std::string data;  // read only when it is a file and not encrypted
};

struct read_result {
  int open_status = -1;
  int end_status = -1;  // what ended the reading
  std::vector<read_entry> entries;
};

int kind_of(const std::string& ext) { return ext == "zip" ? archive_zip : ext == "rar" ? archive_rar : archive_lzh; }

read_result read_all(os_dir* dir, const std::string& name, int kind, int64_t ms = 0) {
  read_result r;
  os_archive* a = os_archive_open(dir, name.c_str(), kind, ms, &r.open_status);
  if (!a) return r;
  for (;;) {
    os_archive_entry e;
    int s = os_archive_next(a, &e);
    if (s != archive_read_ok) {
      r.end_status = s;
      break;
    }
    read_entry out{e.path, e.is_file, e.encrypted, ""};
    if (e.is_file && !e.encrypted) {
      int status = 0;
      long n;
      const void* part = nullptr;
      while ((n = os_archive_read(a, &part, &status)) > 0) out.data.append(static_cast<const char*>(part), static_cast<size_t>(n));
      if (n < 0) {
        r.entries.push_back(out);
        r.end_status = status;
        break;
      }
    }
    r.entries.push_back(out);
  }
  os_archive_close(a);
  return r;
}

struct archive_reader : testing::Test {
  scratch dir;
  os_dir* d = nullptr;
  void SetUp() override { ASSERT_EQ(os_dir_open(nullptr, dir.path.c_str(), &d), 0); }
  void TearDown() override { os_dir_close(d); }
  std::string put(const std::string& name, const std::string& bytes) {
    EXPECT_TRUE(write_file(dir / name, bytes));
    return name;
  }
};

TEST_F(archive_reader, kinds_read_here_and_elsewhere) {
  EXPECT_EQ(os_archive_reads_kind(archive_zip), 1);
  EXPECT_EQ(os_archive_reads_kind(archive_rar), 1);
  EXPECT_EQ(os_archive_reads_kind(archive_lzh), 1);
  EXPECT_EQ(os_archive_reads_kind(archive_arj), 0);  // no library reads it
  int status = -1;
  put("a.arj", "whatever");
  EXPECT_EQ(os_archive_open(d, "a.arj", archive_arj, 0, &status), nullptr);
}

// Every member in the archive's own order, names as stored (paths that
// would lead elsewhere included: nothing is written anywhere), content whole.
TEST_F(archive_reader, members_in_their_order_with_their_content) {
  std::vector<member> members = {{"zz.exe", std::string(70000, 'z')},
                                 {"DIR/Game.EXE", "game"},
                                 {"../../up.com", "up"},
                                 {"/abs/olute.exe", "abs"},
                                 {"a.dat", ""}};
  for (const char* kind : {"zip", "rar", "lzh"}) {
    SCOPED_TRACE(kind);
    std::string name = put(std::string("x.") + kind, test_archives::archive_bytes(kind, members));
    read_result r = read_all(d, name, kind_of(kind));
    ASSERT_EQ(r.open_status, archive_read_ok);
    EXPECT_EQ(r.end_status, archive_read_end);
    ASSERT_EQ(r.entries.size(), members.size());
    for (size_t i = 0; i < members.size(); ++i) {
      std::string want = members[i].name;
      // The DOS separator of .rar and .lzh names reads as "/".
      if (std::string(kind) != "zip") {
        for (char& c : want) c = c == '\\' ? '/' : c;
      }
      EXPECT_NE(r.entries[i].path.find(want.substr(want.rfind('/') + 1)), std::string::npos) << r.entries[i].path;
      EXPECT_EQ(r.entries[i].is_file, 1);
      EXPECT_EQ(r.entries[i].encrypted, 0);
      EXPECT_EQ(r.entries[i].data, members[i].data) << members[i].name;
    }
    std::vector<listed> left = list_of(d);
    ASSERT_EQ(left.size(), 1u) << "only the archive itself";
    os_delete(d, name.c_str());
  }
}

// Damage is told, never taken for the end: a byte changed in a member's
// content, the archive cut short, or a file of another kind.
TEST_F(archive_reader, damaged_cut_and_foreign_archives) {
  std::vector<member> members = {{"one.exe", std::string(3000, '1')}, {"two.exe", std::string(3000, '2')}};
  for (const char* kind : {"zip", "rar", "lzh"}) {
    SCOPED_TRACE(kind);
    std::string good = test_archives::archive_bytes(kind, members);
    // A byte of the second member's content; in .rar, whose reader (like
    // unrar-free) takes a stored member's content as it comes, of its name,
    // which its header's check sum covers.
    std::string changed = good;
    if (std::string(kind) == "rar") changed[changed.find("two.exe")] = 'T';
    else changed[changed.find(std::string(3000, '2')) + 1500] = 'X';
    std::string cut = good.substr(0, good.find(std::string(3000, '2')) + 1000);
    struct damage_case {
      const char* what;
      std::string bytes;
    };
    for (const damage_case& c : {damage_case{"changed", changed}, damage_case{"cut", cut},
                                 damage_case{"foreign", std::string("PK\x03\x04 no archive at all") + kind},
                                 damage_case{"empty", ""}}) {
      SCOPED_TRACE(c.what);
      read_result r = read_all(d, put(std::string("bad.") + kind, c.bytes), kind_of(kind));
      int status = r.open_status == archive_read_ok ? r.end_status : r.open_status;
      EXPECT_EQ(status, archive_read_damaged);
    }
  }
}

TEST_F(archive_reader, encrypted_members_are_told_before_their_content) {
  std::vector<member> members = {{"open.exe", "plain"}, {"shut.exe", "garbled", true}};
  for (const char* kind : {"zip", "rar"}) {  // .lzh knows no passwords
    SCOPED_TRACE(kind);
    read_result r = read_all(d, put(std::string("e.") + kind, test_archives::archive_bytes(kind, members)), kind_of(kind));
    ASSERT_EQ(r.open_status, archive_read_ok);
    ASSERT_EQ(r.entries.size(), 2u);
    EXPECT_EQ(r.entries[0].encrypted, 0);
    EXPECT_EQ(r.entries[0].data, "plain");
    EXPECT_EQ(r.entries[1].encrypted, 1);
  }
}

TEST_F(archive_reader, reading_stops_once_its_time_is_up) {
  std::string name = put("t.zip", test_archives::zip_bytes({{"a.exe", std::string(200000, 'a')}, {"b.exe", "b"}}));
  int status = -1;
  os_archive* a = os_archive_open(d, name.c_str(), archive_zip, 40, &status);
  ASSERT_NE(a, nullptr);
  os_archive_entry e;
  ASSERT_EQ(os_archive_next(a, &e), archive_read_ok);
  const void* part = nullptr;
  EXPECT_GT(os_archive_read(a, &part, &status), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(os_archive_read(a, &part, &status), -1);
  EXPECT_EQ(status, archive_read_too_long);
  os_archive_close(a);
}

TEST_F(archive_reader, a_link_or_a_directory_is_no_archive) {
  std::string real = put("real.zip", test_archives::zip_bytes({{"a.exe", "a"}}));
  ASSERT_EQ(symlink((dir / real).c_str(), (dir / "link.zip").c_str()), 0);
  ASSERT_TRUE(make_dir(dir / "sub.zip"));
  int status = -1;
  EXPECT_EQ(os_archive_open(d, "link.zip", archive_zip, 0, &status), nullptr);
  EXPECT_EQ(os_archive_open(d, "sub.zip", archive_zip, 0, &status), nullptr);
  EXPECT_EQ(os_archive_open(d, "missing.zip", archive_zip, 0, &status), nullptr);
  EXPECT_EQ(read_all(d, real, archive_zip).entries.size(), 1u);
}

// The archive's bytes come through the half's calls: a disk that fails is
// damage, not an end.
TEST_F(archive_reader, a_failing_disk_is_damage) {
  std::string name = put("f.rar", test_archives::rar_bytes({{"a.exe", std::string(100000, 'a')}}));
  os_fault fault(fault_read);
  read_result r = read_all(d, name, archive_rar);
  EXPECT_GT(fault.calls(), 0);
  int status = r.open_status == archive_read_ok ? r.end_status : r.open_status;
  EXPECT_EQ(status, archive_read_damaged);
}

}  // namespace
