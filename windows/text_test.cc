/*
 * Checks the cut at its limits, around a surrogate pair, and the conversions in both directions.
 */
#include "windows/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

mywstring w(const std::wstring& s) { return mywstring(s.begin(), s.end()); }

TEST(shorten_path_left, KeepsShortTextsAndCutsLongOnesFromTheLeft) {
  struct row {
    // 60 is the width asked for, so 60 and 61 are the two sides of the limit.
    size_t length;
    bool cut;
  } rows[] = {{0, false}, {59, false}, {60, false}, {61, true}, {300, true}};
  for (const row& r : rows) {
    std::wstring text;
    for (size_t i = 0; i < r.length; ++i) text += static_cast<wchar_t>(L'a' + i % 26);
    mywstring out = shorten_path_left(w(text), 60);
    if (!r.cut) {
      EXPECT_EQ(out, w(text)) << r.length;
      continue;
    }
    ASSERT_EQ(out.size(), 60u) << r.length;
    EXPECT_EQ(out.substr(0, 4), w(L"\\...")) << r.length;
    // The mark takes 4 of the 60 characters, leaving the last 56.
    EXPECT_EQ(out.substr(4), w(text.substr(r.length - 56))) << r.length;
  }
}

TEST(shorten_path_left, NeverStartsInsideASurrogatePair) {
  // A character outside the basic plane straddles the cut.
  std::wstring text = std::wstring(10, L'x') + L"\xD83C\xDFAE" + std::wstring(55, L'y');
  // The text has 67 units, so keeping 56 would start at index 11, the pair's second half. The
  // start moves to 12 and 55 remain.
  mywstring out = shorten_path_left(w(text), 60);
  EXPECT_EQ(out, w(L"\\..." + std::wstring(55, L'y')));
}

TEST(text, Utf8AndWideRoundTrip) {
  for (const char* s : {"", "c:\\games\\doom.exe", "c:\\spiele\\\xC3\xBC" "ber\\\xE2\x82\xAC.exe", "\xF0\x9F\x8E\xAE"}) {
    mywstring wide = to_wide(s);
    EXPECT_EQ(std::string(to_utf8(wide).c_str()), s);
  }
  EXPECT_EQ(to_wide("\xC3\xA9").size(), 1u);
}

}  // namespace
