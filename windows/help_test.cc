// The paths of the files beside the program: its module's drive and
// directory, then the name, whatever the length.
#include "windows/help.h"

#include <gtest/gtest.h>

#include "engine/database/datafile.h"
#include "engine/test_support/recording_front_end.h"

namespace {

TEST(ModuleDirPath, DriveAndDirectoryThenTheName) {
  struct row {
    const wchar_t* module;
    const wchar_t* path;
  } rows[] = {
      {L"C:\\PURGA\\PURGATEW.EXE", L"C:\\PURGA\\readme.txt"},
      {L"C:\\PURGATEW.EXE", L"C:\\readme.txt"},
      {L"C:PURGATEW.EXE", L"C:readme.txt"},  // a colon ends the drive part too
      {L"\\\\server\\share\\bin\\purgatew.exe", L"\\\\server\\share\\bin\\readme.txt"},
      {L"purgatew.exe", L"readme.txt"},
  };
  for (const row& r : rows) EXPECT_EQ(dir_path_of(r.module, L"readme.txt"), mywstring(r.path));
}

TEST(ModuleDirPath, ALongDirectoryStillNamesItsFiles) {
  mywstring dir = L"C:";
  while (dir.size() < 300) dir += L"\\directory";
  mywstring path = dir + L"\\readme.txt";
  EXPECT_EQ(dir_path_of(dir + L"\\purgatew.exe", L"readme.txt"), path);
}

TEST(ModuleDirPath, TheRunningProgram) {
  // This test program's own directory.
  wchar_t name[4096];
  DWORD n = GetModuleFileNameW(nullptr, name, 4096);
  mywstring module(name, n);
  mywstring path = module_dir_path(L"gamelist.hlp");
  EXPECT_EQ(path, module.substr(0, module.find_last_of(L'\\') + 1) + L"gamelist.hlp");
}

// What the help engine does with a name: it goes through the ANSI code
// page, and the file is opened by that name.
bool opens_through_ansi(const mywstring& name) {
  int n = WideCharToMultiByte(CP_ACP, 0, name.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, name.c_str(), -1, &narrow[0], n, nullptr, nullptr);
  HANDLE h = CreateFileA(narrow.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

TEST(WinHelpFileName, ANameOutsideTheAnsiCodePageIsGivenAsOneThatOpens) {
  temp_dir dir;
  // Games, in Cyrillic: outside the code page of a western system.
  std::string folder = dir.make_dir("\xd0\x98\xd0\xb3\xd1\x80\xd1\x8b");
  std::string help = dir.write("\xd0\x98\xd0\xb3\xd1\x80\xd1\x8b\\purgatex.hlp", "help");
  mywstring path = to_wide(help.c_str());
  if (opens_through_ansi(path)) GTEST_SKIP() << "the ANSI code page here holds Cyrillic";
  mywstring given = winhelp_file_name(path);
  EXPECT_TRUE(opens_through_ansi(given)) << to_utf8(given).c_str();
  // An ASCII name, and a file that is not there, are left as they are.
  mywstring plain = to_wide(dir.write("plain.hlp", "help").c_str());
  EXPECT_EQ(winhelp_file_name(plain), plain);
  mywstring missing = to_wide((folder + "\\missing.hlp").c_str());
  EXPECT_EQ(winhelp_file_name(missing), missing);
}

TEST(GamesListPath, BesideTheDatabaseInUse) {
  mystring saved = cfg_path;
  cfg_path = "C:\\db\\purgatex.cfg";
  EXPECT_EQ(games_list_path(), mywstring(L"C:\\db\\gamelist.hlp"));
  // Bare names: the current directory, named in full for the help engine.
  cfg_path = "purgatex.cfg";
  wchar_t cwd[MAX_PATH];
  DWORD n = GetCurrentDirectoryW(MAX_PATH, cwd);
  mywstring here(cwd, n);
  if (here.back() != L'\\') here += L'\\';
  EXPECT_EQ(games_list_path(), here + L"gamelist.hlp");
  cfg_path = saved;
}

}  // namespace
