// The paths of the files beside the program: its module's drive and
// directory, then the name, whatever the length.
#include "windows/help.h"

#include <gtest/gtest.h>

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

}  // namespace
