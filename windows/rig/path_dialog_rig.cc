// Set > Search Path: the cut-down open dialog, Enter opening a directory,
// Done taking it, Cancel keeping the old path, and the program's current
// directory the same afterwards.
#include <gtest/gtest.h>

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
};

// The path box's text as a repaint drew it. The paint is asked for from
// another process and can come a little later: asked again until the box
// has been drawn.
std::string path_box_text(rig_program& p) {
  std::string text;
  wait_until([&] {
    p.clear_texts();
    p.repaint();
    RECT client;
    GetClientRect(p.main, &client);
    for (const rig_program::drawn& d : p.drawn_texts())
      if (d.window == p.main && d.x == 115 && d.y == client.bottom - 35) text = d.text;
    return !text.empty();
  });
  return text;
}

std::vector<std::string> list_box_lines(HWND list) {
  std::vector<std::string> out;
  DWORD_PTR count = 0;
  SendMessageTimeoutW(list, LB_GETCOUNT, 0, 0, SMTO_NORMAL, rig_wait, &count);
  for (DWORD_PTR i = 0; i < count; ++i) {
    wchar_t text[1024] = {};
    DWORD_PTR got = 0;
    SendMessageTimeoutW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text), SMTO_NORMAL, rig_wait, &got);
    out.push_back(utf8(text));
  }
  return out;
}

// The focus into the control, then the Enter key there.
void press_enter_in(HWND dialog, HWND control) {
  PostMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
  PostMessageW(control, WM_KEYDOWN, VK_RETURN, 1);
  PostMessageW(control, WM_KEYUP, VK_RETURN, 0xC0000001);
}

std::string lower_text(HWND window) { return lower(window_text(window)); }

// The common dialogs remember, per program, the directory a file was last
// saved in, and start there when given none. Forgotten here, so that a save
// of another test (the lock in the build keeps them apart) cannot move ours.
void forget_last_save_directory() {
  for (const wchar_t* key : {L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ComDlg32\\LastVisitedMRU",
                             L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ComDlg32\\LastVisitedPidlMRU"})
    RegDeleteKeyW(HKEY_CURRENT_USER, key);
}

TEST(PathDialog, EnterOpensADirectoryAndDoneTakesIt) {
  session s;
  ASSERT_EQ(s.world.build({sample_game(1, 2), sample_game(2, 2)}), "");
  ASSERT_TRUE(s.program.start(quote_arg(s.world.tree), s.world.root.path, s.world.data)) << s.program.failure;
  ASSERT_TRUE(s.program.wait_main_window()) << s.program.failure;

  s.program.command(IDC_PATH_BUTTON);
  HWND dialog = wait_dialog(s.pid(), "Select Search Path");
  ASSERT_NE(dialog, nullptr);
  // Only the directory list, the drive list, Done and Cancel are shown.
  EXPECT_EQ(dialog_buttons(dialog), (std::vector<int>{IDC_OPEN_DONE, IDCANCEL}));
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog, IDC_OPEN_FILES)));
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog, IDC_OPEN_NAME)));
  EXPECT_TRUE(IsWindowVisible(GetDlgItem(dialog, IDC_OPEN_DRIVES)));
  HWND shown = GetDlgItem(dialog, IDC_OPEN_DIR_TEXT);
  HWND dirs = GetDlgItem(dialog, IDC_OPEN_DIRS);
  ASSERT_TRUE(wait_until([&] { return lower_text(shown) == lower(s.world.tree); })) << window_text(shown);
  // Tab goes down the controls as they stand: the directories, the drives,
  // Done above Cancel, then round again.
  std::vector<int> order;
  for (HWND at = dirs; order.size() < 5; at = GetNextDlgTabItem(dialog, at, FALSE)) order.push_back(GetDlgCtrlID(at));
  EXPECT_EQ(order, (std::vector<int>{IDC_OPEN_DIRS, IDC_OPEN_DRIVES, IDC_OPEN_DONE, IDCANCEL, IDC_OPEN_DIRS}));

  // Enter on a directory of the list opens it; the dialog stays.
  std::vector<std::string> entries = list_box_lines(dirs);
  auto at = std::find(entries.begin(), entries.end(), "[game2]");
  ASSERT_NE(at, entries.end()) << "entries: " << entries.size();
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(dirs, LB_SETCURSEL, static_cast<WPARAM>(at - entries.begin()), 0, SMTO_NORMAL, rig_wait,
                      &ignored);
  press_enter_in(dialog, dirs);
  std::string chosen = s.world.game_dir(1);
  ASSERT_TRUE(wait_until([&] { return lower_text(shown) == lower(chosen); })) << window_text(shown);
  EXPECT_TRUE(IsWindow(dialog));

  press_button(dialog, IDC_OPEN_DONE);
  ASSERT_TRUE(wait_until([&] { return !IsWindow(dialog); }));
  EXPECT_EQ(path_box_text(s.program), upper(chosen));

  // The next search walks the chosen directory only.
  ASSERT_TRUE(search_to_end(s.program, IDM_SEARCH_LOG));
  std::vector<std::string> found;
  for (const std::string& line : s.program.list_lines(IDC_LOG_LIST))
    if (line.compare(0, 20, "Game found        : ") == 0) found.push_back(line.substr(20));
  EXPECT_EQ(found, std::vector<std::string>{lower(chosen) + "\\game2.exe"});

  // The program's own current directory is the one it started in: the
  // save dialog, given no directory, saves there.
  forget_last_save_directory();
  s.program.command(IDM_SAVE_LOG);
  HWND save = wait_dialog(s.pid(), "Save As");
  ASSERT_NE(save, nullptr);
  press_button(save, IDOK);
  ASSERT_TRUE(wait_until([&] { return !IsWindow(save); }));
  EXPECT_TRUE(wait_until([&] { return file_exists(s.world.root.path + "\\purgatex.log"); }));
  EXPECT_FALSE(file_exists(chosen + "\\purgatex.log"));
}

TEST(PathDialog, CancelKeepsThePath) {
  session s;
  ASSERT_EQ(s.world.build({sample_game(1, 2)}), "");
  std::string typed = lower(s.world.tree);
  ASSERT_TRUE(s.program.start(quote_arg(typed), s.world.root.path, s.world.data)) << s.program.failure;
  ASSERT_TRUE(s.program.wait_main_window()) << s.program.failure;
  for (int how : {IDCANCEL, 0}) {
    s.program.command(IDM_SEARCH_PATH);
    HWND dialog = wait_dialog(s.pid(), "Select Search Path");
    ASSERT_NE(dialog, nullptr);
    HWND dirs = GetDlgItem(dialog, IDC_OPEN_DIRS);
    std::vector<std::string> entries = list_box_lines(dirs);
    auto at = std::find(entries.begin(), entries.end(), "[game1]");
    ASSERT_NE(at, entries.end());
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(dirs, LB_SETCURSEL, static_cast<WPARAM>(at - entries.begin()), 0, SMTO_NORMAL, rig_wait,
                        &ignored);
    press_enter_in(dialog, dirs);
    HWND shown = GetDlgItem(dialog, IDC_OPEN_DIR_TEXT);
    ASSERT_TRUE(wait_until([&] { return lower_text(shown) == lower(s.world.game_dir(0)); }));
    if (how == IDCANCEL) {
      press_button(dialog, IDCANCEL);
    } else {
      PostMessageW(dialog, WM_CLOSE, 0, 0);  // Close from the system menu
    }
    ASSERT_TRUE(wait_until([&] { return !IsWindow(dialog); }));
    EXPECT_EQ(path_box_text(s.program), upper(typed)) << how;
  }
}

}  // namespace
