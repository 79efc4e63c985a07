// What only the Win32 half has to get right: the command line handed to a
// started program, lower-cased names, attributes, long paths, the Windows
// program search.
#include "platform/os.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/test_util.h"
#include "platform/win32/os_win32_internal.h"

using namespace test_util;

namespace {

// Splits the line with CommandLineToArgvW, the system's own parser, so that the quoting is checked
// against something independent of the code that did it. A failed parse leaves argv null and gives
// an empty list. The system returns the pointers and their text in one block, so the single
// LocalFree releases them all.
std::vector<std::string> parsed_back(const mywstring& line) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(line.c_str(), &argc);
  std::vector<std::string> out;
  for (int i = 0; argv && i < argc; ++i) out.push_back(os_narrow(argv[i], wcslen(argv[i])).c_str());
  LocalFree(argv);
  return out;
}

TEST(win32_command_line, every_argument_is_parsed_back_unchanged) {
  // The system parses the first argument by rules of its own, in which a backslash does not escape
  // a quote. It therefore has only a space to cope with here, and the quotes and trailing
  // backslashes come after it.
  const std::vector<std::string> args = {
      "c:\\program files\\unpack\\pkunzip.exe",
      "-o",
      "c:\\games\\x.zip",
      "two words",
      "",
      "\"",
      "\"\"",
      "say \"hi\"",
      "trailing\\",
      "trailing space\\",
      "a\\\\\"b",
      "\\\\server\\share\\",
      "tab\tand space",
      "%PATH%",
      "a&b|c>d<e^f",
      "caf\xc3\xa9 \xe2\x82\xac",
  };
  // These pointers borrow the text of args, which has to outlive the call. The null at the end
  // takes the place of a count.
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  EXPECT_EQ(args, parsed_back(os_command_line(argv.data())));
}

TEST(win32_command_line, plain_arguments_are_not_quoted) {
  struct {
    const char* arg;
    const wchar_t* quoted;
  } cases[] = {
      {"plain", L"plain"},           {"back\\slash", L"back\\slash"},   {"", L"\"\""},
      {"a b", L"\"a b\""},           {"a\"b", L"\"a\\\"b\""},           {"end\\", L"end\\"},
      {"sp end\\", L"\"sp end\\\\\""}, {"x\\\"y", L"\"x\\\\\\\"y\""},
  };
  for (const auto& c : cases) {
    mywstring out;
    os_quote_argument(os_widen(c.arg), &out);
    EXPECT_TRUE(out == c.quoted) << c.arg;
  }
}

// Gives each test a fresh scratch directory, opened through the layer under test. The two
// attribute helpers go straight to the system instead, so what the layer reports or changes can be
// compared with the real state of the file.
struct win32_files : ::testing::Test {
  scratch tmp;
  os_dir* dir = nullptr;
  void SetUp() override {
    ASSERT_FALSE(tmp.path.empty());
    ASSERT_EQ(0, os_dir_open(nullptr, tmp.path.c_str(), &dir));
  }
  void TearDown() override { os_dir_close(dir); }
  // Gives INVALID_FILE_ATTRIBUTES when the file does not exist, which a test below uses to see
  // that a delete took effect.
  DWORD attributes(const std::string& name) { return GetFileAttributesW(os_widen((tmp / name).c_str()).c_str()); }
  bool set_attributes(const std::string& name, DWORD a) {
    return SetFileAttributesW(os_widen((tmp / name).c_str()).c_str(), a) != 0;
  }
};

TEST_F(win32_files, names_are_listed_as_the_system_spells_them_and_open_by_that_name) {
  ASSERT_TRUE(write_file(tmp / "GAME.EXE", "G"));
  ASSERT_TRUE(write_file(tmp / "MixedCase.Com", "M"));
  ASSERT_TRUE(make_dir(tmp / "SubDir"));
  std::vector<std::string> names;
  for (const listed& e : list_of(dir)) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"GAME.EXE", "MixedCase.Com", "SubDir"}), names);
  int status = -1;
  os_file* f = os_open_read(dir, "GAME.EXE", &status);
  EXPECT_NE(nullptr, f);
  os_close(f);
  os_dir* sub = nullptr;
  EXPECT_EQ(0, os_dir_open(dir, "SubDir", &sub));
  os_dir_close(sub);
}

TEST(win32_fold, letters_are_folded_with_the_system_s_mapping_where_the_name_stays_the_same_file) {
  // A literal is split after a hex escape when the next letter is itself a hex digit: without the
  // split before "ELVIN", its E would be read as part of the escape.
  struct {
    const char* given;
    const char* folded;
  } cases[] = {
      {"GAME.EXE", "game.exe"},
      {"C:\\\xc3\x89T\xc3\x89_Spiele", "c:\\\xc3\xa9t\xc3\xa9_spiele"},    // ÉTÉ_Spiele
      {"\xc3\x84\xc3\x96\xc3\x9c.DAT", "\xc3\xa4\xc3\xb6\xc3\xbc.dat"},        // ÄÖÜ
      {"\xce\xa3\xce\x9f\xce\xa6\xce\x86", "\xcf\x83\xce\xbf\xcf\x86\xce\xac"},  // ΣΟΦΆ
      {"\xd0\x98\xd0\x93\xd0\xa0\xd0\x90", "\xd0\xb8\xd0\xb3\xd1\x80\xd0\xb0"},  // ИГРА
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},                    // already lower case
      {"\xe6\x97\xa5\xe6\x9c\xac.EXE", "\xe6\x97\xa5\xe6\x9c\xac.exe"},        // no case at all
      {"\xf0\x9f\x8e\xae.EXE", "\xf0\x9f\x8e\xae.exe"},                // beyond 16 bits
      // Kept: as "k" or "i" they would name another file.
      {"\xe2\x84\xaa" "ELVIN", "\xe2\x84\xaa" "elvin"},
      {"\xc4\xb0STANBUL", "\xc4\xb0stanbul"},
      // Not UTF-8: only A to Z.
      {"AB\xff\xc3", "ab\xff\xc3"},
  };
  for (const auto& c : cases) {
    mystring text(c.given);
    os_fold_name(&text);
    // The strings are built with their sizes, so a change in length shows up as well as a change
    // of letters.
    EXPECT_EQ(std::string(text.c_str(), text.size()), std::string(c.folded)) << c.given;
  }
}

// Directories and files by UTF-8 names.
bool make_wide_dir(const std::string& path) { return CreateDirectoryW(os_widen(path.c_str()).c_str(), nullptr) != 0; }
// CREATE_NEW fails if the name already exists, so a name that collides with an earlier entry is
// noticed. The file is opened with no sharing, so the handle has to be closed before the layer can
// open it.
bool make_wide_file(const std::string& path) {
  HANDLE h = CreateFileW(os_widen(path.c_str()).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

TEST_F(win32_files, other_letters_are_listed_as_spelled_and_name_the_same_entries) {
  ASSERT_TRUE(make_wide_dir(tmp / "\xc3\x89T\xc3\x89_Spiele"));
  ASSERT_TRUE(make_wide_file(tmp / "\xc3\x89T\xc3\x89_Spiele\\\xc3\x9c" "BER.EXE"));
  ASSERT_TRUE(make_wide_dir(tmp / "\xe2\x84\xaa" "ELVIN"));
  std::vector<std::string> names;
  for (const listed& e : list_of(dir)) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"\xc3\x89T\xc3\x89_Spiele", "\xe2\x84\xaa" "ELVIN"}), names);
  // Each name as listed opens the entry it came from.
  for (const std::string& n : names) {
    os_dir* sub = nullptr;
    EXPECT_EQ(0, os_dir_open(dir, n.c_str(), &sub)) << n;
    os_dir_close(sub);
  }
  os_dir* sub = nullptr;
  ASSERT_EQ(0, os_dir_open(dir, "\xc3\x89T\xc3\x89_Spiele", &sub));
  std::vector<listed> inside = list_of(sub);
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_EQ(inside[0].name, "\xc3\x9c" "BER.EXE");
  int status = -1;
  os_file* f = os_open_read(sub, inside[0].name.c_str(), &status);
  EXPECT_NE(nullptr, f);
  os_close(f);
  os_dir_close(sub);
}

TEST_F(win32_files, the_attribute_byte_is_the_file_system_s_own) {
  ASSERT_TRUE(write_file(tmp / "a.exe", "a"));
  // Clearing takes the read-only bit away and keeps hidden as it was (the
  // archive bit is left out: Wine reports it on every file).
  const DWORD watched = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
  struct {
    DWORD set;
    uint8_t readonly_bit;
  } cases[] = {
      {FILE_ATTRIBUTE_READONLY, 1},
      {FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, 1},
      {FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE, 1},
      {FILE_ATTRIBUTE_HIDDEN, 0},
      {FILE_ATTRIBUTE_ARCHIVE, 0},
  };
  // Each round sets the attributes afresh, since the round before left the file with its read-only
  // bit cleared.
  for (const auto& c : cases) {
    ASSERT_TRUE(set_attributes("a.exe", c.set));
    os_stat_info st = {};
    ASSERT_EQ(0, os_stat(dir, "a.exe", &st));
    // Bit 0x01 is read-only, 0x02 hidden and 0x10 directory, the same values as the system's
    // FILE_ATTRIBUTE constants. The last must stay clear because this is a file.
    EXPECT_EQ(c.readonly_bit, st.attrib & 0x01) << c.set;
    EXPECT_EQ((c.set & FILE_ATTRIBUTE_HIDDEN) ? 0x02 : 0, st.attrib & 0x02) << c.set;
    EXPECT_EQ(0, st.attrib & 0x10) << c.set;
    EXPECT_EQ(c.readonly_bit ? 0 : 1, os_can_write(dir, "a.exe")) << c.set;
    EXPECT_EQ(0, os_clear_readonly(dir, "a.exe")) << c.set;
    EXPECT_EQ(1, os_can_write(dir, "a.exe")) << c.set;
    // With read-only and hidden set, the watched bits start as 3 and must end as 2; with read-only
    // alone they go from 1 to 0.
    EXPECT_EQ(c.set & FILE_ATTRIBUTE_HIDDEN, attributes("a.exe") & watched) << c.set;
  }
  EXPECT_NE(0, os_clear_readonly(dir, "absent.exe"));
}

// The read-only attribute belongs to the file, not to a name: deleting or
// wiping one name of a read-only file leaves its other names as they were.
TEST_F(win32_files, a_read_only_file_goes_and_its_other_names_keep_their_state) {
  ASSERT_TRUE(make_dir(tmp / "backup"));
  ASSERT_TRUE(write_file(tmp / "notice.dat", "NOTICE"));
  for (int wipe = 0; wipe < 2; ++wipe) {
    ASSERT_TRUE(write_file(tmp / "game.exe", "GAME"));
    std::string backup = tmp / "backup\\game.exe";
    ASSERT_TRUE(CreateHardLinkW(os_widen(backup.c_str()).c_str(), os_widen((tmp / "game.exe").c_str()).c_str(), nullptr));
    ASSERT_TRUE(set_attributes("game.exe", FILE_ATTRIBUTE_READONLY));
    if (wipe) {
      os_file* notice = os_open_read(dir, "notice.dat", nullptr);
      EXPECT_EQ(wipe_unwiped, os_wipe_delete(dir, "game.exe", notice));
      os_close(notice);
    } else {
      EXPECT_EQ(0, os_delete(dir, "game.exe"));
    }
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, attributes("game.exe")) << wipe;
    EXPECT_NE(0u, attributes("backup\\game.exe") & FILE_ATTRIBUTE_READONLY) << wipe;
    std::string got;
    EXPECT_TRUE(read_file(backup, &got));
    EXPECT_EQ("GAME", got) << wipe;
    ASSERT_TRUE(set_attributes("backup\\game.exe", FILE_ATTRIBUTE_NORMAL));
    ASSERT_TRUE(DeleteFileW(os_widen(backup.c_str()).c_str()));
  }
}

// A read-only file with one name is overwritten with the notice and goes:
// a reader that had it open before sees the notice, and nothing is left.
TEST_F(win32_files, a_read_only_program_is_wiped_and_deleted) {
  ASSERT_TRUE(write_file(tmp / "notice.dat", "NOTICE"));
  ASSERT_TRUE(write_file(tmp / "game.exe", "GAME PROGRAM"));
  ASSERT_TRUE(set_attributes("game.exe", FILE_ATTRIBUTE_READONLY));
  os_file* reader = os_open_read(dir, "game.exe", nullptr);
  ASSERT_NE(nullptr, reader);
  os_file* notice = os_open_read(dir, "notice.dat", nullptr);
  EXPECT_EQ(wipe_done, os_wipe_delete(dir, "game.exe", notice));
  os_close(notice);
  char buf[32] = {};
  EXPECT_EQ(6, os_pread(reader, 0, buf, sizeof buf));
  EXPECT_EQ(std::string("NOTICE"), buf);
  os_close(reader);
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, attributes("game.exe"));
  std::vector<std::string> left;
  for (const listed& e : list_of(dir)) left.push_back(e.name);
  EXPECT_EQ(std::vector<std::string>{"notice.dat"}, left);
}

// A held directory cannot be renamed or moved away meanwhile, and is
// free again once given back.
TEST_F(win32_files, a_held_directory_stays_where_it_is) {
  ASSERT_TRUE(make_dir(tmp / "sub"));
  os_dir* sub = nullptr;
  ASSERT_EQ(0, os_dir_open(dir, "sub", &sub));
  mywstring from = os_widen((tmp / "sub").c_str()), to = os_widen((tmp / "moved").c_str());
  EXPECT_FALSE(MoveFileExW(from.c_str(), to.c_str(), 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
  // What lies below it is still reached, written and removed.
  ASSERT_TRUE(write_file(tmp / "sub\\x.exe", "x"));
  EXPECT_EQ(0, os_delete(sub, "x.exe"));
  os_dir_close(sub);
  EXPECT_TRUE(MoveFileExW(from.c_str(), to.c_str(), 0));
}

// The short name the system gives a long one comes with the listing; a
// name that is short already has no other.
TEST_F(win32_files, the_listing_gives_each_long_name_its_short_name) {
  ASSERT_TRUE(write_file(tmp / "marblemaze.exe", "m"));
  ASSERT_TRUE(write_file(tmp / "cars.dat", "c"));
  wchar_t full[MAX_PATH];
  DWORD n = GetShortPathNameW(os_widen((tmp / "marblemaze.exe").c_str()).c_str(), full, MAX_PATH);
  ASSERT_GT(n, 0u);
  std::string expected = os_narrow(full, n).c_str();
  expected = expected.substr(expected.rfind('\\') + 1);
  ASSERT_NE("marblemaze.exe", expected);
  std::map<std::string, std::string> got;
  os_dir_list_with_short(
      dir,
      [](void* ctx, const char* name, int, const char* short_name) {
        (*static_cast<std::map<std::string, std::string>*>(ctx))[name] = short_name ? short_name : "";
      },
      &got);
  EXPECT_EQ(expected, got["marblemaze.exe"]);
  EXPECT_EQ("", got["cars.dat"]);
}

TEST(win32_names, trailing_dots_and_blanks_go_as_the_system_opens_a_name) {
  struct {
    const char* given;
    const char* opened;
  } cases[] = {{"cars.dat.", "cars.dat"}, {"cars.dat . .", "cars.dat"}, {"cars.dat", "cars.dat"},
               {".hidden", ".hidden"},    {"a b", "a b"},                {"...", ""}};
  for (const auto& c : cases) {
    mystring n(c.given);
    os_name_as_opened(&n);
    EXPECT_EQ(std::string(c.opened), n.c_str()) << c.given;
  }
}

// The archive is handed to its unpacker in a directory of the run's own
// under a plain name: a name the system reads as a device, in a directory
// it will not start a program in, reaches the file all the same.
TEST(win32_programs, a_file_is_handed_over_by_a_plain_name_whatever_its_own) {
  scratch tmp;
  mywstring aux = L"\\\\?\\" + os_widen((tmp / "aux").c_str());
  mywstring com1 = aux + L"\\com1.zip";
  // Removed by the long form of their names, which the scratch's own
  // clean-up does not use, whatever the test's outcome.
  struct gone {
    const mywstring &file, &dir;
    ~gone() {
      DeleteFileW(file.c_str());
      RemoveDirectoryW(dir.c_str());
    }
  } cleanup{com1, aux};
  ASSERT_TRUE(CreateDirectoryW(aux.c_str(), nullptr));
  HANDLE h = CreateFileW(com1.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  DWORD put = 0;
  WriteFile(h, "ZIPDATA", 7, &put, nullptr);
  CloseHandle(h);
  ASSERT_TRUE(make_dir(tmp / "watch"));
  os_dir* start = nullptr;
  os_dir* watch = nullptr;
  // A path ending in AUX names the device unless it is given in the long form.
  ASSERT_EQ(0, os_dir_open(nullptr, ("\\\\?\\" + (tmp / "aux")).c_str(), &start));
  ASSERT_EQ(0, os_dir_open(nullptr, (tmp / "watch").c_str(), &watch));
  std::string helper = helper_path(), args = tmp / "args.bin", copy = tmp / "copy.bin";
  os_run_limits limits = {60, 0, nullptr, watch, start, nullptr};
  limits.start_file = "com1.zip";
  const char* record[] = {helper.c_str(), "args", args.c_str(), "com1.zip", nullptr};
  EXPECT_EQ(0, os_run(record, &limits, nullptr, nullptr));
  const char* read[] = {helper.c_str(), "copy", "com1.zip", copy.c_str(), nullptr};
  EXPECT_EQ(0, os_run(read, &limits, nullptr, nullptr));
  os_dir_close(watch);
  os_dir_close(start);
  std::string got;
  EXPECT_TRUE(read_file(args, &got));
  EXPECT_EQ(std::string("archive.zip", 12), got);
  EXPECT_TRUE(read_file(copy, &got));
  EXPECT_EQ("ZIPDATA", got);
}

// Deeper than MAX_PATH allows without the long form.
TEST_F(win32_files, paths_longer_than_max_path_work) {
  std::string path = tmp.path;
  std::vector<std::string> levels;
  const std::string part = "a_rather_long_directory_name";
  // Each level adds 29 characters, a backslash and a name of 28. From a scratch path of 40, say,
  // 13 levels reach 417, well past the 260 of MAX_PATH. CreateDirectoryW makes one level at a
  // time, so every level is made in turn and kept for the removal at the end.
  while (path.size() < 400) {
    path += "\\" + part;
    mywstring wide = L"\\\\?\\" + os_widen(path.c_str());
    ASSERT_TRUE(CreateDirectoryW(wide.c_str(), nullptr)) << path;
    levels.push_back(path);
  }
  // The file is made with direct system calls and a hand-written prefix, so the layer's own
  // handling of long paths is not needed to set up its test.
  mywstring file = L"\\\\?\\" + os_widen((path + "\\deep.exe").c_str());
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  DWORD put = 0;
  WriteFile(h, "DEEP", 4, &put, nullptr);
  CloseHandle(h);

  EXPECT_EQ(1, os_is_dir(path.c_str()));
  os_dir* d = nullptr;
  ASSERT_EQ(0, os_dir_open(nullptr, path.c_str(), &d));
  std::vector<listed> entries = list_of(d);
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ("deep.exe", entries[0].name);
  os_stat_info st = {};
  ASSERT_EQ(0, os_stat(d, "deep.exe", &st));
  EXPECT_EQ(4, st.size);
  int status = -1;
  os_file* f = os_open_read(d, "deep.exe", &status);
  ASSERT_NE(nullptr, f);
  os_close(f);
  // The same file again without a directory handle, so that the full path alone has to be put into
  // the long form.
  f = os_open_read(nullptr, (path + "\\deep.exe").c_str(), &status);
  ASSERT_NE(nullptr, f);
  os_close(f);
  EXPECT_EQ(0, os_delete(d, "deep.exe"));
  os_dir_close(d);
  // A directory must be empty to be removed, so the deepest goes first. Testing i before it is
  // decremented lets the unsigned index stop after 0 without wrapping.
  for (size_t i = levels.size(); i-- > 0;) EXPECT_EQ(0, os_remove_dir(levels[i].c_str())) << levels[i];
}

TEST_F(win32_files, a_link_to_a_directory_is_neither_listed_nor_entered) {
  ASSERT_TRUE(make_dir(tmp / "real"));
  mywstring link = os_widen((tmp / "link").c_str()), target = os_widen((tmp / "real").c_str());
  // The system may refuse to make a symbolic link, for want of the privilege or of file system
  // support. The test is then skipped rather than failed.
  if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY | 0x2))
    GTEST_SKIP() << "no directory links here";
  std::vector<std::string> names;
  for (const listed& e : list_of(dir)) names.push_back(e.name);
  EXPECT_EQ((std::vector<std::string>{"real"}), names);
  os_dir* d = nullptr;
  EXPECT_NE(0, os_dir_open(dir, "link", &d));
  // Removes the link itself and leaves the directory it points to.
  RemoveDirectoryW(link.c_str());
}

// A program planted in the current directory, which may lie in the tree
// searched, is never found: the program's own folder comes first, then the
// directories of PATH that name a place of their own.
TEST(win32_programs, programs_are_found_beside_the_program_then_along_path_never_in_the_current_directory) {
  scratch tmp;
  ASSERT_TRUE(make_dir(tmp / "cwd"));
  ASSERT_TRUE(make_dir(tmp / "cwd\\rel"));
  ASSERT_TRUE(make_dir(tmp / "bin"));
  std::string own_name = "pt-own-" + std::to_string(GetCurrentProcessId()) + ".exe";
  std::string own = std::string(os_program_dir(nullptr).c_str()) + own_name;
  ASSERT_TRUE(write_file(own, "x"));
  for (const char* n : {"cwd\\planted.exe", "cwd\\rel\\relative.exe", "bin\\planted.exe", "bin\\only.exe"})
    ASSERT_TRUE(write_file(tmp / n, "x"));
  ASSERT_TRUE(write_file(tmp / ("bin\\" + own_name), "x"));
  wchar_t back[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, back);
  ASSERT_TRUE(SetCurrentDirectoryW(os_widen((tmp / "cwd").c_str()).c_str()));
  std::string path = ".;rel;\"" + (tmp / "bin") + "\";" + (tmp / "nowhere");
  std::string planted, only, beside, relative, none;
  {
    env_guard g("PATH", path.c_str());
    planted = os_find_program("planted.exe").c_str();
    only = os_find_program("only.exe").c_str();
    beside = os_find_program(own_name.c_str()).c_str();
    relative = os_find_program("relative.exe").c_str();
    none = os_find_program("absent.exe").c_str();
  }
  SetCurrentDirectoryW(back);
  DeleteFileW(os_widen(own.c_str()).c_str());
  EXPECT_EQ(tmp / "bin\\planted.exe", planted);
  EXPECT_EQ(tmp / "bin\\only.exe", only);
  EXPECT_EQ(own, beside);
  EXPECT_EQ("", relative);
  EXPECT_EQ("", none);
}

TEST(win32_env, current_root_is_the_drive_of_the_current_directory) {
  wchar_t cwd[MAX_PATH];
  // A length above 2 guarantees that the drive letter and colon looked at below are there. A
  // current directory on a network share has no such colon and stops the test at the next line.
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, cwd), 2u);
  ASSERT_EQ(L':', cwd[1]);
  std::string root = os_current_root().c_str();
  ASSERT_EQ(3u, root.size());
  EXPECT_EQ(static_cast<char>(towlower(cwd[0])), root[0]);
  EXPECT_EQ(":\\", root.substr(1));
}

TEST(win32_env, program_dir_is_a_plain_path) {
  std::string dir = os_program_dir(nullptr).c_str();
  // The shortest possible answer is a drive root such as c:\, which is three characters and
  // already ends in a backslash.
  ASSERT_GE(dir.size(), 3u);
  EXPECT_EQ(std::string::npos, dir.find("\\\\?\\"));
  EXPECT_EQ('\\', dir.back());
}

TEST(win32_temp, the_scratch_name_is_the_prefix_and_a_number_in_eight_characters) {
  scratch tmp;
  const char* bases[] = {tmp.path.c_str(), nullptr};
  std::string p = os_make_temp_dir(bases, "ung").c_str();
  ASSERT_FALSE(p.empty());
  std::string name = p.substr(p.rfind('\\') + 1);
  EXPECT_EQ(0u, name.find("ung"));
  EXPECT_LE(name.size(), 8u);
  EXPECT_GT(name.size(), 3u);
  EXPECT_EQ(std::string::npos, name.find_first_not_of("ung0123456789"));
  EXPECT_EQ(0, os_remove_dir(p.c_str()));
}

// The machine's GUID is read from its key and taken only in a GUID's form;
// the test's own key stands in for the machine's.
TEST(win32_machine_id, the_guid_of_the_key_is_taken_in_its_own_form) {
  const wchar_t* key = L"Software\\PurgatexTest\\Cryptography";
  struct {
    const wchar_t* value;  // null: no MachineGuid value at all
    std::string want;
  } cases[] = {
      {L"6f9619ff-8b86-d011-b42d-00c04fc964ff", "6f9619ff-8b86-d011-b42d-00c04fc964ff"},
      {L"6F9619FF-8B86-D011-B42D-00C04FC964FF", "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
      {L"{6f9619ff-8b86-d011-b42d-00c04fc964ff}", ""},
      {L"not a guid", ""},
      {L"", ""},
      {nullptr, ""},
  };
  for (const auto& c : cases) {
    HKEY h = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h,
                                             nullptr));
    if (c.value)
      RegSetValueExW(h, L"MachineGuid", 0, REG_SZ, reinterpret_cast<const BYTE*>(c.value),
                     static_cast<DWORD>((wcslen(c.value) + 1) * sizeof(wchar_t)));
    RegCloseKey(h);
    EXPECT_EQ(c.want, machine_guid_from(HKEY_CURRENT_USER, key).c_str());
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\PurgatexTest");
  }
  EXPECT_EQ("", std::string(machine_guid_from(HKEY_CURRENT_USER, key).c_str())) << "no key";
}

}  // namespace
