// File > Print Log on the print spooler's PDF printer: the pages come back
// through pdftotext and must hold the log's lines whole, in a fixed-pitch
// font that fits the longest of them, broken where the page's last line
// position is passed; Cancel in the abort dialog drops the job at the end
// of a page. Run by printing.sh, which starts the spooler first;
// PURGA_PDF_DIR names where the printer's files land (Windows form) and
// PURGA_PDF_UNIX_DIR the same directory for pdftotext.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "windows/rig/menu_table.h"
#include "windows/rig/rig.h"
#include "windows/rig/steps.h"
#include "windows/rig/world.h"

namespace {

std::string env(const char* name) {
  wchar_t buf[4096];
  DWORD n = GetEnvironmentVariableW(wide(name).c_str(), buf, 4096);
  return n > 0 && n < 4096 ? utf8(std::wstring(buf, n)) : std::string();
}

std::set<std::string> pdf_files(const std::string& dir) {
  std::set<std::string> out;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(wide(dir + "\\*.pdf").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return out;
  do out.insert(utf8(fd.cFileName));
  while (FindNextFileW(h, &fd));
  FindClose(h);
  return out;
}

// Runs pdftotext on a PDF of the printer's directory; the pages of its
// text, split at form feeds, each as its non-empty lines with runs of
// blanks made one.
std::vector<std::vector<std::string>> pdf_pages(const std::string& name) {
  std::string unix_dir = env("PURGA_PDF_UNIX_DIR");
  std::string txt = "purga-print-" + std::to_string(GetCurrentProcessId()) + ".txt";
  std::wstring line = L"start.exe /wait /unix /usr/bin/pdftotext -layout \"" + wide(unix_dir + "/" + name) + L"\" \"" +
                      wide(unix_dir + "/" + txt) + L"\"";
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  std::vector<std::vector<std::string>> pages;
  if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
    return pages;
  WaitForSingleObject(pi.hProcess, rig_wait);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  std::string path = env("PURGA_PDF_DIR") + "\\" + txt;
  std::string text = file_text(path);
  DeleteFileW(wide(path).c_str());
  pages.emplace_back();
  std::string current;
  auto end_line = [&] {
    std::string squeezed;
    for (char c : current) {
      if (c == ' ' && (squeezed.empty() || squeezed.back() == ' ')) continue;
      squeezed += c;
    }
    while (!squeezed.empty() && squeezed.back() == ' ') squeezed.pop_back();
    if (!squeezed.empty()) pages.back().push_back(squeezed);
    current.clear();
  };
  // The printer's font gives '-' as the hyphen glyph, which comes back as
  // a soft hyphen.
  for (size_t at; (at = text.find("\xC2\xAD")) != std::string::npos;) text.replace(at, 2, "-");
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      end_line();
    } else if (c == '\f') {
      end_line();
      pages.emplace_back();
    } else {
      current += c;
    }
  }
  end_line();
  // pdftotext ends the last page with a form feed too.
  if (!pages.empty() && pages.back().empty()) pages.pop_back();
  return pages;
}

std::string squeezed(const std::string& line) {
  std::string out;
  for (char c : line) {
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// A directory below the tree whose name makes the path of game's program,
// as the log shows it, exactly `length` characters long.
std::string dir_for_path_length(const rig_world& world, const db_game& game, size_t length) {
  std::string head = world.tree + "\\";
  size_t name = length - head.size() - 1 - game.exe_name.size();
  return head + std::string(name, 'L');
}

struct session {
  rig_world world;
  rig_program program;
  std::string pdf_dir = env("PURGA_PDF_DIR");
  DWORD pid() { return program.process.dwProcessId; }
  // With long_lines, game 1 is found twice more: where its "Game found" line
  // is 79 characters, the longest line the report makes, and where it is
  // carried on a further line.
  void start(int games, bool long_lines = false) {
    ASSERT_FALSE(pdf_dir.empty()) << "run by printing.sh";
    db_list list;
    for (int n = 1; n <= games; ++n) list.push_back(sample_game(n, 2));
    ASSERT_EQ(world.build(list), "");
    if (long_lines) {
      const db_game& g = world.games[0];
      ASSERT_EQ(fake_game_dir(g, dir_for_path_length(world, g, 79 - 20)), "");
      ASSERT_EQ(fake_game_dir(g, dir_for_path_length(world, g, 79 - 20) + "\\" + std::string(40, 'c')), "");
    }
    ASSERT_TRUE(program.start(quote_arg(world.tree), world.root.path, world.data)) << program.failure;
    ASSERT_TRUE(program.wait_main_window()) << program.failure;
  }
  // The lines the program drew on the printer, with their heights.
  std::vector<rig_program::drawn> printed() {
    std::vector<rig_program::drawn> out;
    for (const rig_program::drawn& d : program.drawn_texts())
      if (!d.window) out.push_back(d);
    return out;
  }
};

// OK in the print dialog: the default printer, which is the PDF printer.
bool print_on_default_printer(session& s) {
  s.program.command(IDM_PRINT_LOG);
  HWND dialog = wait_dialog(s.pid(), "Print");
  if (!dialog) return false;
  press_button(dialog, IDOK);
  return true;
}

TEST(Printing, PagesHoldTheLogAndBreakAfterTheLastLinePosition) {
  session s;
  s.start(16, true);
  ASSERT_TRUE(search_to_end(s.program, IDM_SEARCH_LOG));
  std::vector<std::string> log = s.program.list_lines(IDC_LOG_LIST);
  size_t longest = 0;
  for (const std::string& l : log) longest = std::max(longest, l.size());
  ASSERT_EQ(longest, 79u) << "the log is to hold the report's longest lines";
  std::set<std::string> before = pdf_files(s.pdf_dir);
  s.program.clear_texts();
  ASSERT_TRUE(print_on_default_printer(s));

  // Every line at x 0, from position 3 of a page on, one line height apart.
  std::vector<rig_program::drawn> printed;
  ASSERT_TRUE(wait_until([&] { return (printed = s.printed()).size() == log.size(); })) << printed.size();
  for (size_t i = 0; i < log.size(); ++i) EXPECT_EQ(printed[i].text, log[i]) << i;
  ASSERT_GT(printed[0].y, 0);
  int height = printed[0].y / 3;
  size_t per_page = 0;
  while (per_page < printed.size() && printed[per_page].y >= printed[0].y &&
         (per_page == 0 || printed[per_page].y > printed[per_page - 1].y))
    ++per_page;
  ASSERT_LT(per_page, log.size()) << "the log is to fill more than one page";
  for (size_t i = 0; i < printed.size(); ++i) {
    EXPECT_EQ(printed[i].x, 0);
    EXPECT_EQ(printed[i].y, static_cast<int>(3 + i % per_page) * height) << i;
    // Within the printable width, in a fixed-pitch font.
    EXPECT_GT(printed[i].page, 0);
    EXPECT_LE(printed[i].width, printed[i].page) << printed[i].text;
    EXPECT_EQ(printed[i].fixed, 1) << printed[i].text;
  }

  std::string pdf;
  ASSERT_TRUE(wait_until([&] {
    for (const std::string& f : pdf_files(s.pdf_dir))
      if (!before.count(f)) pdf = f;
    return !pdf.empty();
  })) << "no PDF came out of the printer";
  std::vector<std::vector<std::string>> pages;
  size_t expected_pages = (log.size() + per_page - 1) / per_page + (log.size() % per_page == 0 ? 1 : 0);
  ASSERT_TRUE(wait_until([&] { return (pages = pdf_pages(pdf)).size() == expected_pages; })) << pages.size();
  for (size_t p = 0; p < pages.size(); ++p) {
    std::vector<std::string> want;
    for (size_t i = p * per_page; i < log.size() && i < (p + 1) * per_page; ++i)
      if (!squeezed(log[i]).empty()) want.push_back(squeezed(log[i]));
    // Every line whole.
    EXPECT_EQ(pages[p], want) << "page " << p + 1;
  }
  DeleteFileW(wide(s.pdf_dir + "\\" + pdf).c_str());
}

TEST(Printing, CancelDropsTheJobAtTheEndOfThePage) {
  session s;
  s.start(10);
  // Enough lines for three pages at least.
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(search_to_end(s.program, IDM_SEARCH_LOG));
  std::set<std::string> before = pdf_files(s.pdf_dir);
  s.program.clear_texts();
  // The first page end waits until Cancel is in the abort dialog's queue:
  // the first page is the last, however fast the pages go.
  ASSERT_EQ(s.program.ask_probe("hold_page 1"), "ok");
  ASSERT_TRUE(print_on_default_printer(s));
  bool held = wait_until([&] { return s.program.ask_probe("held") == "1"; });
  // The program is held: its dialog's title is read without asking it.
  HWND abort = nullptr;
  for (HWND d : program_dialogs(s.pid())) {
    wchar_t title[64] = {};
    GetWindowTextW(d, title, 64);
    if (std::wstring(title) == L"Print Log File") abort = d;
  }
  if (abort) PostMessageW(abort, WM_COMMAND, IDCANCEL, 0);
  s.program.ask_probe("release");
  ASSERT_TRUE(held) << "no page was ended";
  ASSERT_NE(abort, nullptr);
  ASSERT_TRUE(wait_until([&] { return !IsWindow(abort); }));
  EXPECT_TRUE(IsWindowEnabled(s.program.main));

  std::vector<rig_program::drawn> printed = s.printed();
  ASSERT_FALSE(printed.empty());
  size_t per_page = 1;
  while (per_page < printed.size() && printed[per_page].y > printed[per_page - 1].y) ++per_page;
  EXPECT_EQ(printed.size(), per_page) << "the first page only";
  ASSERT_GT(s.program.list_lines(IDC_LOG_LIST).size(), 2 * per_page) << "the log is to fill more pages";

  // The same log printed again: the spooler takes its jobs in turn, so
  // once this one is out whole, the cancelled one would be out too.
  std::vector<std::string> log = s.program.list_lines(IDC_LOG_LIST);
  std::string last_line;
  for (const std::string& l : log)
    if (!squeezed(l).empty()) last_line = squeezed(l);
  ASSERT_TRUE(print_on_default_printer(s));
  std::string whole;
  ASSERT_TRUE(wait_until([&] {
    for (const std::string& f : pdf_files(s.pdf_dir)) {
      if (before.count(f)) continue;
      std::vector<std::vector<std::string>> pages = pdf_pages(f);
      if (pages.size() > 2 && !pages.back().empty() && pages.back().back() == last_line) whole = f;
    }
    return !whole.empty();
  })) << "the second job did not come out";
  for (const std::string& f : pdf_files(s.pdf_dir)) {
    if (before.count(f)) continue;
    EXPECT_EQ(f, whole) << "a dropped job printed " << f;
  }
  DeleteFileW(wide(s.pdf_dir + "\\" + whole).c_str());
}

}  // namespace
