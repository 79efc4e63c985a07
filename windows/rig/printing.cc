// File > Print Log on the print spooler's PDF printer: the pages come back
// through pdftotext and must hold the log's lines, broken where the page's
// last line position is passed; Cancel in the abort dialog drops the job at
// the end of a page. Run by printing.sh, which starts the spooler first;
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

struct session {
  rig_world world;
  rig_program program;
  std::string pdf_dir = env("PURGA_PDF_DIR");
  DWORD pid() { return program.process.dwProcessId; }
  void start(int games) {
    ASSERT_FALSE(pdf_dir.empty()) << "run by printing.sh";
    db_list list;
    for (int n = 1; n <= games; ++n) list.push_back(sample_game(n, 2));
    ASSERT_EQ(world.build(list), "");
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
  s.start(10);
  ASSERT_TRUE(search_to_end(s.program, IDM_SEARCH_LOG));
  std::vector<std::string> log = s.program.list_lines(IDC_LOG_LIST);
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
    ASSERT_EQ(pages[p].size(), want.size()) << "page " << p + 1;
    // A line wider than the paper is cut at its edge.
    for (size_t i = 0; i < want.size(); ++i)
      EXPECT_EQ(want[i].compare(0, pages[p][i].size(), pages[p][i]), 0)
          << "page " << p + 1 << ": " << pages[p][i] << " / " << want[i];
  }
  DeleteFileW(wide(s.pdf_dir + "\\" + pdf).c_str());
}

TEST(Printing, CancelDropsTheJobAtTheEndOfThePage) {
  session s;
  s.start(40);
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(search_to_end(s.program, IDM_SEARCH_LOG));
  std::set<std::string> before = pdf_files(s.pdf_dir);
  s.program.clear_texts();
  ASSERT_TRUE(print_on_default_printer(s));
  // The program is held as soon as the abort dialog shows, and Cancel is
  // put in its queue: the page being printed is the last.
  HWND abort = nullptr;
  DWORD start = GetTickCount();
  // Looked for every millisecond, giving the processor back in between:
  // a loop that never sleeps takes a core from the program it waits for.
  while (!(abort = find_dialog(s.pid(), "Print Log File")) && GetTickCount() - start < static_cast<DWORD>(rig_wait))
    Sleep(1);
  ASSERT_NE(abort, nullptr);
  s.program.suspend();
  PostMessageW(abort, WM_COMMAND, IDCANCEL, 0);
  s.program.resume();
  ASSERT_TRUE(wait_until([&] { return !IsWindow(abort); }));
  EXPECT_TRUE(IsWindowEnabled(s.program.main));

  std::vector<rig_program::drawn> printed = s.printed();
  ASSERT_FALSE(printed.empty());
  int first = printed[0].y;
  size_t per_page = 1;
  while (per_page < printed.size() && printed[per_page].y > printed[per_page - 1].y) ++per_page;
  EXPECT_EQ(printed.size() % per_page, 0u) << "whole pages only: " << printed.size() << " lines, " << per_page
                                           << " a page";
  EXPECT_EQ(printed.back().y, printed[per_page - 1].y) << "the last page was printed to its end";
  EXPECT_EQ(first, printed[printed.size() - per_page].y);
  Sleep(3000);
  for (const std::string& f : pdf_files(s.pdf_dir)) EXPECT_TRUE(before.count(f)) << "a dropped job printed " << f;
}

}  // namespace
