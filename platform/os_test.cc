// The OS layer as both halves must give it: files, directories, programs
// and scratch space. Platform-only behaviour is tested beside each half.
#include "platform/os.h"
#include "platform/console.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/test_util.h"

using namespace test_util;

namespace {

// Twenty different bytes, so a read from a wrong offset shows up in the content: offset 10, for
// instance, must give 'a'.
const std::string sample = "0123456789abcdefghij";

// Gives each file test a fresh directory holding one known file, and an open handle on that
// directory. A failed ASSERT in SetUp keeps the test body from running, so the bodies may use dir
// without checking it. The handle is closed in TearDown, before tmp is destroyed.
struct os_files : ::testing::Test {
  scratch tmp;
  os_dir* dir = nullptr;
  void SetUp() override {
    ASSERT_FALSE(tmp.path.empty());
    ASSERT_TRUE(write_file(tmp / "data.bin", sample));
    ASSERT_EQ(0, os_dir_open(nullptr, tmp.path.c_str(), &dir));
  }
  void TearDown() override { os_dir_close(dir); }
};

// Reads through two handles on the same file, one opened by full path and one by name below dir.
// Both go through the same table, so the two ways of opening must behave alike.
TEST_F(os_files, reads_at_any_offset_by_path_and_by_directory) {
  int status = -1;
  os_file* by_path = os_open_read(nullptr, (tmp / "data.bin").c_str(), &status);
  ASSERT_NE(nullptr, by_path);
  EXPECT_EQ(open_ok, status);
  status = -1;
  os_file* by_dir = os_open_read(dir, "data.bin", &status);
  ASSERT_NE(nullptr, by_dir);
  EXPECT_EQ(open_ok, status);

  // The file has 20 bytes. Offset 18 with 8 wanted gives the 2 that are left, and offsets 20 and
  // 1000 give a count of 0, which is end of file and not an error.
  struct {
    int64_t offset;
    size_t want;
    std::string got;
  } cases[] = {
      {0, 4, "0123"}, {10, 5, "abcde"}, {18, 8, "ij"}, {20, 4, ""}, {1000, 4, ""}, {0, 20, sample},
  };
  for (os_file* f : {by_path, by_dir}) {
    EXPECT_EQ(static_cast<int64_t>(sample.size()), os_file_length(f));
    for (const auto& c : cases) {
      char buf[32] = {};
      long n = os_pread(f, c.offset, buf, c.want);
      EXPECT_EQ(static_cast<long>(c.got.size()), n) << "offset " << c.offset;
      // A failed read returns a negative count, which would turn into a huge length when cast to
      // size_t, so it is taken as zero here.
      EXPECT_EQ(c.got, std::string(buf, n > 0 ? static_cast<size_t>(n) : 0)) << "offset " << c.offset;
    }
    char b;
    // A negative offset is an error, told apart from the zero count of a read past the end.
    EXPECT_EQ(-1, os_pread(f, -1, &b, 1));
  }
  os_close(by_path);
  os_close(by_dir);
}

// A missing file and a missing directory on the way to it both count as open_missing; something
// that exists but cannot be read as a file counts as open_failed.
TEST_F(os_files, open_status_tells_missing_from_other_failures) {
  ASSERT_TRUE(make_dir(tmp / "sub"));
  struct {
    const char* name;
    int status;
  } cases[] = {
      {"nothing.exe", open_missing},
      {"nodir/file.exe", open_missing},
      {"sub", open_failed},  // a directory is not a file to read
  };
  for (const auto& c : cases) {
    std::string name = c.name;
    // The table is written with '/', and the platform's own separator is put in before use.
    std::replace(name.begin(), name.end(), '/', os_sep);
    // Reset before each open, so that a status left by an earlier call cannot satisfy the check.
    int status = -1;
    EXPECT_EQ(nullptr, os_open_read(nullptr, (tmp / name).c_str(), &status)) << c.name;
    EXPECT_EQ(c.status, status) << c.name;
    // Names with a directory part are tried by full path only; the handle gets plain names, here
    // "nothing.exe" and "sub".
    if (name.find(os_sep) == std::string::npos) {
      status = -1;
      EXPECT_EQ(nullptr, os_open_read(dir, name.c_str(), &status)) << c.name;
      EXPECT_EQ(c.status, status) << c.name;
    }
  }
}

// A notice program of any size is written whole over the file wiped: a
// reader that had the file open sees all of it.
TEST_F(os_files, a_large_wipe_arrives_whole) {
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + (i >> 12));
  ASSERT_TRUE(write_file(tmp / "notice.dat", big));
  os_file* reader = os_open_read(dir, "data.bin", nullptr);
  ASSERT_NE(nullptr, reader);
  os_file* notice = os_open_read(dir, "notice.dat", nullptr);
  EXPECT_EQ(wipe_done, os_wipe_delete(dir, "data.bin", notice));
  os_close(notice);
  std::string back(big.size() + 1, '\0');
  EXPECT_EQ(static_cast<long>(big.size()), os_pread(reader, 0, &back[0], back.size()));
  back.resize(big.size());
  os_close(reader);
  EXPECT_TRUE(back == big);
  int status = -1;
  EXPECT_EQ(nullptr, os_open_read(dir, "data.bin", &status));
  EXPECT_EQ(open_missing, status);
}

TEST_F(os_files, listing_gives_files_and_directories_once_without_dots) {
  ASSERT_TRUE(write_file(tmp / "b.exe", "b"));
  ASSERT_TRUE(make_dir(tmp / "games"));
  // Lies one level down and must not show up in the listing of dir, which is expected to hold
  // three entries.
  ASSERT_TRUE(write_file(tmp / "games" + sep() + "inner.com", "i"));
  std::vector<listed> got = list_of(dir);
  // Sorted by name because a directory gives its entries in no particular order; the indexes below
  // rely on it.
  std::sort(got.begin(), got.end(), [](const listed& a, const listed& b) { return a.name < b.name; });
  ASSERT_EQ(3u, got.size());
  EXPECT_EQ("b.exe", got[0].name);
  EXPECT_EQ(kind_file, got[0].kind);
  EXPECT_EQ("data.bin", got[1].name);
  EXPECT_EQ(kind_file, got[1].kind);
  EXPECT_EQ("games", got[2].name);
  EXPECT_EQ(kind_dir, got[2].kind);

  // Listing the same handle again gives the same entries.
  EXPECT_EQ(3u, list_of(dir).size());

  os_dir* games = nullptr;
  // Opened by name relative to dir; the listing and the read that follow work through the child
  // handle alone.
  ASSERT_EQ(0, os_dir_open(dir, "games", &games));
  std::vector<listed> inner = list_of(games);
  ASSERT_EQ(1u, inner.size());
  EXPECT_EQ("inner.com", inner[0].name);
  int status = -1;
  os_file* f = os_open_read(games, "inner.com", &status);
  EXPECT_NE(nullptr, f);
  os_close(f);
  os_dir_close(games);
}

TEST_F(os_files, an_empty_directory_lists_nothing) {
  ASSERT_TRUE(make_dir(tmp / "empty"));
  os_dir* d = nullptr;
  ASSERT_EQ(0, os_dir_open(dir, "empty", &d));
  int calls = 0;
  // A lambda without captures converts to a plain function pointer, so the counter travels through
  // the context pointer.
  EXPECT_EQ(0, os_dir_list(d, [](void* c, const char*, int) { ++*static_cast<int*>(c); }, &calls));
  EXPECT_EQ(0, calls);
  os_dir_close(d);
}

TEST_F(os_files, only_directories_open_as_directories) {
  os_dir* d = nullptr;
  EXPECT_NE(0, os_dir_open(dir, "data.bin", &d));
  // A failed open must leave the output pointer null, so that a caller cannot take it for a
  // handle.
  EXPECT_EQ(nullptr, d);
  EXPECT_NE(0, os_dir_open(dir, "absent", &d));
  // The same two refusals again by full path, as that is a separate way into the function.
  EXPECT_NE(0, os_dir_open(nullptr, (tmp / "absent").c_str(), &d));
  EXPECT_NE(0, os_dir_open(nullptr, (tmp / "data.bin").c_str(), &d));
  EXPECT_EQ(1, os_is_dir(tmp.path.c_str()));
  EXPECT_EQ(0, os_is_dir((tmp / "data.bin").c_str()));
  EXPECT_EQ(0, os_is_dir((tmp / "absent").c_str()));
}

TEST_F(os_files, stat_gives_size_time_and_attribute_byte) {
  ASSERT_TRUE(make_dir(tmp / "sub"));
  os_stat_info st = {};
  ASSERT_EQ(0, os_stat(dir, "data.bin", &st));
  EXPECT_EQ(static_cast<int64_t>(sample.size()), st.size);
  // Both values are seconds. Two minutes of slack allow for a file system whose clock or time
  // resolution differs a little from the system's.
  EXPECT_LE(std::abs(st.mtime - os_now()), 120);
  // The mask 0x30 keeps two bits: a plain file must have 0x20 set and 0x10 clear. The directory
  // further down must have 0x10 set, and its other bits are not checked.
  EXPECT_EQ(0x20, st.attrib & 0x30);
  EXPECT_EQ(0, st.attrib & 0x01);
  ASSERT_EQ(0, os_stat(nullptr, (tmp / "data.bin").c_str(), &st));
  EXPECT_EQ(static_cast<int64_t>(sample.size()), st.size);
  ASSERT_EQ(0, os_stat(dir, "sub", &st));
  EXPECT_EQ(0x10, st.attrib & 0x10);
  EXPECT_NE(0, os_stat(dir, "absent", &st));
}

TEST_F(os_files, delete_removes_files_only) {
  ASSERT_TRUE(make_dir(tmp / "sub"));
  // Asked before the delete, while the file exists; the same question after it must give 0.
  EXPECT_EQ(1, os_can_write(dir, "data.bin"));
  EXPECT_EQ(0, os_delete(dir, "data.bin"));
  int status = -1;
  EXPECT_EQ(nullptr, os_open_read(dir, "data.bin", &status));
  EXPECT_EQ(open_missing, status);
  EXPECT_EQ(0, os_can_write(dir, "data.bin"));  // a missing file fails the access test
  // A second delete of the same name is reported as a failure and not passed over as already done.
  EXPECT_NE(0, os_delete(dir, "data.bin"));
  EXPECT_NE(0, os_delete(dir, "sub"));
  // Makes sure that the refused delete left the directory in place.
  EXPECT_EQ(1, os_is_dir((tmp / "sub").c_str()));

  ASSERT_TRUE(write_file(tmp / "by_path.exe", "x"));
  EXPECT_EQ(0, os_delete(nullptr, (tmp / "by_path.exe").c_str()));
  EXPECT_EQ(0, os_is_dir((tmp / "by_path.exe").c_str()));
  EXPECT_EQ(nullptr, os_open_read(nullptr, (tmp / "by_path.exe").c_str(), &status));

  ASSERT_TRUE(write_file(tmp / "sub" + sep() + "f", "x"));
  EXPECT_NE(0, os_remove_dir((tmp / "sub").c_str()));  // not empty
  // The order matters: the directory can be removed only after the file in it is gone.
  EXPECT_EQ(0, os_delete(nullptr, (tmp / "sub" + sep() + "f").c_str()));
  EXPECT_EQ(0, os_remove_dir((tmp / "sub").c_str()));
  EXPECT_EQ(0, os_is_dir((tmp / "sub").c_str()));
}

// ---- programs -------------------------------------------------------------

struct os_programs : ::testing::Test {
  scratch tmp;
  std::string helper = helper_path();
  // Takes args by value, so the strings behind the pointers in argv live until os_run has
  // returned. The list starts with the program itself and must end with a null pointer, which
  // marks its length.
  int run(std::vector<std::string> args, const os_run_limits* limits = nullptr) {
    std::vector<const char*> argv = {helper.c_str()};
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    return os_run(argv.data(), limits, nullptr, nullptr);
  }
};

TEST_F(os_programs, exit_code_comes_back) {
  // 200 is there because it does not fit a signed byte: read as one, it would come back as -56.
  for (int code : {0, 1, 3, 42, 200}) EXPECT_EQ(code, run({"exit", std::to_string(code)}));
}

TEST_F(os_programs, a_program_that_cannot_start_gives_minus_one) {
  std::string missing = tmp / "no_such_program";
  const char* argv[] = {missing.c_str(), nullptr};
  // -1 lies outside the exit codes tried above, so a failed start cannot be mistaken for a program
  // that ran.
  EXPECT_EQ(-1, os_run(argv, nullptr, nullptr, nullptr));
}

TEST_F(os_programs, every_argument_arrives_as_one_unchanged) {
  // Arguments that a shell, a wildcard expansion or a command line built by joining strings would
  // change. Windows passes a program one single command line, so quotes, trailing backslashes and
  // the empty argument survive there only if they are quoted correctly.
  const std::vector<std::string> args = {
      "plain",
      "two words",
      "",
      "say \"hi\"",
      "\"",
      "semi;colon",
      "$(touch pwned)",
      "`id`",
      "-leading-dash",
      "--",
      "back\\slash",
      "trailing\\",
      "trailing\\\\",
      "slash\\\"quote",
      "tab\there",
      "*.exe",
      "%PATH%",
      "a&b|c>d<e^f",
      "new\nline",
      "  spaces  ",
  };
  std::string out = tmp / "args.bin";
  // The helper takes the output file as its first argument after "args" and writes the remaining
  // ones there, each ended by a zero byte.
  std::vector<std::string> all = {"args", out};
  all.insert(all.end(), args.begin(), args.end());
  ASSERT_EQ(0, run(all));
  std::string got;
  ASSERT_TRUE(read_file(out, &got));
  std::vector<std::string> back;
  size_t start = 0;
  // Cuts the output at each zero byte. "plain" ends at 5 and "two words" at 15; the next zero at
  // 16 finds start also at 16, which gives the empty third argument. An argument without its
  // closing zero would be missing from back and fail the comparison.
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] == 0) {
      back.push_back(got.substr(start, i - start));
      start = i + 1;
    }
  }
  EXPECT_EQ(args, back);
  EXPECT_EQ(0, os_is_dir((tmp / "pwned").c_str()));
  int status = -1;
  EXPECT_EQ(nullptr, os_open_read(nullptr, (tmp / "pwned").c_str(), &status));
}

TEST_F(os_programs, standard_handles_are_the_null_device) {
  std::string out = tmp / "stdio.txt";
  ASSERT_EQ(0, run({"stdio", out}));
  std::string got;
  ASSERT_TRUE(read_file(out, &got));
  EXPECT_EQ("1111", got);
}

TEST_F(os_programs, the_time_limit_stops_a_program) {
  // One second of time and no byte limit.
  os_run_limits limits = {1, 0, nullptr, nullptr, nullptr, nullptr};
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(-1, run({"sleep", "30000"}, &limits));
  auto waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0).count();
  // The helper would sleep for 30 seconds and the limit is 1, so the bound of 20 tells the two
  // apart and still leaves room for a slow machine.
  EXPECT_LT(waited, 20) << "the program ran to its end";
  // Within the limit the program ends normally.
  EXPECT_EQ(0, run({"sleep", "10"}, &limits));
}

TEST_F(os_programs, the_byte_limit_stops_a_program_that_fills_its_directory) {
  ASSERT_TRUE(make_dir(tmp / "out"));
  // A limit of 1 MiB, while the helper would write up to 64 MiB. The time limit of 60 seconds is
  // only a backstop.
  os_run_limits limits = {60, 1 << 20, nullptr, nullptr, nullptr, nullptr};
  std::string out = tmp / "out";
  // The limits keep just a pointer, so the string out has to live until the run is over.
  limits.watch_dir = out.c_str();
  const int64_t most = 64 << 20;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(-1, run({"fill", out, std::to_string(most)}, &limits));
  auto waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0).count();
  // Staying under 30 seconds also shows that the -1 came from the byte limit and not from the 60
  // second one.
  EXPECT_LT(waited, 30) << "the program ran to its end";
  os_stat_info st = {};
  ASSERT_EQ(0, os_stat(nullptr, (out + sep() + "fill.bin").c_str(), &st));
  // The limit is noticed only once it has been passed, and the directory is looked at between
  // waits, so the file ends somewhat above 1 MiB. Staying below the full size proves that the
  // writing was cut short.
  EXPECT_GT(st.size, 1 << 20);
  EXPECT_LT(st.size, most);
}

TEST_F(os_programs, a_program_that_ends_past_the_byte_limit_has_gone_past_it) {
  ASSERT_TRUE(make_dir(tmp / "out"));
  os_run_limits limits = {60, 1 << 20, nullptr, nullptr, nullptr, nullptr};
  std::string out = tmp / "out";
  limits.watch_dir = out.c_str();
  EXPECT_EQ(-1, run({"burst", out, std::to_string(3 << 20)}, &limits));
  ASSERT_TRUE(make_dir(tmp / "small"));
  std::string small = tmp / "small";
  limits.watch_dir = small.c_str();
  EXPECT_EQ(0, run({"burst", small, std::to_string(1 << 19)}, &limits)) << "within the limit it ends as it did";
}

TEST_F(os_programs, a_program_starts_in_the_directory_it_is_given) {
  ASSERT_TRUE(make_dir(tmp / "start"));
  os_dir* start = nullptr;
  ASSERT_EQ(0, os_dir_open(nullptr, (tmp / "start").c_str(), &start));
  // The fifth member carries the open handle of the starting directory; the test keeps ownership
  // and closes it after the run.
  os_run_limits limits = {60, 0, nullptr, nullptr, start, nullptr};
  // The output name is relative, so where the file turns up tells which directory the program
  // started in.
  EXPECT_EQ(0, run({"args", "relative.txt", "here"}, &limits));
  os_dir_close(start);
  std::string got;
  EXPECT_TRUE(read_file(tmp / "start" + sep() + "relative.txt", &got));
  // Five bytes: the four letters and the zero that the helper writes after each argument.
  EXPECT_EQ(std::string("here", 5), got);
  EXPECT_FALSE(read_file(tmp / "relative.txt", &got)) << "the current directory stays as it was";
}

// The file handed to a program by its name in the directory it starts in
// is the file checked there; the run leaves nothing in the watched
// directory, and the file itself where it was.
TEST_F(os_programs, a_file_handed_to_a_program_is_the_very_file_of_its_directory) {
  ASSERT_TRUE(make_dir(tmp / "start"));
  ASSERT_TRUE(make_dir(tmp / "watch"));
  ASSERT_TRUE(write_file(tmp / "start" + sep() + "x.zip", "ARCHIVE"));
  os_dir* start = nullptr;
  os_dir* watch = nullptr;
  ASSERT_EQ(0, os_dir_open(nullptr, (tmp / "start").c_str(), &start));
  ASSERT_EQ(0, os_dir_open(nullptr, (tmp / "watch").c_str(), &watch));
  std::string out = tmp / "read.bin";
  os_run_limits limits = {60, 0, nullptr, watch, start, nullptr};
  limits.start_file = "x.zip";
  EXPECT_EQ(0, run({"copy", "x.zip", out}, &limits));
  std::string got;
  EXPECT_TRUE(read_file(out, &got));
  EXPECT_EQ("ARCHIVE", got);
  EXPECT_TRUE(list_of(watch).empty());
  EXPECT_TRUE(read_file(tmp / "start" + sep() + "x.zip", &got));
  EXPECT_EQ("ARCHIVE", got);
  os_dir_close(watch);
  os_dir_close(start);
}

TEST_F(os_programs, poll_is_called_while_waiting) {
  int polls = 0;
  std::vector<const char*> argv = {helper.c_str(), "sleep", "300", nullptr};
  // No limits are given, and poll must be called all the same. The waits of run_wait grow from 1
  // ms to at most 50 ms, so several of them end within the 300 ms that the helper sleeps.
  EXPECT_EQ(0, os_run(argv.data(), nullptr, [](void* c) { ++*static_cast<int*>(c); }, &polls));
  EXPECT_GT(polls, 0);
}

TEST_F(os_programs, program_dir_holds_the_running_program) {
  mystring dir = os_program_dir(nullptr);
  ASSERT_FALSE(dir.empty());
  // The closing separator lets callers append a file name directly.
  EXPECT_EQ(os_sep, dir.back());
  EXPECT_EQ(1, os_is_dir(dir.c_str()));
  int status = -1;
  os_file* f = os_open_read(nullptr, helper.c_str(), &status);
  EXPECT_NE(nullptr, f) << helper;
  os_close(f);
}

TEST_F(os_programs, find_program_searches_path_in_order) {
  // Windows needs the extension for the copy to run as a program.
  std::string name = std::string("unpacker") + (os_sep == '\\' ? ".exe" : "");
  ASSERT_TRUE(make_dir(tmp / "a"));
  ASSERT_TRUE(make_dir(tmp / "b"));
  ASSERT_TRUE(make_dir(tmp / "c"));
  std::string in_b = tmp / "b" + sep() + name;
  std::string in_c = tmp / "c" + sep() + name;
  std::string helper_bytes;
  ASSERT_TRUE(read_file(helper, &helper_bytes));
  // Real copies of the helper, because the last step runs the one that was found.
  ASSERT_TRUE(write_file(in_b, helper_bytes));
  ASSERT_TRUE(write_file(in_c, helper_bytes));
  // A freshly written file has no execute permission on POSIX, and a search for programs may pass
  // over such a file.
  make_executable(in_b);
  make_executable(in_c);
  char list_sep = os_sep == '\\' ? ';' : ':';
  // Directory a is empty while b and c both hold the name. Finding the copy in b shows that a miss
  // moves on to the next entry and that the first hit wins.
  std::string path = tmp / "a" + list_sep + (tmp / "b") + list_sep + (tmp / "c");
  env_guard guard("PATH", path.c_str());
  EXPECT_EQ(in_b, std::string(os_find_program(name.c_str()).c_str()));
  EXPECT_EQ("", std::string(os_find_program("no_such_unpacker.exe").c_str()));
  // An empty name must find nothing, although joined to an entry of the path it would name an
  // existing directory.
  EXPECT_EQ("", std::string(os_find_program("").c_str()));
  // What is found can be run.
  std::string found = os_find_program(name.c_str()).c_str();
  const char* argv[] = {found.c_str(), "exit", "7", nullptr};
  // The exit code 7 comes from the helper's code, so the file found is the copy and it really ran.
  EXPECT_EQ(7, os_run(argv, nullptr, nullptr, nullptr));
}

// ---- scratch space and environment ----------------------------------------

struct os_temp : ::testing::Test {
  scratch tmp;
  std::vector<std::string> made;
  void TearDown() override {
    for (const std::string& m : made) os_remove_dir(m.c_str());
  }
  std::string make(const char* const* bases, const char* prefix) {
    std::string p = os_make_temp_dir(bases, prefix).c_str();
    if (!p.empty()) made.push_back(p);
    return p;
  }
};

std::string parent_of(const std::string& p) { return p.substr(0, p.rfind(os_sep)); }
// Without a separator rfind gives npos, and adding 1 wraps it to 0, so the whole string is the
// name.
std::string name_of(const std::string& p) { return p.substr(p.rfind(os_sep) + 1); }

// The first named directory that is usable wins; an unusable or empty one
// is passed over, and where none is left the system's own place is taken.
// The environment plays no part here: the run hands what it read.
TEST_F(os_temp, the_first_usable_named_directory_comes_first) {
  ASSERT_TRUE(make_dir(tmp / "t1"));
  ASSERT_TRUE(make_dir(tmp / "t2"));
  std::string t1 = tmp / "t1", t2 = tmp / "t2", gone = tmp / "gone", file = tmp / "file";
  ASSERT_TRUE(write_file(file, "x"));
  struct {
    const char* first;  // null: the list names none
    const char* second;
    const char* where;  // "t1", "t2" or "system"
  } cases[] = {
      {t1.c_str(), t2.c_str(), "t1"},  {gone.c_str(), t2.c_str(), "t2"}, {"", t2.c_str(), "t2"},
      {file.c_str(), t2.c_str(), "t2"}, {gone.c_str(), "", "system"},    {"", "", "system"},
      {nullptr, nullptr, "system"},
  };
  for (const auto& c : cases) {
    const char* list[] = {c.first, c.second, nullptr};
    // What the environment says now must not count (Windows' own place is
    // found through TMP, so it is left alone where that place is wanted).
    bool system = std::string(c.where) == "system";
    env_guard g1("TMP", system ? os_getenv("TMP") : t1.c_str());
    env_guard g2("temp", system ? os_getenv("temp") : t1.c_str());
    std::string p = make(c.first ? list : nullptr, "ung");
    ASSERT_FALSE(p.empty()) << c.where;
    EXPECT_EQ(1, os_is_dir(p.c_str()));
    EXPECT_EQ(0u, name_of(p).find("ung")) << p;
    EXPECT_NE(os_sep, p.back());
    std::string where = std::string(c.where);
    if (where == "t1") {
      EXPECT_EQ(t1, parent_of(p));
    } else if (where == "t2") {
      EXPECT_EQ(t2, parent_of(p));
    } else {
      EXPECT_NE(t1, parent_of(p));
      EXPECT_NE(t2, parent_of(p));
    }
  }
}

TEST_F(os_temp, each_call_makes_a_new_directory) {
  const char* bases[] = {tmp.path.c_str(), nullptr};
  std::string a = make(bases, "ung"), b = make(bases, "ung");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a, b);
  // The directory is usable at once.
  EXPECT_TRUE(write_file(a + sep() + "x.exe", "x"));
  EXPECT_EQ(0, os_delete(nullptr, (a + sep() + "x.exe").c_str()));
}

TEST_F(os_temp, a_held_directory_is_emptied_and_removed_through_its_handles) {
  const char* bases[] = {tmp.path.c_str(), nullptr};
  os_dir* held = nullptr;
  os_dir* parent = nullptr;
  mystring name;
  std::string p = os_make_temp_dir_held(bases, "ung", &held, &parent, &name).c_str();
  ASSERT_FALSE(p.empty());
  ASSERT_NE(nullptr, held);
  ASSERT_NE(nullptr, parent);
  EXPECT_EQ(name_of(p), std::string(name.c_str()));
  EXPECT_EQ(tmp.path, parent_of(p));
  // What an unpacker may leave: files and nested directories.
  ASSERT_TRUE(write_file(p + sep() + "a.exe", "a"));
  ASSERT_TRUE(write_file(p + sep() + "ro.com", "r"));
  ASSERT_TRUE(make_dir(p + sep() + "sub"));
  ASSERT_TRUE(make_dir(p + sep() + "sub" + sep() + "deeper"));
  ASSERT_TRUE(write_file(p + sep() + "sub" + sep() + "deeper" + sep() + "z.dat", "z"));
  // The files above would be in its way: the directory is not empty yet.
  EXPECT_NE(0, os_remove_dir_below(parent, name.c_str(), held));
  os_dir* again = nullptr;
  ASSERT_EQ(0, os_dir_open(nullptr, p.c_str(), &again));
  EXPECT_EQ(1, os_same_dir(held, again));
  EXPECT_EQ(0, os_same_dir(held, parent));
  os_dir_close(again);
  // Another one beside it, made through the parent's handle.
  os_dir* next = nullptr;
  mystring next_name;
  std::string q = os_make_temp_dir_below(parent, tmp.path.c_str(), "ung", &next, &next_name).c_str();
  ASSERT_FALSE(q.empty());
  EXPECT_EQ(tmp.path, parent_of(q));
  EXPECT_EQ(0u, name_of(q).find("ung")) << q;
  EXPECT_NE(p, q);
  EXPECT_EQ(1, os_is_dir(q.c_str()));
  EXPECT_EQ(0, os_same_dir(held, next));
  EXPECT_EQ(0, os_remove_dir_below(parent, next_name.c_str(), next));
  os_dir_close(next);
  EXPECT_EQ(0, os_empty_dir(held));
  EXPECT_EQ(0, os_remove_dir_below(parent, name.c_str(), held));
  EXPECT_EQ(0, os_is_dir(p.c_str()));
  EXPECT_EQ(1, os_is_dir(tmp.path.c_str()));
  os_dir_close(held);
  os_dir_close(parent);
}

TEST(os_env, getenv_tells_unset_from_set) {
  {
    // The inner scope ends the guard, and the check after it expects the variable to be unset
    // again.
    env_guard g("PURGA_TEST_VAR", "some value");
    const char* v = os_getenv("PURGA_TEST_VAR");
    ASSERT_NE(nullptr, v);
    EXPECT_STREQ("some value", v);
  }
  EXPECT_EQ(nullptr, os_getenv("PURGA_TEST_VAR"));
  // Setting an empty value is not the same as unsetting: the variable must still be found
  // afterwards, with an empty string. A null value is what removes it.
  EXPECT_EQ(0, os_setenv("PURGA_TEST_VAR", ""));
  const char* empty = os_getenv("PURGA_TEST_VAR");
  EXPECT_NE(nullptr, empty);
  // If the variable is unset after all, the placeholder text makes the failure message say so.
  EXPECT_STREQ("", empty ? empty : "(unset)");
  EXPECT_EQ(0, os_setenv("PURGA_TEST_VAR", nullptr));
  EXPECT_EQ(nullptr, os_getenv("PURGA_TEST_VAR"));
  EXPECT_EQ(0, os_setenv("PURGA_TEST_VAR", nullptr));  // already gone
  // The environment stores entries as name=value, so a name with '=' in it could not be told from
  // its value; an empty name is refused as well.
  EXPECT_NE(0, os_setenv("BAD=NAME", "x"));
  EXPECT_NE(0, os_setenv("", "x"));
}

TEST(os_env, current_root_ends_with_the_separator_and_is_a_directory) {
  mystring root = os_current_root();
  ASSERT_FALSE(root.empty());
  // back() needs a string that is not empty, which the ASSERT above makes sure of.
  EXPECT_EQ(os_sep, root.back());
  EXPECT_EQ(1, os_is_dir(root.c_str()));
}

TEST(os_env, date_order_is_one_of_three) {
  int order = -1;
  // A start value no real separator would have, so the last check shows that the call did write to
  // sep.
  mystring sep = "unset";
  os_date_order(&order, &sep);
  EXPECT_GE(order, 0);
  EXPECT_LE(order, 2);
  EXPECT_NE(std::string("unset"), sep.c_str());
}

// Two draws of the random source differ (a run id is 16 of its bytes), and
// the machine's identity, when the system keeps one, is of an id's form.
TEST(os_env, random_bytes_differ_and_the_machine_id_is_an_id) {
  unsigned char a[16] = {0}, b[16] = {0};
  ASSERT_EQ(0, os_random_bytes(a, sizeof a));
  ASSERT_EQ(0, os_random_bytes(b, sizeof b));
  EXPECT_NE(0, memcmp(a, b, sizeof a));
  EXPECT_EQ(0, os_random_bytes(a, 0));
  std::string id = os_machine_id().c_str();
  EXPECT_LE(id.size(), 64u);
  EXPECT_EQ(std::string::npos, id.find_first_not_of("0123456789abcdefABCDEF-")) << id;
}

TEST(os_env, localtime_round_trips_through_mktime) {
  int64_t t = 1700000000;
  struct tm tm = {};
  os_localtime(t, &tm);
  // mktime reads the fields as local time, so getting t back shows that os_localtime converted to
  // the same zone, whichever one the machine is set to.
  EXPECT_EQ(t, static_cast<int64_t>(mktime(&tm)));
  // os_now has to count seconds from the same start as time(). The two clocks are read one after
  // the other, so a second may tick over in between.
  EXPECT_LE(std::abs(os_now() - static_cast<int64_t>(time(nullptr))), 2);
}

}  // namespace

// The one key queue: pushed-back keys before the rest of a decoded key, and
// a full queue keeps the key pushed back rather than the last one.
TEST(console_key_queue, pushed_keys_come_first_and_a_full_queue_keeps_them) {
  console_drop_keys();
  console_queue_key(0);
  console_queue_key(72);
  console_push_key('y');
  console_push_key('n');
  std::vector<int> got;
  while (console_keys_queued()) got.push_back(console_next_queued());
  EXPECT_EQ(got, (std::vector<int>{'n', 'y', 0, 72}));

  for (int i = 0; i < console_queue_size + 3; ++i) console_queue_key(i);
  EXPECT_EQ(console_queue_size, console_keys_queued());
  console_push_key('p');
  EXPECT_EQ(console_queue_size, console_keys_queued());
  EXPECT_EQ('p', console_next_queued());
  int last = -1;
  while (console_keys_queued()) last = console_next_queued();
  EXPECT_EQ(console_queue_size - 2, last);
  console_drop_keys();
}
