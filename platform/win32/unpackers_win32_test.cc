// The Windows unpackers: the DOS command prefix, the archive, the scratch
// directory and the pattern; only a failed start counts as a failure.
#include "platform/unpackers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(win32_unpackers, each_kind_gets_its_prefix_the_archive_the_directory_and_the_pattern) {
  using v = std::vector<std::string>;
  // The program path is the same for every kind, which shows that the prefix follows from kind
  // alone and that the path is passed on untouched.
  struct {
    int kind;
    int all_files;
    v expected;
  } cases[] = {
      {archive_zip, 0, v{"c:\\bin\\pkunzip.exe", "-o", "c:\\g\\x*.zip", "c:\\t\\ung1\\", "*.exe", "*.com"}},
      {archive_zip, 1, v{"c:\\bin\\pkunzip.exe", "-o", "c:\\g\\x*.zip", "c:\\t\\ung1\\", "*.*"}},
      {archive_arj, 0, v{"c:\\bin\\pkunzip.exe", "e", "-v", "-y", "-jyv", "c:\\g\\x*.zip", "c:\\t\\ung1\\", "*.exe", "*.com"}},
      {archive_rar, 1, v{"c:\\bin\\pkunzip.exe", "e", "-o+", "-y", "-c-", "c:\\g\\x*.zip", "c:\\t\\ung1\\", "*.*"}},
      {archive_lzh, 0, v{"c:\\bin\\pkunzip.exe", "e", "-w", "-m", "c:\\g\\x*.zip", "c:\\t\\ung1\\", "*.exe", "*.com"}},
  };
  for (const auto& c : cases) {
    // The fields are filled by position, so their order has to match unpack_request. The wildcard
    // in x*.zip must arrive unexpanded.
    unpack_request r = {c.kind, "c:\\bin\\pkunzip.exe", 0, "c:\\g\\x*.zip", "c:\\t\\ung1\\", c.all_files};
    myvector<mystring> args;
    ASSERT_EQ(unpacker_arguments(r, &args), 1);
    std::vector<std::string> got;
    for (const mystring& a : args) got.push_back(a.c_str());
    EXPECT_EQ(got, c.expected) << "kind " << c.kind;
  }
}

TEST(win32_unpackers, only_a_failed_start_or_a_stop_counts_as_failure) {
  for (int k = 0; k < archive_kind_count; ++k) {
    // A code of -1 is what os_run gives for a program that could not be started or was stopped at
    // its time limit.
    EXPECT_EQ(unpacker_succeeded(k, -1), 0);
    // Exit codes other than zero still count as success, because the unpacker's own verdict is not
    // looked at.
    for (int code : {0, 1, 2, 11, 255}) EXPECT_EQ(unpacker_succeeded(k, code), 1) << k << " " << code;
  }
}

TEST(win32_unpackers, programs_by_their_dos_names_given_the_archive_s_own_name) {
  const char* const programs[archive_kind_count] = {"pkunzip.exe", "arj.exe", "rar.exe", "lha.exe"};
  for (int k = 0; k < archive_kind_count; ++k) {
    EXPECT_STREQ(unpacker_of(k).program, programs[k]);
    EXPECT_EQ(unpacker_of(k).other_program, nullptr);
    EXPECT_EQ(unpacker_takes_literal_names(k, "c:\\bin\\x.exe", 0), 0);
  }
  EXPECT_EQ(unpacker_given_own_name(), 1);
}

}  // namespace
