// The page breaks of Print Log: each page holds positions 3 to the last
// line position, a page is ended as soon as its last position is passed,
// and a refused page end stops the lines there.
#include "windows/print_log.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

struct recorded_target : print_target {
  std::vector<std::string> events;  // "3:text" for a line, "|" for a page end
  int refuse_at = -1;               // the page end (from 0) that stops printing
  int page_ends = 0;
  void line(int position, const mystring& text) override {
    events.push_back(std::to_string(position) + ":" + std::string(text.c_str()));
  }
  int end_page() override {
    events.push_back("|");
    return page_ends++ == refuse_at ? 0 : 1;
  }
};

myvector<mystring> numbered(int n) {
  myvector<mystring> lines;
  for (int i = 1; i <= n; ++i) lines.push_back(mystring(std::to_string(i).c_str()));
  return lines;
}

TEST(PrintLines, PageBreaks) {
  struct row {
    int lines, last_position, refuse_at;
    int done;
    std::vector<std::string> events;
  } rows[] = {
      {0, 5, -1, 1, {}},
      {2, 5, -1, 1, {"3:1", "4:2"}},
      // Exactly full: the page is ended at once; the caller's last page end
      // then gives an empty page.
      {3, 5, -1, 1, {"3:1", "4:2", "5:3", "|"}},
      {4, 5, -1, 1, {"3:1", "4:2", "5:3", "|", "3:4"}},
      {7, 5, -1, 1, {"3:1", "4:2", "5:3", "|", "3:4", "4:5", "5:6", "|", "3:7"}},
      // A page with room for one line only.
      {2, 3, -1, 1, {"3:1", "|", "3:2", "|"}},
      // Cancelled or failed at the end of the first page: nothing more.
      {7, 5, 0, 0, {"3:1", "4:2", "5:3", "|"}},
      {7, 5, 1, 0, {"3:1", "4:2", "5:3", "|", "3:4", "4:5", "5:6", "|"}},
  };
  for (const row& r : rows) {
    recorded_target t;
    t.refuse_at = r.refuse_at;
    EXPECT_EQ(print_lines(numbered(r.lines), r.last_position, t), r.done) << r.lines << " lines";
    EXPECT_EQ(t.events, r.events) << r.lines << " lines, last position " << r.last_position;
  }
}

// The printer's font, tried on the screen's context: fixed pitch, and the
// widest line fits the width without the font being needlessly small.
TEST(PrintFont, FixedPitchAndTheWidestLineFits) {
  HDC dc = CreateDCW(L"DISPLAY", nullptr, nullptr, nullptr);
  ASSERT_NE(dc, nullptr);
  int page_width = GetDeviceCaps(dc, HORZRES);
  struct row {
    int longest;  // characters of the longest line
    int columns;  // what must fit: the longest line, 80 at least
  } rows[] = {{0, 80}, {40, 80}, {79, 80}, {80, 80}, {119, 119}, {127, 127}};
  for (const row& r : rows) {
    myvector<mywstring> lines;
    lines.push_back(mywstring(L"Game found        : c:\\games"));
    lines.push_back(mywstring(static_cast<size_t>(r.longest), L'W'));
    lines.push_back(mywstring());
    HFONT font = make_print_font(dc, lines);
    ASSERT_NE(font, nullptr) << r.longest;
    HGDIOBJ old = SelectObject(dc, font);
    SIZE narrow = {}, wide = {}, ruler = {};
    GetTextExtentPoint32W(dc, L"iiiiiiiiii", 10, &narrow);
    GetTextExtentPoint32W(dc, L"WWWWWWWWWW", 10, &wide);
    EXPECT_EQ(narrow.cx, wide.cx) << "not fixed pitch, " << r.longest;
    mywstring columns(static_cast<size_t>(r.columns), L'M');
    GetTextExtentPoint32W(dc, columns.c_str(), r.columns, &ruler);
    EXPECT_LE(ruler.cx, page_width) << r.longest;
    EXPECT_GT(ruler.cx, page_width * 4 / 5) << "the font is smaller than it need be, " << r.longest;
    SelectObject(dc, old);
    DeleteObject(font);
  }
  DeleteDC(dc);
}

}  // namespace
