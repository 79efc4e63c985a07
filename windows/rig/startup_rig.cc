// Starting purgatew: the window, its menu and path box, and the command
// lines that end the program before the window shows.
#include <gtest/gtest.h>

#include "windows/rig/menu_table.h"
#include "windows/rig/rig.h"
#include "windows/rig/world.h"

namespace {

struct started {
  rig_world world;
  rig_program program;
};

// The path box's text as the last repaint drew it.
std::vector<rig_program::drawn> path_texts(rig_program& p) {
  RECT client;
  GetClientRect(p.main, &client);
  std::vector<rig_program::drawn> out;
  for (const rig_program::drawn& d : p.drawn_texts())
    if (d.window == p.main && d.x == 115 && d.y == client.bottom - 35) out.push_back(d);
  return out;
}

TEST(Startup, MenuAndPathBoxWithoutSwitches) {
  started s;
  ASSERT_EQ(s.world.build({sample_game(1, 2)}), "");
  ASSERT_TRUE(s.program.start("", s.world.tree, s.world.data)) << s.program.failure;
  ASSERT_TRUE(s.program.wait_main_window()) << s.program.failure;
  expect_menu(s.program, at_startup);
  EXPECT_FALSE(checked(s.program.menu_state(IDM_ALL_FILES)));
  EXPECT_FALSE(checked(s.program.menu_state(IDM_COMPRESSED)));
  EXPECT_EQ(window_text(s.program.main), "Purgatex for Windows");
  // Class PurgateW: redrawn when resized either way, a dialog's extra
  // bytes, the program's icon, no background brush.
  unsigned long style = 0, extra = 0;
  int icon = -1, brush = -1;
  ASSERT_EQ(sscanf(s.program.ask_probe("class " + std::to_string(reinterpret_cast<uintptr_t>(s.program.main))).c_str(),
                   "%lu %lu %d %d", &style, &extra, &icon, &brush),
            4);
  EXPECT_EQ(style, static_cast<unsigned long>(CS_HREDRAW | CS_VREDRAW));
  EXPECT_EQ(extra, static_cast<unsigned long>(DLGWINDOWEXTRA));
  EXPECT_EQ(icon, 1);
  EXPECT_EQ(brush, 0);
  // A caption, a system menu and a minimize box; no sizing border and no
  // maximize box.
  LONG_PTR ws = GetWindowLongPtrW(s.program.main, GWL_STYLE);
  EXPECT_EQ(ws & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_POPUP), WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_POPUP);
  EXPECT_EQ(ws & (WS_THICKFRAME | WS_MAXIMIZEBOX), 0);

  s.program.clear_texts();
  s.program.repaint();
  // The root of the drive the program was started on.
  std::vector<rig_program::drawn> path = path_texts(s.program);
  ASSERT_FALSE(path.empty());
  for (const rig_program::drawn& d : path) {
    EXPECT_EQ(d.text, upper(s.world.tree.substr(0, 3)));
    EXPECT_NE(d.flags & ETO_CLIPPED, 0u) << "the path is clipped to its box";
  }
}

TEST(Startup, PathBoxShowsTheSearchPathInUpperCase) {
  started s;
  ASSERT_EQ(s.world.build({sample_game(1, 2)}), "");
  std::string typed = lower(s.world.tree) + "\\";
  ASSERT_TRUE(s.program.start(quote_arg(typed), s.world.root.path, s.world.data)) << s.program.failure;
  ASSERT_TRUE(s.program.wait_main_window()) << s.program.failure;
  s.program.clear_texts();
  s.program.repaint();
  std::vector<rig_program::drawn> path = path_texts(s.program);
  ASSERT_FALSE(path.empty());
  for (const rig_program::drawn& d : path) EXPECT_EQ(d.text, upper(typed));
}

TEST(Startup, SwitchesSetTheCheckMarks) {
  struct row {
    const char* args;
    bool all_files;
  } rows[] = {{"/a", true}, {"-A", true}, {"/O /W /Y", false}, {"/z", false}};
  for (const row& r : rows) {
    started s;
    ASSERT_EQ(s.world.build({sample_game(1, 2)}), "");
    ASSERT_TRUE(s.program.start(r.args, s.world.tree, s.world.data)) << s.program.failure;
    ASSERT_TRUE(s.program.wait_main_window()) << r.args << ": " << s.program.failure;
    EXPECT_EQ(checked(s.program.menu_state(IDM_ALL_FILES)), r.all_files) << r.args;
    // No unpacker is on the PATH of the tests: /Z is turned off again.
    EXPECT_FALSE(checked(s.program.menu_state(IDM_COMPRESSED))) << r.args;
    expect_menu(s.program, at_startup);
  }
}

// The box of a fatal start-up error; the window never shows and the exit
// code is 1. The box holds at most 79 characters of the message.
void expect_fatal(const std::string& args, const std::string& message) {
  std::string text = ("Fatal Error: " + message).substr(0, 79);
  started s;
  ASSERT_EQ(s.world.build({sample_game(1, 2)}), "");
  ASSERT_TRUE(s.program.start(args, s.world.tree, s.world.data)) << s.program.failure;
  HWND box = wait_dialog(s.program.process.dwProcessId, "Purgatex");
  ASSERT_NE(box, nullptr) << args << ": no box";
  EXPECT_EQ(dialog_text(box), text + "\n") << args;
  EXPECT_EQ(dialog_buttons(box), std::vector<int>{IDOK}) << args;
  EXPECT_EQ(GetWindow(box, GW_OWNER), nullptr) << args << ": the box has no owner";
  press_button(box, IDOK);
  EXPECT_EQ(s.program.wait_exit(), 1) << args;
  EXPECT_EQ(s.program.main, nullptr);
}

TEST(StartupFatal, SwitchesOfTheOtherProgramAreFatal) {
  for (const char* sw : {"/b", "-D", "/Flog.txt", "/q", "/?", "/"})
    expect_fatal(sw, std::string(" Unknown switch  ") + sw + "\n");
}

TEST(StartupFatal, SearchPathThatCannotBeEnteredIsFatal) {
  started s;
  ASSERT_EQ(s.world.build({sample_game(1, 2)}), "");
  std::string missing = s.world.root.path + "\\nowhere";
  expect_fatal(quote_arg(missing), " Cannot find search path  " + missing + "\n");
  // Two paths: both are tested, so a bad first one is fatal too.
  expect_fatal(quote_arg(missing) + " " + quote_arg(s.world.tree), " Cannot find search path  " + missing + "\n");
}

TEST(StartupFatal, MifFileThatCannotBeOpenedIsFatal) {
  started s;
  ASSERT_EQ(s.world.build({sample_game(1, 2)}), "");
  expect_fatal("/M", "Cannot open MIF file");
  expect_fatal(quote_arg("/M" + s.world.root.path + "\\nowhere\\x.mif"), "Cannot open MIF file");
}

TEST(StartupFatal, MissingDatabaseIsFatalAndTheBoxSaysWhereItWasLookedFor) {
  started s;
  ASSERT_EQ(s.world.build({sample_game(1, 2)}), "");
  std::string nowhere = s.world.root.path + "\\nowhere";
  ASSERT_TRUE(s.program.start("", s.world.tree, nowhere)) << s.program.failure;
  HWND box = wait_dialog(s.program.process.dwProcessId, "Purgatex");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(dialog_text(box), "Fatal Error: Cannot open config file\n\nThe database was looked for in " + nowhere +
                                  ", which PURGATEX names: put purgatex.cfg and the .ovl files there, or set PURGATEX "
                                  "to the directory that holds them.\n");
  press_button(box, IDOK);
  EXPECT_EQ(s.program.wait_exit(), 1);
}

TEST(Startup, SecondInstanceRuns) {
  started s;
  ASSERT_EQ(s.world.build({sample_game(1, 2)}), "");
  rig_program second;
  ASSERT_TRUE(s.program.start("", s.world.tree, s.world.data)) << s.program.failure;
  ASSERT_TRUE(s.program.wait_main_window()) << s.program.failure;
  ASSERT_TRUE(second.start("", s.world.tree, s.world.data)) << second.failure;
  ASSERT_TRUE(second.wait_main_window()) << second.failure;
  EXPECT_NE(s.program.main, second.main);
  // Exit before any search asks nothing.
  second.command(IDM_EXIT);
  EXPECT_EQ(second.wait_exit(), 0);
  EXPECT_TRUE(s.program.running());
  s.program.command(IDC_EXIT_BUTTON);
  EXPECT_EQ(s.program.wait_exit(), 0);
}

}  // namespace
