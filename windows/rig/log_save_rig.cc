// File > Save Log File and the save offered by Exit: the whole log, the
// lines moved out of the list first, with CR LF line ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "windows/rig/menu_table.h"
#include "windows/rig/rig.h"
#include "windows/rig/steps.h"
#include "windows/rig/world.h"

namespace {

struct session {
  rig_world world;
  rig_program program;
  DWORD pid() { return program.process.dwProcessId; }
  // A world of `games` games; the program searches its tree.
  void start(int games) {
    db_list list;
    for (int n = 1; n <= games; ++n) list.push_back(sample_game(n, 2));
    ASSERT_EQ(world.build(list), "");
    ASSERT_TRUE(program.start(quote_arg(world.tree), world.root.path, world.data)) << program.failure;
    ASSERT_TRUE(program.wait_main_window()) << program.failure;
  }
};

std::string crlf_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

// The save dialog, the name typed into it and Save pressed; true once the
// dialog has gone.
bool save_as(session& s, const std::string& path) {
  HWND dialog = wait_dialog(s.pid(), "Save As");
  if (!dialog) return false;
  enter_file_name(dialog, path);
  return wait_until([&] { return !IsWindow(dialog); });
}

TEST(SaveLog, MovedLinesFirstThenTheListWithCrLf) {
  session s;
  s.start(40);
  // Each search adds the same number of lines; three of them overflow the
  // list, so that the oldest lines are in the store.
  std::vector<std::string> whole;
  size_t per_search = 0;
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(search_to_end(s.program, IDM_SEARCH_LOG)) << "search " << k;
    std::vector<std::string> list = s.program.list_lines(IDC_LOG_LIST);
    if (k == 0) per_search = list.size();
    ASSERT_GT(per_search, 100u);
    ASSERT_LE(per_search, 801u);
    ASSERT_GE(list.size(), per_search);
    whole.insert(whole.end(), list.end() - static_cast<long>(per_search), list.end());
  }
  ASSERT_GT(whole.size(), 801u);
  std::vector<std::string> list = s.program.list_lines(IDC_LOG_LIST);
  ASSERT_EQ(list.size(), 801u);
  ASSERT_TRUE(std::equal(list.begin(), list.end(), whole.end() - 801));
  // An empty line that moved to the store comes back as one blank.
  std::vector<std::string> expected = whole;
  for (size_t i = 0; i + 801 < expected.size(); ++i)
    if (expected[i].empty()) expected[i] = " ";
  ASSERT_NE(expected, whole) << "the moved lines hold an empty line";

  std::string path = s.world.root.path + "\\saved.log";
  s.program.command(IDM_SAVE_LOG);
  ASSERT_TRUE(save_as(s, path));
  // The file is complete once the program has written it all.
  std::string want = crlf_lines(expected);
  EXPECT_TRUE(wait_until([&] { return file_text(path) == want; }))
      << file_text(path).size() << " bytes of " << want.size();
  // Saved: Exit asks nothing.
  s.program.command(IDM_EXIT);
  EXPECT_EQ(s.program.wait_exit(), 0);
}

TEST(SaveLog, AfterClearScreenTheFileIsEmpty) {
  session s;
  s.start(2);
  ASSERT_TRUE(search_to_end(s.program, IDM_SEARCH_LOG));
  s.program.command(IDM_CLEAR_SCREEN);
  HWND ask = wait_dialog(s.pid(), "Purgatex");
  ASSERT_NE(ask, nullptr);
  press_button(ask, IDYES);
  ASSERT_TRUE(wait_until([&] { return s.program.list_lines(IDC_LOG_LIST).empty(); }));
  std::string path = s.world.root.path + "\\empty.log";
  s.program.command(IDM_SAVE_LOG);
  ASSERT_TRUE(save_as(s, path));
  ASSERT_TRUE(wait_until([&] { return file_exists(path); }));
  bool exists = false;
  EXPECT_EQ(file_text(path, &exists), "");
  EXPECT_TRUE(exists);
}

// The question the save dialog asks before it replaces a file: a box of
// the program other than the save dialog, with Yes and No.
HWND overwrite_question(DWORD pid, HWND save_dialog) {
  HWND found = nullptr;
  wait_until([&] {
    for (HWND d : program_dialogs(pid)) {
      std::vector<int> b = dialog_buttons(d);
      if (d != save_dialog && std::find(b.begin(), b.end(), IDYES) != b.end()) found = d;
    }
    return found != nullptr;
  });
  return found;
}

TEST(SaveLog, AnExistingFileIsReplacedOnlyAfterTheQuestion) {
  session s;
  s.start(1);
  ASSERT_TRUE(search_to_end(s.program, IDM_SEARCH_LOG));
  std::string path = s.world.root.path + "\\old.log";
  ASSERT_EQ(write_text_file(path, "old text\r\n"), "");

  s.program.command(IDM_SAVE_LOG);
  HWND dialog = wait_dialog(s.pid(), "Save As");
  ASSERT_NE(dialog, nullptr);
  enter_file_name(dialog, path);
  HWND question = overwrite_question(s.pid(), dialog);
  ASSERT_NE(question, nullptr);
  press_button(question, IDNO);
  ASSERT_TRUE(wait_until([&] { return !IsWindow(question); }));
  EXPECT_TRUE(IsWindow(dialog)) << "No goes back to the dialog";
  press_button(dialog, IDCANCEL);
  ASSERT_TRUE(wait_until([&] { return !IsWindow(dialog); }));
  EXPECT_EQ(file_text(path), "old text\r\n");

  s.program.command(IDM_SAVE_LOG);
  dialog = wait_dialog(s.pid(), "Save As");
  ASSERT_NE(dialog, nullptr);
  enter_file_name(dialog, path);
  question = overwrite_question(s.pid(), dialog);
  ASSERT_NE(question, nullptr);
  press_button(question, IDYES);
  ASSERT_TRUE(wait_until([&] { return file_text(path) == crlf_lines(s.program.list_lines(IDC_LOG_LIST)); }));
}

TEST(SaveLog, AFileThatCannotBeWrittenIsReportedAndTheLogStaysUnsaved) {
  session s;
  s.start(1);
  ASSERT_TRUE(search_to_end(s.program, IDM_SEARCH_LOG));
  std::string path = s.world.root.path + "\\locked.log";
  ASSERT_EQ(write_text_file(path, "kept\r\n"), "");
  // Held open without sharing: the program cannot open it for writing.
  HANDLE held = CreateFileW(wide(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  s.program.command(IDM_SAVE_LOG);
  HWND dialog = wait_dialog(s.pid(), "Save As");
  ASSERT_NE(dialog, nullptr);
  enter_file_name(dialog, path);
  HWND question = overwrite_question(s.pid(), dialog);
  ASSERT_NE(question, nullptr);
  press_button(question, IDYES);
  HWND error = wait_dialog(s.pid(), "Purgatex");
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(dialog_text(error), "Cannot save Log File\n");
  press_button(error, IDOK);
  CloseHandle(held);
  EXPECT_EQ(file_text(path), "kept\r\n");

  // Still unsaved: Exit asks.
  ASSERT_TRUE(wait_until([&] { return !IsWindow(error); }));
  s.program.command(IDM_EXIT);
  HWND ask = wait_dialog(s.pid(), "Purgatex");
  ASSERT_NE(ask, nullptr);
  EXPECT_EQ(dialog_text(ask), "Save the Log File ?\n");
  press_button(ask, IDNO);
  EXPECT_EQ(s.program.wait_exit(), 0);
}

TEST(SaveLog, ExitSavesOnYesAndEndsEvenWhenTheSaveIsCancelled) {
  for (bool cancel : {false, true}) {
    session s;
    s.start(1);
    ASSERT_TRUE(search_to_end(s.program, IDM_SEARCH_LOG));
    std::vector<std::string> lines = s.program.list_lines(IDC_LOG_LIST);
    s.program.command(IDM_EXIT);
    HWND ask = wait_dialog(s.pid(), "Purgatex");
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(dialog_buttons(ask), (std::vector<int>{IDYES, IDNO, IDCANCEL}));
    press_button(ask, IDYES);
    HWND dialog = wait_dialog(s.pid(), "Save As");
    ASSERT_NE(dialog, nullptr);
    std::string path = s.world.root.path + "\\exit.log";
    if (cancel) {
      press_button(dialog, IDCANCEL);
    } else {
      enter_file_name(dialog, path);
    }
    EXPECT_EQ(s.program.wait_exit(), 0) << cancel;
    EXPECT_EQ(file_exists(path), !cancel);
    if (!cancel) {
      EXPECT_EQ(file_text(path), crlf_lines(lines));
    }
  }
}

// Started on a drive of its own with an empty or a relative search path,
// then made to save the log on another drive, the program still cleans
// where its first search was: the save dialog moves nothing.
TEST(SaveLogElsewhere, TheNextSearchStaysWhereTheFirstBegan) {
  rig_world world;
  ASSERT_EQ(world.build({sample_game(51, 2), sample_game(52, 2)}), "");
  std::string first = world.root.make_dir("first"), other = world.root.make_dir("other");
  private_drive q(first), r(other);
  ASSERT_FALSE(q.letter.empty() || r.letter.empty()) << "no drive letters could be made";
  // The other drive holds a game of the same name as the first one's.
  ASSERT_EQ(fake_game_dir(world.games[0], other + "\\game51"), "");
  ASSERT_EQ(fake_game_dir(world.games[1], other + "\\game52"), "");
  auto names_below = [](const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(std::filesystem::u8path(dir), ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      names.push_back(it->path().u8string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> other_before = names_below(other);
  struct row {
    const char* args;
    std::string searched;  // as the log names it, without letter case
  } rows[] = {{"\"\" /L", lower(q.letter) + "\\"}, {"game51 /L", lower(q.letter) + "\\game51"}};
  for (const row& c : rows) {
    SCOPED_TRACE(c.args);
    ASSERT_EQ(fake_game_dir(world.games[0], first + "\\game51"), "");
    rig_program program;
    ASSERT_TRUE(program.start(c.args, q.letter + "\\", world.data)) << program.failure;
    ASSERT_TRUE(program.wait_main_window()) << program.failure;
    auto results = [&] {
      std::vector<std::string> log = program.list_lines(IDC_LOG_LIST);
      return std::count(log.begin(), log.end(), "  SEARCH FINAL RESULTS");
    };
    auto searches_done = [&](long n) {
      return wait_until([&] { return results() == n && grayed(program.menu_state(IDM_STOP)); }, rig_search_wait);
    };
    ASSERT_TRUE(searches_done(1));
    std::string saved = r.letter + "\\saved.log";
    program.command(IDM_SAVE_LOG);
    HWND dialog = wait_dialog(program.process.dwProcessId, "Save As");
    ASSERT_NE(dialog, nullptr);
    enter_file_name(dialog, saved);
    // Taken away once the program has let go of it: while it is still
    // being written the delete is refused.
    ASSERT_TRUE(wait_until([&] { return file_exists(saved) && DeleteFileW(wide(saved).c_str()); }));

    program.command(IDM_SEARCH_CLEAN);
    HWND box = wait_dialog(program.process.dwProcessId, "Attention");
    ASSERT_NE(box, nullptr);
    press_button(box, IDYES);
    ASSERT_TRUE(searches_done(2));
    EXPECT_EQ(names_below(other), other_before) << "the search went to the drive the log was saved on";
    EXPECT_TRUE(names_below(first + "\\game51").empty()) << "the first search's game is still there";
    std::vector<std::string> log = program.list_lines(IDC_LOG_LIST);
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [&](const std::string& l) { return lower(l) == "search path           : " + c.searched; }),
              2);
  }
}

}  // namespace
