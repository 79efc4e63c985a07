// The POSIX unpackers: the argument vector of each kind, the archive names
// that must not reach an unpacker as they are, what each exit code means,
// and unrar that is unrar-free under another name.
#include "platform/unpackers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

#include "platform/test_util.h"

using namespace test_util;

namespace {

std::vector<std::string> arguments(int kind, const char* archive, const char* target, int all_files,
                                   int literal = 0, int* result = nullptr) {
  unpack_request r = {kind, "/bin/unpack", literal, archive, target, all_files};
  myvector<mystring> args;
  int ok = unpacker_arguments(r, &args);
  if (result) *result = ok;
  std::vector<std::string> out;
  for (const mystring& a : args) out.push_back(a.c_str());
  return out;
}

TEST(posix_unpackers, each_kind_extracts_flat_into_the_target_with_its_pattern) {
  using v = std::vector<std::string>;
  struct {
    int kind;
    int all_files;
    v expected;
  } cases[] = {
      {archive_zip, 0, v{"/bin/unpack", "-j", "-o", "-qq", "-C", "-P", "", "/g/x.zip", "*.exe", "*.com", "-d", "/s/"}},
      {archive_zip, 1, v{"/bin/unpack", "-j", "-o", "-qq", "-C", "-P", "", "/g/x.zip", "*", "-d", "/s/"}},
      {archive_arj, 0,
       v{"/bin/unpack", "e", "-+", "-y", "-v", "-jyv", "-i", "/g/x.zip", "/s/", "*.[eE][xX][eE]", "*.[cC][oO][mM]"}},
      {archive_arj, 1, v{"/bin/unpack", "e", "-+", "-y", "-v", "-jyv", "-i", "/g/x.zip", "/s/", "*"}},
      // unrar-free and lha match no such patterns: everything is unpacked.
      {archive_rar, 0, v{"/bin/unpack", "e", "-o+", "-y", "--", "/g/x.zip", "/s/"}},
      {archive_rar, 1, v{"/bin/unpack", "e", "-o+", "-y", "--", "/g/x.zip", "/s/"}},
      {archive_lzh, 0, v{"/bin/unpack", "-xqifw=/s/", "/g/x.zip"}},
      {archive_lzh, 1, v{"/bin/unpack", "-xqifw=/s/", "/g/x.zip"}},
  };
  for (const auto& c : cases) {
    int ok = 0;
    EXPECT_EQ(arguments(c.kind, "/g/x.zip", "/s/", c.all_files, 0, &ok), c.expected)
        << "kind " << c.kind << " all " << c.all_files;
    EXPECT_EQ(ok, 1);
  }
}

TEST(posix_unpackers, relative_names_never_read_as_switches) {
  // A name of its own ("-x.zip" in the directory the unpacker starts in)
  // and a relative target both get "./".
  EXPECT_EQ(arguments(archive_zip, "-x.zip", "t/", 1),
            (std::vector<std::string>{"/bin/unpack", "-j", "-o", "-qq", "-C", "-P", "", "./-x.zip", "*", "-d", "./t/"}));
  EXPECT_EQ(arguments(archive_lzh, "-o.lzh", "t/", 0),
            (std::vector<std::string>{"/bin/unpack", "-xqifw=./t/", "./-o.lzh"}));
}

TEST(posix_unpackers, awkward_archive_names) {
  struct {
    int kind;
    int literal;
    const char* archive;
    const char* given;  // null: refused
  } cases[] = {
      // unzip and arj expand wildcards: each stands for itself in brackets.
      {archive_zip, 0, "/g/a*b?c[d].zip", "/g/a[*]b[?]c[[]d].zip"},
      {archive_arj, 0, "/g/a*b?.arj", "/g/a[*]b[?].arj"},
      // Only the name is bracketed, not the directories it lies in.
      {archive_zip, 0, "/g*/x.zip", "/g*/x.zip"},
      // arj takes a backslash for a separator.
      {archive_arj, 0, "/g/a\\b.arj", nullptr},
      {archive_zip, 0, "/g/a\\b.zip", "/g/a\\b.zip"},
      // unrar expands * and ? and cannot quote them; unrar-free takes them as they are.
      {archive_rar, 0, "/g/x*.rar", nullptr},
      {archive_rar, 0, "/g/x?.rar", nullptr},
      {archive_rar, 0, "/g/x[1].rar", "/g/x[1].rar"},
      {archive_rar, 1, "/g/x*?.rar", "/g/x*?.rar"},
      {archive_lzh, 0, "/g/x*?[.lzh", "/g/x*?[.lzh"},
  };
  for (const auto& c : cases) {
    int ok = -1;
    std::vector<std::string> args = arguments(c.kind, c.archive, "/s/", 0, c.literal, &ok);
    if (!c.given) {
      EXPECT_EQ(ok, 0) << c.archive;
      EXPECT_TRUE(args.empty()) << c.archive;
      continue;
    }
    EXPECT_EQ(ok, 1) << c.archive;
    bool handed_over = false;
    for (const std::string& a : args) handed_over |= a == c.given;
    EXPECT_TRUE(handed_over) << c.archive << " should be given as " << c.given;
  }
}

TEST(posix_unpackers, exit_codes) {
  // Each unpacker's warning codes count as unpacked; -1 (not started,
  // stopped, past a limit) and every other code do not.
  struct {
    int kind;
    int code;
    int unpacked;
  } cases[] = {
      {archive_zip, 0, 1},  {archive_zip, 1, 1},  {archive_zip, 11, 1}, {archive_zip, 2, 0},  {archive_zip, 9, 0},
      {archive_zip, -1, 0}, {archive_arj, 0, 1},  {archive_arj, 1, 1},  {archive_arj, 11, 0}, {archive_arj, -1, 0},
      {archive_rar, 0, 1},  {archive_rar, 1, 1},  {archive_rar, 3, 0},  {archive_rar, -1, 0}, {archive_lzh, 0, 1},
      {archive_lzh, 1, 0},  {archive_lzh, -1, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(unpacker_succeeded(c.kind, c.code), c.unpacked) << "kind " << c.kind << " code " << c.code;
}

TEST(posix_unpackers, unrar_that_leads_to_unrar_free_takes_names_as_they_are) {
  scratch s;
  std::string free_one = s.path + "/unrar-free";
  std::string plain = s.path + "/plain";
  ASSERT_TRUE(make_dir(plain));
  ASSERT_TRUE(write_file(free_one, "#!/bin/sh\nexit 0\n"));
  ASSERT_TRUE(write_file(plain + "/unrar", "#!/bin/sh\nexit 0\n"));
  make_executable(free_one);
  make_executable(plain + "/unrar");
  ASSERT_EQ(symlink(free_one.c_str(), (s.path + "/unrar").c_str()), 0);

  EXPECT_EQ(unpacker_takes_literal_names(archive_rar, (s.path + "/unrar").c_str(), 0), 1);
  EXPECT_EQ(unpacker_takes_literal_names(archive_rar, (plain + "/unrar").c_str(), 0), 0);
  EXPECT_EQ(unpacker_takes_literal_names(archive_rar, free_one.c_str(), 1), 1);
  // Kinds without another program never take wildcards literally, whatever
  // the program is called.
  EXPECT_EQ(unpacker_takes_literal_names(archive_zip, free_one.c_str(), 0), 0);
  EXPECT_EQ(unpacker_takes_literal_names(archive_rar, "", 0), 0);
}

TEST(posix_unpackers, rows_keep_the_kind_order) {
  const char* const extensions[archive_kind_count] = {".zip", ".arj", ".rar", ".lzh"};
  for (int k = 0; k < archive_kind_count; ++k) EXPECT_STREQ(unpacker_of(k).extension, extensions[k]);
  EXPECT_STREQ(unpacker_of(archive_rar).program, "unrar");
  EXPECT_STREQ(unpacker_of(archive_rar).other_program, "unrar-free");
  EXPECT_EQ(unpacker_given_own_name(), 1);
}

}  // namespace
