// The installed programs, started the way a user starts them: from the
// Start menu's entries as the installer made them, with the database the
// installer put in the machine's place and PURGATEX unset. The installer's
// test runs this suite after an install with /DB=, naming in
//   PURGA_RIG_PROGRAM   the installed purgatew.exe,
//   PURGA_RIG_MENU      the Start menu folder of the entries,
//   PURGA_RIG_TREE      a tree holding the fakes of the database's games,
//   PURGA_RIG_GAMES     how many live games the database holds.
#include <gtest/gtest.h>

#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdlib>

#include "windows/rig/menu_table.h"
#include "windows/rig/rig.h"
#include "windows/rig/steps.h"
#include "windows/rig/world.h"

namespace {

std::string setting(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

struct shortcut {
  std::string target, arguments, folder;
};

// What a .lnk file starts, read back through the shell's own object.
bool read_shortcut(const std::string& path, shortcut* out) {
  CoInitialize(nullptr);
  IShellLinkW* link = nullptr;
  bool ok = false;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&link)))) {
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      if (SUCCEEDED(file->Load(wide(path).c_str(), STGM_READ))) {
        wchar_t text[MAX_PATH * 4] = {};
        ok = SUCCEEDED(link->GetPath(text, MAX_PATH * 4, nullptr, 0));
        out->target = utf8(text);
        text[0] = 0;
        link->GetArguments(text, MAX_PATH * 4);
        out->arguments = utf8(text);
        text[0] = 0;
        link->GetWorkingDirectory(text, MAX_PATH * 4);
        out->folder = utf8(text);
      }
      file->Release();
    }
    link->Release();
  }
  CoUninitialize();
  return ok;
}

std::string folder_of(const std::string& path) { return path.substr(0, path.find_last_of('\\')); }

struct installed_test : ::testing::Test {
  std::string program, menu, tree;
  int games = 0;
  void SetUp() override {
    program = setting("PURGA_RIG_PROGRAM");
    menu = setting("PURGA_RIG_MENU");
    tree = setting("PURGA_RIG_TREE");
    games = std::atoi(setting("PURGA_RIG_GAMES").c_str());
    if (program.empty() || menu.empty() || tree.empty())
      GTEST_SKIP() << "PURGA_RIG_PROGRAM, PURGA_RIG_MENU and PURGA_RIG_TREE name no installed program";
  }
};

TEST_F(installed_test, TheStartMenuEntryStartsTheProgramWithTheInstalledDatabase) {
  shortcut entry;
  ASSERT_TRUE(read_shortcut(menu + "\\Purgatex.lnk", &entry)) << menu;
  EXPECT_EQ(lower(entry.target), lower(program));
  EXPECT_EQ(lower(entry.folder), lower(folder_of(program)));

  rig_program p;
  p.exe = entry.target;
  std::string args = entry.arguments.empty() ? quote_arg(tree) : entry.arguments + " " + quote_arg(tree);
  ASSERT_TRUE(p.start(args, entry.folder, "")) << p.failure;
  ASSERT_TRUE(p.wait_main_window()) << p.failure << ": " << [&] {
    std::string boxes;
    for (HWND d : program_dialogs(p.process.dwProcessId)) boxes += "[" + dialog_text(d) + "]";
    return boxes;
  }();
  ASSERT_TRUE(search_to_end(p, IDM_SEARCH_LOG));
  std::vector<std::string> log = p.list_lines(IDC_LOG_LIST);
  long found = std::count_if(log.begin(), log.end(),
                             [](const std::string& l) { return l.compare(0, 20, "Game found        : ") == 0; });
  EXPECT_EQ(found, games);

  // The games list is that of the installed database.
  p.command(IDM_GAMES_LIST);
  HWND viewer = help_viewer_showing(std::to_string(games) + " games:");
  HWND any = find_any_window(L"MS_WINHELP", "");
  EXPECT_NE(viewer, nullptr) << "no games list of " << games << " games; the viewer shows: "
                             << (any ? help_topic_shown(any) : std::string("(no viewer)"));
  if (viewer) close_help_viewer(viewer);
  p.command(IDM_EXIT);
  HWND ask = wait_dialog(p.process.dwProcessId, "Purgatex");
  ASSERT_NE(ask, nullptr);
  press_button(ask, IDNO);
  EXPECT_EQ(p.wait_exit(), 0);
}

// The console entry opens a command prompt in the install folder that
// shows purgatex.exe's switches; the same command is run here to its end.
TEST_F(installed_test, TheConsoleEntryOpensAPromptForPurgatexExe) {
  shortcut entry;
  ASSERT_TRUE(read_shortcut(menu + "\\Purgatex Console.lnk", &entry)) << menu;
  std::string target = lower(entry.target);
  ASSERT_GE(target.size(), 8u);
  EXPECT_EQ(target.substr(target.size() - 8), "\\cmd.exe") << entry.target;
  EXPECT_EQ(lower(entry.folder), lower(folder_of(program)));
  ASSERT_EQ(entry.arguments.compare(0, 3, "/K "), 0) << entry.arguments;

  std::wstring line = L"\"" + wide(entry.target) + L"\" /C " + wide(entry.arguments.substr(3));
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 0));
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = write_end;
  si.hStdError = write_end;
  si.hStdInput = nullptr;
  PROCESS_INFORMATION pi = {};
  SetEnvironmentVariableW(L"PURGATEX", nullptr);
  ASSERT_TRUE(CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                             wide(entry.folder).c_str(), &si, &pi));
  CloseHandle(write_end);
  std::string out;
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(read_end, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  CloseHandle(read_end);
  WaitForSingleObject(pi.hProcess, rig_wait);
  DWORD code = 99;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  EXPECT_NE(out.find("PURGATEX [search path] [/Flogfile] [/Xexclude] [other switches]"), std::string::npos) << out;
  EXPECT_EQ(code, 0u) << out;
}

// The installer's own pages, worked as a user works them: the database page
// refuses a folder without a database and stays, then takes one. The
// installer's test names in PURGA_RIG_SETUP the installer, in
// PURGA_RIG_NO_DB a folder without a database and in PURGA_RIG_DB one with.
struct installer_pages : ::testing::Test {
  std::string setup, no_db, db;
  PROCESS_INFORMATION process = {};
  void SetUp() override {
    setup = setting("PURGA_RIG_SETUP");
    no_db = setting("PURGA_RIG_NO_DB");
    db = setting("PURGA_RIG_DB");
    if (setup.empty() || no_db.empty() || db.empty()) GTEST_SKIP() << "PURGA_RIG_SETUP names no installer";
  }
  void TearDown() override {
    if (!process.hProcess) return;
    if (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process.hProcess, 99);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  // The installer's window (or one of its boxes) whose texts hold the text.
  HWND showing(const std::string& text) {
    HWND found = nullptr;
    wait_until([&] {
      for (HWND d : program_dialogs(process.dwProcessId))
        if (dialog_text(d).find(text) != std::string::npos) return (found = d) != nullptr;
      return false;
    });
    return found;
  }
  // The folder field of a directory page.
  static HWND field(HWND window) {
    HWND found = nullptr;
    EnumChildWindows(
        window,
        [](HWND child, LPARAM param) -> BOOL {
          wchar_t cls[16] = {};
          GetClassNameW(child, cls, 16);
          if (_wcsicmp(cls, L"Edit") != 0 || !IsWindowVisible(child)) return TRUE;
          *reinterpret_cast<HWND*>(param) = child;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
  }
};

TEST_F(installer_pages, TheDatabasePageRefusesAFolderWithoutOneAndCopiesOne) {
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  std::wstring line = L"\"" + wide(setup) + L"\"";
  ASSERT_TRUE(CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &process));
  HWND welcome = showing("This installs Purgatex");
  ASSERT_NE(welcome, nullptr) << "no welcome page";
  press_button(welcome, IDOK);  // Next
  HWND folder_page = showing("in the following folder");
  ASSERT_NE(folder_page, nullptr) << "no page for the install folder: " << dialog_text(welcome);
  press_button(folder_page, IDOK);
  HWND page = showing("It is copied to");
  ASSERT_NE(page, nullptr) << "no database page: " << dialog_text(folder_page);
  HWND edit = field(page);
  ASSERT_NE(edit, nullptr);

  SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide(no_db).c_str()));
  press_button(page, IDOK);
  HWND refusal = showing("There is no game database in");
  ASSERT_NE(refusal, nullptr) << "a folder without a database was taken";
  EXPECT_NE(refusal, page);
  press_button(refusal, IDOK);
  ASSERT_TRUE(wait_until([&] { return !IsWindow(refusal); }));
  // Still the database page.
  EXPECT_NE(dialog_text(page).find("It is copied to"), std::string::npos);

  SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide(db).c_str()));
  press_button(page, IDOK);
  HWND finish = showing("the game database is in");
  ASSERT_NE(finish, nullptr) << "no finish page that names the database";
  press_button(finish, IDOK);  // Finish
  ASSERT_EQ(WaitForSingleObject(process.hProcess, rig_search_wait), WAIT_OBJECT_0);
  DWORD code = 99;
  GetExitCodeProcess(process.hProcess, &code);
  EXPECT_EQ(code, 0u);
}

}  // namespace
