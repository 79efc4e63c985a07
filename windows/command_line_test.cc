#include "windows/command_line.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>

#include "engine/run/run_state.h"
#include "engine/scan/exclusion.h"
#include "engine/test_support/recording_front_end.h"
#include "platform/os.h"

namespace {

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

myvector<mystring> args(std::initializer_list<std::string> list) {
  myvector<mystring> out;
  // The parser starts at args[1], so a program name has to fill the first place.
  out.push_back("purgatew.exe");
  for (const std::string& a : list) out.push_back(mystring(a.c_str()));
  return out;
}

struct command_line_test : ::testing::Test {
  temp_dir dir;
  recording_guard guard;
  // Parsing leaves the /M file open in run_options, so it is closed here; the null keeps it from
  // being closed a second time.
  void TearDown() override {
    if (run_options.mif_file) fclose(run_options.mif_file);
    run_options.mif_file = nullptr;
    clear_exclusion_list();
  }
  // The message of the fatal error the arguments end with, or "" when
  // they are taken.
  std::string fatal(std::initializer_list<std::string> list) {
    try {
      parse_window_command_line(args(list));
    } catch (const fatal_exit& e) {
      EXPECT_EQ(e.code, 1);
      std::vector<std::string> m = guard.fe.messages();
      // A fatal end without text must not come back as "", which stands for success.
      return m.empty() ? "(no message)" : m.back();
    }
    return "";
  }
  std::string cwd() {
    wchar_t buf[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, buf);
    return std::filesystem::path(buf).u8string();
  }
};

TEST_F(command_line_test, TakesItsOwnLettersInEitherCase) {
  struct row {
    const char* arg;
    // The pointer to member lets one loop check a different flag for each row. "/Wipe" counts as
    // /W because the parser reads only the letter after the sign.
    int16_t run_options_record::*flag;
  } rows[] = {
      {"/a", &run_options_record::all_files},     {"-A", &run_options_record::all_files},
      {"/o", &run_options_record::log_only_if_found}, {"/W", &run_options_record::wipe},
      {"-y", &run_options_record::auto_yes},       {"/Wipe", &run_options_record::wipe},
  };
  for (const row& r : rows) {
    // Without a fresh record the flag set by "/a" would still be 1 when "-A" is checked.
    run_options = run_options_record();
    EXPECT_EQ(fatal({r.arg}), "") << r.arg;
    EXPECT_EQ(run_options.*(r.flag), 1) << r.arg;
    EXPECT_EQ(run_options.mode, 0) << r.arg;
    EXPECT_EQ(run_options.batch, 0);
    EXPECT_EQ(run_options.quiet, 0);
    EXPECT_EQ(run_options.break_enabled, 1);
  }
}

// The mode switches all write the same field, so order decides: "/C", "/L", "/s" sets 2, then 3,
// then 1.
TEST_F(command_line_test, TheLastModeSwitchWins) {
  struct row {
    std::initializer_list<std::string> list;
    int mode;
  } rows[] = {{{"/s"}, 1}, {{"/C"}, 2}, {{"-l"}, 3}, {{"/S", "/C"}, 2}, {{"/C", "/L", "/s"}, 1}, {{}, 0}};
  for (const row& r : rows) {
    run_options = run_options_record();
    EXPECT_EQ(fatal(r.list), "");
    EXPECT_EQ(run_options.mode, r.mode);
  }
}

TEST_F(command_line_test, EveryOtherLetterIsFatal) {
  // "-" and "/" carry no letter; the parser takes a null character for it and ends in the same
  // default case. "/Flog.txt" shows that the message quotes the whole argument.
  for (const char* sw : {"/b", "/B", "/d", "/F", "/Flog.txt", "/h", "/q", "/?", "/k", "-", "/"})
    EXPECT_EQ(fatal({sw}), std::string("Fatal Error:  Unknown switch  ") + sw + "\n") << sw;
}

TEST_F(command_line_test, SearchPathsAreTestedAndTheLastIsUsed) {
  std::string games = dir.make_dir("games");
  std::string other = dir.make_dir("other");
  std::string before = cwd();
  EXPECT_EQ(fatal({games}), "");
  EXPECT_EQ(std::string(run_options.search_path.c_str()), games);
  // The trailing backslash is dropped for the directory test only; the path is stored as typed
  // until the next one replaces it.
  EXPECT_EQ(fatal({games + "\\", other}), "");
  EXPECT_EQ(std::string(run_options.search_path.c_str()), other);
  EXPECT_EQ(cwd(), before) << "testing a path leaves the current directory as it was";

  std::string missing = dir.path + "\\missing";
  std::string want = (" Cannot find search path  " + missing + "\n");
  // The missing path is fatal before games is looked at. The expected text is cut to 79
  // characters, which a long temporary path can exceed.
  EXPECT_EQ(fatal({missing, games}), ("Fatal Error: " + want).substr(0, 79));
  // This holds only on a machine that has no drive Q.
  EXPECT_EQ(fatal({"q:\\nodrive"}), "Fatal Error:  Cannot find search path  q:\\nodrive\n");
  EXPECT_EQ(cwd(), before);
}

TEST_F(command_line_test, WithoutAPathTheRootOfTheCurrentDriveIsSearched) {
  EXPECT_EQ(fatal({"/L"}), "");
  EXPECT_EQ(run_options.search_path, os_current_root());
  // The drive letter depends on where the test runs, so it is cut off before comparing.
  EXPECT_EQ(std::string(run_options.search_path.c_str()).substr(1), ":\\");
}

// The search path is made a full one at start: an empty path is the root
// of the current drive, drive and all, and a relative one is taken from the
// current directory then, so that no later move of it moves the search.
TEST_F(command_line_test, AnEmptyOrRelativePathIsMadeFullAtStart) {
  std::string games = dir.make_dir("games");
  std::string before = cwd();
  ASSERT_TRUE(SetCurrentDirectoryW(std::filesystem::u8path(dir.path).wstring().c_str()));
  std::string root(os_current_root().c_str());
  struct row {
    std::initializer_list<std::string> list;
    std::string path;
  } rows[] = {{{""}, root},           {{"", "/L"}, root},         {{games, ""}, root},
              {{"", games}, games},   {{"games"}, games},          {{"games\\"}, games + "\\"},
              {{"."}, dir.path},      {{"\\"}, root.substr(0, 2) + "\\"}};
  for (const row& r : rows) {
    run_options = run_options_record();
    EXPECT_EQ(fatal(r.list), "") << testing::PrintToString(std::vector<std::string>(r.list));
    EXPECT_EQ(lower(run_options.search_path.c_str()), lower(r.path)) << testing::PrintToString(std::vector<std::string>(r.list));
  }
  ASSERT_TRUE(SetCurrentDirectoryW(std::filesystem::u8path(before).wstring().c_str()));
  run_options = run_options_record();
  EXPECT_EQ(fatal({""}), "");
  EXPECT_EQ(std::string(run_options.search_path.c_str()).substr(1), ":\\");
}

TEST_F(command_line_test, ProgramDirIsTheModulesDirectory) {
  EXPECT_EQ(fatal({}), "");
  wchar_t name[MAX_PATH];
  GetModuleFileNameW(nullptr, name, MAX_PATH);
  std::string module = std::filesystem::path(name).u8string();
  // The + 1 keeps the final backslash, which program_dir ends with.
  EXPECT_EQ(std::string(program_dir.c_str()), module.substr(0, module.find_last_of('\\') + 1));
}

TEST_F(command_line_test, MifFileIsOpenedAtOnce) {
  std::string mif = dir.file("rows.mif");
  EXPECT_EQ(fatal({"/M" + mif}), "");
  ASSERT_NE(run_options.mif_file, nullptr);
  EXPECT_EQ(std::string(run_options.mif_name.c_str()), mif);
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::u8path(mif)));
  fclose(run_options.mif_file);
  run_options.mif_file = nullptr;
  for (std::string bad : {std::string("/M"), "/M" + dir.path + "\\missing\\rows.mif", "/M" + dir.path})
    EXPECT_EQ(fatal({bad}), "Fatal Error: Cannot open MIF file") << bad;
}

TEST_F(command_line_test, ExclusionListIsReadAtOnce) {
  std::string list = dir.write("exclude.txt", std::string("doom.exe tetris.exe\n"));
  EXPECT_EQ(fatal({"/X" + list}), "");
  EXPECT_TRUE(is_excluded("tetris.exe"));
  EXPECT_FALSE(is_excluded("other.exe"));
  // Only the fatal end is checked here, not its wording.
  EXPECT_NE(fatal({"/X" + dir.path + "\\missing.txt"}), "");
}

TEST_F(command_line_test, CompressedFilesAreTurnedOffWithoutAnUnpacker) {
  wchar_t path[32768];
  // A length of 0 means there was no PATH value to keep; the null passed at the end then removes
  // the variable again.
  DWORD n = GetEnvironmentVariableW(L"PATH", path, 32768);
  SetEnvironmentVariableW(L"PATH", L"");
  std::string before = cwd();
  // The current directory can also be searched for programs, so the test moves to its own
  // temporary one.
  SetCurrentDirectoryW(std::filesystem::u8path(dir.path).wstring().c_str());
  EXPECT_EQ(fatal({"/Z"}), "");
  EXPECT_EQ(run_options.check_archives, 0);
  EXPECT_TRUE(guard.fe.messages().empty());
  SetCurrentDirectoryW(std::filesystem::u8path(before).wstring().c_str());
  SetEnvironmentVariableW(L"PATH", n ? path : nullptr);
}

}  // namespace
