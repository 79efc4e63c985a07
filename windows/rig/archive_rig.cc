// Compressed files from the window: the stand-in unpackers on the PATH
// unpack a .zip into the scratch directory, the window keeps working while
// one runs, and a Stop chosen meanwhile is asked about once it has ended.
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/test_support/recording_front_end.h"
#include "windows/rig/menu_table.h"
#include "windows/rig/rig.h"
#include "windows/rig/steps.h"
#include "windows/rig/world.h"

namespace {

// An environment variable of the rig (and so of the programs it starts)
// for the length of a test.
struct env_setting {
  std::wstring name, old;
  bool had;
  env_setting(const wchar_t* n, const std::wstring& value) : name(n) {
    wchar_t buf[32768];
    DWORD got = GetEnvironmentVariableW(n, buf, 32768);
    had = got > 0 && got < 32768;
    if (had) old.assign(buf, got);
    SetEnvironmentVariableW(n, value.c_str());
  }
  ~env_setting() { SetEnvironmentVariableW(name.c_str(), had ? old.c_str() : nullptr); }
};

std::wstring path_with_unpackers() {
  wchar_t buf[32768];
  DWORD got = GetEnvironmentVariableW(L"PATH", buf, 32768);
  std::wstring path = wide(program_dir_of_rig() + "unpackers");
  if (got > 0 && got < 32768) path += L";" + std::wstring(buf, got);
  return path;
}

// Game 1 only inside games.zip at the top of the tree; game 2 as it is, in
// its directory below.
struct archive_world {
  rig_world world;
  std::string zip;
  void build() {
    ASSERT_EQ(world.build({sample_game(1, 2), sample_game(2, 2)}), "");
    std::string exe = world.game_dir(0) + "\\game1.exe";
    std::vector<uint8_t> bytes = read_whole_file(exe);
    ASSERT_FALSE(bytes.empty());
    ASSERT_TRUE(DeleteFileW(wide(exe).c_str()));
    zip = world.tree + "\\games.zip";
    ASSERT_EQ(write_stored_zip(zip, {{"readme.txt", {'h', 'i'}}, {"GAME1.EXE", bytes}}), "");
  }
  // The program's scratch directory goes below the world, which goes with
  // the test: a program the test ends at once cannot remove it itself.
  std::wstring scratch_parent() const { return wide(world.root.make_dir("tmp")); }
};

std::vector<std::string> lines_starting(const std::vector<std::string>& lines, const std::string& head) {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if (l.compare(0, head.size(), head) == 0) out.push_back(l.substr(head.size()));
  return out;
}

TEST(Archives, AGameInsideAZipIsFound) {
  archive_world a;
  a.build();
  env_setting path(L"PATH", path_with_unpackers());
  env_setting tmp(L"TMP", a.scratch_parent());
  std::string log = a.world.root.path + "\\unpacker.log";
  env_setting standin_log(L"STANDIN_LOG", wide(log));
  rig_program p;
  ASSERT_TRUE(p.start("/Z " + quote_arg(a.world.tree), a.world.root.path, a.world.data)) << p.failure;
  ASSERT_TRUE(p.wait_main_window()) << p.failure;
  EXPECT_TRUE(checked(p.menu_state(IDM_COMPRESSED)));
  ASSERT_TRUE(search_to_end(p, IDM_SEARCH_LOG));
  std::vector<std::string> lines = p.list_lines(IDC_LOG_LIST);
  EXPECT_EQ(lines_starting(lines, "Game found in     : "), std::vector<std::string>{lower(a.zip)});
  EXPECT_EQ(lines_starting(lines, "Game found        : "),
            std::vector<std::string>{lower(a.world.game_dir(1)) + "\\game2.exe"});
  // pkunzip's command: -o, the archive, the scratch directory, the patterns.
  std::string run = file_text(log);
  ASSERT_EQ(run.compare(0, 3 + a.zip.size(), "-o " + lower(a.zip)), 0) << run;
  EXPECT_NE(run.find("\\ *.exe *.com\n"), std::string::npos) << run;
  EXPECT_NE(lower(run).find(" " + lower(a.world.root.path) + "\\tmp\\ung"), std::string::npos) << run;
}

TEST(Archives, StopDuringTheUnpackIsAskedAboutOnceTheUnpackerHasEnded) {
  archive_world a;
  a.build();
  env_setting path(L"PATH", path_with_unpackers());
  env_setting tmp(L"TMP", a.scratch_parent());
  std::string hold = a.world.root.path + "\\hold";
  ASSERT_EQ(write_text_file(hold, "wait"), "");
  env_setting standin_hold(L"STANDIN_HOLD", wide(hold));
  rig_program p;
  ASSERT_TRUE(p.start("/Z " + quote_arg(a.world.tree), a.world.root.path, a.world.data)) << p.failure;
  ASSERT_TRUE(p.wait_main_window()) << p.failure;

  p.command(IDM_SEARCH_LOG);
  ASSERT_TRUE(wait_until([&] { return file_exists(hold + ".running"); })) << "the unpacker did not start";
  // The window serves its messages while the unpacker runs.
  DWORD_PTR ignored = 0;
  EXPECT_TRUE(SendMessageTimeoutW(p.main, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &ignored));
  EXPECT_FALSE(grayed(p.menu_state(IDM_STOP)));
  // Stop, sent: served by the time the call returns.
  HWND stop = p.control(IDC_STOP_BUTTON);
  ASSERT_TRUE(SendMessageTimeoutW(p.main, WM_COMMAND, MAKEWPARAM(IDC_STOP_BUTTON, BN_CLICKED),
                                  reinterpret_cast<LPARAM>(stop), SMTO_NORMAL, rig_wait, &ignored))
      << "Stop was not served";
  // The unpacker is not cut short, and nothing is asked while it runs: the
  // program goes on waiting for it, again and again, without a question.
  long waits = atol(p.ask_probe("waits").c_str());
  ASSERT_TRUE(wait_until([&] { return atol(p.ask_probe("waits").c_str()) >= waits + 5; }))
      << "the program no longer waits for the unpacker";
  EXPECT_EQ(find_dialog(p.process.dwProcessId, "Attention"), nullptr);
  EXPECT_TRUE(file_exists(hold + ".running"));

  ASSERT_TRUE(DeleteFileW(wide(hold).c_str()));
  HWND ask = wait_dialog(p.process.dwProcessId, "Attention");
  ASSERT_NE(ask, nullptr) << "no stop question after the unpacker ended";
  EXPECT_EQ(dialog_text(ask), "Stop searching ?\n");
  press_button(ask, IDYES);
  ASSERT_TRUE(wait_until([&] {
    std::vector<std::string> line = p.list_lines(IDC_ACTIVITY_LINE);
    return line.size() == 1 && line[0] == "   Search Complete !" && grayed(p.menu_state(IDM_STOP));
  }));
  // The search stopped there: the game in the directory below is not reached.
  EXPECT_TRUE(lines_starting(p.list_lines(IDC_LOG_LIST), "Game found        : ").empty());
}

}  // namespace
