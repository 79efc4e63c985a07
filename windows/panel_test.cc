#include "windows/panel.h"

#include <gtest/gtest.h>

#include "engine/run/run_state.h"
#include "windows/app.h"
#include "windows/paint.h"

namespace {

struct panel_test : ::testing::Test {
  void SetUp() override {
    // Set before the rows are built, which read it: left 10 gives x = 160.
    layout.info_panel = {10, 75, 500, 230};
    build_value_fields();
    shown_labels = nullptr;
  }
  std::string text(int row) {
    mystring t = to_utf8(value_fields[row - 1].text);
    return std::string(t.c_str(), t.size());
  }
};

TEST_F(panel_test, RowsLineUpWithTheirLabels) {
  for (int row = 1; row <= value_rows; ++row) {
    EXPECT_EQ(value_fields[row - 1].x, 160) << row;
    // Label 2 row - 1 is drawn at 75 + 15 (2 row - 1) - 5.
    EXPECT_EQ(value_fields[row - 1].y, 75 + 15 * (2 * row - 1) - 5) << row;
    EXPECT_EQ(text(row), "") << row;
  }
}

TEST_F(panel_test, RowsAreScaledWithTheScreensDotsPerInch) {
  app.dpi = 144;
  build_value_fields();
  app.dpi = 96;
  for (int row = 1; row <= value_rows; ++row) {
    EXPECT_EQ(value_fields[row - 1].x, 10 + 225) << row;
    EXPECT_EQ(value_fields[row - 1].y, 75 + 15 + 45 * (row - 1)) << row;
  }
}

TEST_F(panel_test, RowsKeepTheirValuesForARepaint) {
  panel_draw_field(nullptr, 2, "Doom");
  panel_draw_field(nullptr, 2, nullptr);  // a repaint keeps the value
  EXPECT_EQ(text(2), "Doom");
  panel_draw_field(nullptr, 2, "");
  EXPECT_EQ(text(2), "");
  // Rows outside 1 to 5 are ignored.
  panel_draw_field(nullptr, 0, "x");
  panel_draw_field(nullptr, 6, "x");
  // Row 2 was emptied above, so any text here would have come from row 0 or 6.
  for (int row = 1; row <= value_rows; ++row) EXPECT_EQ(text(row), "") << row;
}

TEST_F(panel_test, ALongValueIsShortenedFromTheLeftToFitItsRow) {
  std::string path = "C:\\GAMES\\ADVENTURE\\SOMEWHERE\\DEEP\\DOWN\\HERE";  // 45 characters
  panel_draw_field(nullptr, 5, path.c_str());
  // The four characters of the mark and the last 35 of the path make 39, a full row.
  EXPECT_EQ(text(5), "\\..." + path.substr(path.size() - 35));
  EXPECT_EQ(text(5).size(), value_text_max);
  // Exactly 39 characters still fit, so nothing is cut.
  std::string fits(value_text_max, 'f');
  panel_draw_field(nullptr, 5, fits.c_str());
  EXPECT_EQ(text(5), fits);
}

TEST_F(panel_test, TheLastLabelSetIsRemembered) {
  // With no set remembered yet, null leaves it null.
  panel_draw_labels(nullptr, nullptr);
  EXPECT_EQ(shown_labels, nullptr);
  panel_draw_labels(nullptr, totals_labels);
  panel_draw_labels(nullptr, nullptr);
  EXPECT_EQ(shown_labels, totals_labels);
  panel_draw_labels(nullptr, blank_labels);
  EXPECT_EQ(shown_labels, blank_labels);
  EXPECT_STREQ(blank_labels[0], " ");
  EXPECT_STREQ(blank_labels[1], "");
}

}  // namespace
