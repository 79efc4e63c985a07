// The installed purgatew: started from where the installer put it, it
// starts and searches like the copy built beside the rig. The installer's
// test names the installed program in PURGA_RIG_PROGRAM and runs this suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "windows/rig/search_world.h"

TEST(Installed, StartsAndSearches) {
  const char* installed = std::getenv("PURGA_RIG_PROGRAM");
  if (!installed || !*installed) GTEST_SKIP() << "PURGA_RIG_PROGRAM names no installed purgatew.exe";
  search_world s;
  ASSERT_NO_FATAL_FAILURE(s.start({sample_game(1, 3), sample_game(2, 2)}));

  // The program running is the installed one.
  wchar_t name[4096];
  DWORD size = 4096;
  ASSERT_TRUE(QueryFullProcessImageNameW(s.program.process.hProcess, 0, name, &size));
  EXPECT_EQ(lower(utf8(std::wstring(name, size))), lower(installed));

  s.program.command(IDM_SEARCH_LOG);
  ASSERT_NO_FATAL_FAILURE(s.wait_search_done());
  std::vector<std::string> log = s.log();
  int games = 0;
  for (const std::string& line : log) games += line.compare(0, 20, "Game found        : ") == 0;
  EXPECT_EQ(games, 2);
  EXPECT_NE(std::find(log.begin(), log.end(), "Games found           : 2"), log.end());
}
