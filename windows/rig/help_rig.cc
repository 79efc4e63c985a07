// The Help menu: the program's help and the games list in the help viewer,
// the About box that only OK closes, and Read Me in Notepad. The help file
// and readme.txt are written beside purgatew.exe first, the way the build
// puts them beside the programs, and the games list beside the database,
// the way purgadb build makes it.
#include <gtest/gtest.h>

#include "tools/help_content.h"
#include "windows/dialog_ids.h"
#include "windows/rig/menu_table.h"
#include "windows/rig/rig.h"
#include "windows/rig/steps.h"
#include "windows/rig/world.h"

namespace {

struct session {
  rig_world world;
  rig_program program;
  DWORD pid() { return program.process.dwProcessId; }
  void start() {
    ASSERT_EQ(world.build({sample_game(1, 2), sample_game(2, 3)}), "");
    ASSERT_EQ(write_program_help(program_dir_of_rig()), "");
    ASSERT_EQ(write_games_list(world.games, world.data), "");
    // A list of other games beside the program, which is not the database's.
    ASSERT_EQ(write_games_list({sample_game(9, 1)}, program_dir_of_rig()), "");
    ASSERT_TRUE(program.start(quote_arg(world.tree), world.root.path, world.data)) << program.failure;
    ASSERT_TRUE(program.wait_main_window()) << program.failure;
  }
};

TEST(Help, ContentsAndTechnicalSupportOpenTheProgramHelp) {
  session s;
  s.start();
  struct row {
    int command;
    const char* text;
  } rows[] = {
      {IDM_CONTENTS, "Purgatex finds computer games installed on this computer"},
      {IDM_SUPPORT, "When you call for help"},
  };
  for (const row& r : rows) {
    s.program.command(r.command);
    HWND viewer = help_viewer_showing(r.text);
    ASSERT_NE(viewer, nullptr) << r.text;
    close_help_viewer(viewer);
  }
  // The contents topic is not the support topic.
  s.program.command(IDM_CONTENTS);
  HWND viewer = help_viewer_showing("Searching");
  ASSERT_NE(viewer, nullptr);
  std::string shown = help_topic_shown(viewer);
  EXPECT_EQ(shown.find("When you call for help"), std::string::npos);
  close_help_viewer(viewer);
}

TEST(Help, GamesListShowsTheGamesOfTheDatabaseInUse) {
  session s;
  s.start();
  s.program.command(IDM_GAMES_LIST);
  HWND viewer = help_viewer_showing("Test game 2  (game2.exe)");
  ASSERT_NE(viewer, nullptr);
  std::string shown = help_topic_shown(viewer);
  EXPECT_NE(shown.find("2 games:"), std::string::npos) << shown;
  EXPECT_LT(shown.find("Test game 1  (game1.exe)"), shown.find("Test game 2  (game2.exe)")) << shown;
  EXPECT_EQ(shown.find("Test game 9"), std::string::npos) << shown;
  close_help_viewer(viewer);
}

// The help engine takes a file's name through the ANSI code page, which
// holds no Cyrillic on a western system: the program's copy in such a
// folder still opens its help.
TEST(Help, OpensFromAFolderNamedInCyrillic) {
  session s;
  ASSERT_EQ(s.world.build({sample_game(1, 2)}), "");
  std::string folder = s.world.root.make_dir("\xd0\x98\xd0\xb3\xd1\x80\xd1\x8b\\Purgatex");  // Игры
  // The writer takes ANSI names: the files are made elsewhere and copied.
  std::string made = s.world.root.make_dir("made");
  ASSERT_EQ(write_program_help(made), "");
  for (const std::string& from : {program_dir_of_rig() + "purgatew.exe", made + "\\purgatex.hlp"}) {
    std::string name = from.substr(from.find_last_of('\\'));
    ASSERT_TRUE(CopyFileW(wide(from).c_str(), wide(folder + name).c_str(), FALSE)) << from;
  }
  s.program.exe = folder + "\\purgatew.exe";
  ASSERT_TRUE(s.program.start(quote_arg(s.world.tree), s.world.root.path, s.world.data)) << s.program.failure;
  ASSERT_TRUE(s.program.wait_main_window()) << s.program.failure;
  s.program.command(IDM_CONTENTS);
  HWND viewer = help_viewer_showing("Purgatex finds computer games installed on this computer");
  ASSERT_NE(viewer, nullptr) << "no help from " << folder;
  close_help_viewer(viewer);
  s.program.command(IDM_EXIT);
  EXPECT_EQ(s.program.wait_exit(), 0);
}

TEST(About, OnlyOkClosesIt) {
  session s;
  s.start();
  s.program.command(IDM_ABOUT);
  HWND about = wait_dialog(s.pid(), "About");
  ASSERT_NE(about, nullptr);
  // The icon's control carries the icon's name.
  EXPECT_EQ(dialog_text(about), "PURGATEW\nPurgatex - Ludoclast\nPurgatex for Windows, version 1.0\n");
  EXPECT_EQ(dialog_buttons(about), (std::vector<int>{IDOK, IDC_ABOUT_README}));
  // Escape, and Close from the system menu, leave it open.
  HWND ok = GetDlgItem(about, IDOK);
  PostMessageW(ok, WM_KEYDOWN, VK_ESCAPE, 1);
  PostMessageW(ok, WM_KEYUP, VK_ESCAPE, 0xC0000001);
  PostMessageW(about, WM_SYSCOMMAND, SC_CLOSE, 0);
  PostMessageW(about, WM_COMMAND, IDCANCEL, 0);
  // Messages posted after those come after them, and after what they post
  // in turn: once two rounds of them have been served, so have those.
  for (int round = 0; round < 2; ++round) {
    PostMessageW(ok, BM_SETSTATE, TRUE, 0);
    ASSERT_TRUE(wait_until([&] {
      DWORD_PTR state = 0;
      return SendMessageTimeoutW(ok, BM_GETSTATE, 0, 0, SMTO_NORMAL, rig_wait, &state) && (state & BST_PUSHED);
    })) << "the box does not serve its messages";
    SendMessageW(ok, BM_SETSTATE, FALSE, 0);
  }
  EXPECT_TRUE(IsWindow(about) && IsWindowVisible(about));
  press_button(about, IDOK);
  EXPECT_TRUE(wait_until([&] { return !IsWindow(about); }));
  // The program goes on.
  s.program.command(IDM_EXIT);
  EXPECT_EQ(s.program.wait_exit(), 0);
}

TEST(About, ReadMeOpensTheReadmeInNotepadAndTheBoxStays) {
  session s;
  s.start();
  s.program.command(IDM_ABOUT);
  HWND about = wait_dialog(s.pid(), "About");
  ASSERT_NE(about, nullptr);
  press_button(about, IDC_ABOUT_README);
  HWND notepad = nullptr;
  ASSERT_TRUE(wait_until([&] { return (notepad = find_any_window(L"Notepad", "readme")) != nullptr; }));
  std::string text = child_texts(notepad, L"Edit");
  EXPECT_EQ(text, readme_text() + "\n");
  EXPECT_TRUE(IsWindow(about) && IsWindowVisible(about));
  PostMessageW(notepad, WM_CLOSE, 0, 0);
  press_button(about, IDOK);
  EXPECT_TRUE(wait_until([&] { return !IsWindow(about); }));
}

}  // namespace
