/*
 * Feeds text to the log through log_list_append, log_text and log_print, then reads back what
 * stays in app.log_list and what has moved to log_overflow. The cases fix the limits on both
 * sides: 801 lines in the list, 79 bytes in a pending line, 119 in a printed piece. They also
 * check that a cut loses no bytes, so pieces joined in order must give the input again.
 */
#include "windows/log_list.h"

#include <string>

#include "windows/window_test_fixture.h"

namespace {

struct log_list_test : list_boxes {
  void SetUp() override {
    list_boxes::SetUp();
    // The store and the pending line are globals: text left by an earlier test would come out in
    // front of this one's first line.
    free_log_overflow();
    pending_line.fill = 0;
  }
  void TearDown() override {
    free_log_overflow();
    pending_line.fill = 0;
    list_boxes::TearDown();
  }
  std::vector<std::string> lines() { return list_box_lines(app.log_list); }
  // The store's lines, each ended by its zero byte.
  std::vector<std::string> stored() {
    std::vector<std::string> out;
    const myvector<char>& s = log_overflow.store;
    // Each step passes the line and its zero byte, so a blank line (" " and the zero) moves at by
    // 2.
    for (size_t at = 0; at < s.size();) {
      std::string line(&s[at]);
      EXPECT_LT(at + line.size(), s.size()) << "a stored line lacks its zero byte";
      out.push_back(line);
      at += line.size() + 1;
    }
    return out;
  }
};

std::string numbered(int i) { return "line " + std::to_string(i); }

TEST_F(log_list_test, KeepsTheNewest801LinesAndStoresTheRestInOrder) {
  struct row {
    int added;
    int in_list;
    int stored;
  } rows[] = {{800, 800, 0}, {801, 801, 0}, {802, 801, 1}, {805, 801, 4}};
  for (const row& r : rows) {
    clear_log();
    for (int i = 1; i <= r.added; ++i) log_list_append(numbered(i).c_str());
    std::vector<std::string> list = lines();
    ASSERT_EQ(static_cast<int>(list.size()), r.in_list) << r.added;
    EXPECT_EQ(list.front(), numbered(r.stored + 1)) << r.added;
    EXPECT_EQ(list.back(), numbered(r.added)) << r.added;
    EXPECT_EQ(static_cast<int>(log_overflow.line_count), r.stored) << r.added;
    std::vector<std::string> want;
    for (int i = 1; i <= r.stored; ++i) want.push_back(numbered(i));
    EXPECT_EQ(stored(), want) << r.added;
  }
}

TEST_F(log_list_test, AnEmptyLineIsStoredAsOneBlank) {
  log_list_append("");
  log_list_append("second");
  // With the two lines above this makes 803, so exactly two are moved: 2 bytes for the blank and 7
  // for "second", zero bytes included.
  for (int i = 0; i < 801; ++i) log_list_append("filler");
  EXPECT_EQ(stored(), (std::vector<std::string>{" ", "second"}));
  EXPECT_EQ(log_overflow.store.size(), 2u + 7u);
}

TEST_F(log_list_test, ClearingEmptiesListAndStore) {
  for (int i = 0; i < 803; ++i) log_list_append("x");
  ASSERT_EQ(log_overflow.line_count, 2u);
  clear_log();
  EXPECT_TRUE(lines().empty());
  EXPECT_TRUE(log_overflow.store.empty());
  EXPECT_EQ(log_overflow.line_count, 0u);
  // The next line starts a new store once the list is full again.
  for (int i = 0; i < 802; ++i) log_list_append(numbered(i).c_str());
  EXPECT_EQ(stored(), std::vector<std::string>{numbered(0)});
}

TEST_F(log_list_test, ReportTextBecomesLinesAtEachNewline) {
  struct row {
    std::vector<const char*> pieces;
    std::vector<std::string> lines;
    int pending;
  } rows[] = {
      {{"no newline yet"}, {}, 14},
      {{"Game ", "found", "\n"}, {"Game found"}, 0},
      {{"a\n\nb\n"}, {"a", "", "b"}, 0},
      {{"\n"}, {""}, 0},
      {{"first\nsecond"}, {"first"}, 6},
  };
  for (const row& r : rows) {
    clear_log();
    // clear_log leaves the pending line alone, so a row that ends without a newline would leak
    // into the next one.
    pending_line.fill = 0;
    for (const char* p : r.pieces) log_text(p);
    EXPECT_EQ(lines(), r.lines) << r.pieces[0];
    EXPECT_EQ(pending_line.fill, r.pending) << r.pieces[0];
  }
}

TEST_F(log_list_test, PendingTextSurvivesUntilItsNewline) {
  log_text("Purgatex Log File.    ");
  EXPECT_TRUE(lines().empty());
  // The first newline ends the joined line, the second finds nothing pending and adds an empty
  // one.
  log_text("Date and Time: now\n\n");
  EXPECT_EQ(lines(), (std::vector<std::string>{"Purgatex Log File.    Date and Time: now", ""}));
}

TEST_F(log_list_test, LongLinesAreCarriedOnWhole) {
  // The buffer of 80 keeps one byte for the closing zero. Byte 80 finds it full, sends 79 on and
  // starts the next line; at exactly 79 the newline does the flush, so no empty line follows.
  struct row {
    size_t length;
    std::vector<size_t> pieces;
  } rows[] = {{78, {78}}, {79, {79}}, {80, {79, 1}}, {158, {79, 79}}, {200, {79, 79, 42}}};
  for (const row& r : rows) {
    clear_log();
    std::string text;
    for (size_t i = 0; i < r.length; ++i) text += static_cast<char>('a' + i % 26);
    log_text((text + "\n").c_str());
    std::vector<std::string> list = lines();
    std::vector<size_t> sizes;
    std::string joined;
    for (const std::string& l : list) {
      sizes.push_back(l.size());
      joined += l;
    }
    EXPECT_EQ(sizes, r.pieces) << r.length;
    EXPECT_EQ(joined, text) << r.length;
  }
}

TEST_F(log_list_test, CarryingNeverSplitsACharacter) {
  // Each row ends its 79th byte inside a character of 2, 3 or 4 bytes.
  for (const char* wide_char : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x8E\xAE"}) {
    clear_log();
    // The 78 letters and the character's first byte fill the 79 places. The next byte continues
    // that character, so the cut falls back to 78 and the first byte opens the second line.
    std::string text = std::string(78, 'p') + wide_char + "tail";
    log_text((text + "\n").c_str());
    std::vector<std::string> list = lines();
    ASSERT_EQ(list.size(), 2u) << wide_char;
    EXPECT_EQ(list[0], std::string(78, 'p'));
    EXPECT_EQ(list[1], std::string(wide_char) + "tail");
  }
}

TEST_F(log_list_test, PrintedMessagesAreOneLineWithTheirNewlines) {
  // log_print does not split at newlines, and its result counts the whole message: the newline and
  // 20 characters.
  EXPECT_EQ(log_print("\nMax game number is 7"), 21);
  EXPECT_EQ(lines(), std::vector<std::string>{"\nMax game number is 7"});
  clear_log();
  std::string longer(250, 'm');
  EXPECT_EQ(log_print(longer.c_str()), 250);
  std::vector<std::string> list = lines();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].size(), 119u);
  EXPECT_EQ(list[1].size(), 119u);
  EXPECT_EQ(list[0] + list[1] + list[2], longer);
}

TEST_F(log_list_test, LinesPastTheListGoToTheStoreWholeWhateverTheirLength) {
  // Printed as 119, 119 and 62 bytes. The 801 fillers then bring the total to 804 lines, which
  // pushes out just these three.
  std::string longest(300, 'q');
  log_print(longest.c_str());  // three lines in the list
  for (int i = 0; i < 801; ++i) log_list_append("filler");
  std::vector<std::string> s = stored();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0] + s[1] + s[2], longest);
}

}  // namespace
