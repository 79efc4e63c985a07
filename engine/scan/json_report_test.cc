// The JSON strings of the machine-readable report: escapes, and names that
// are not UTF-8 kept exactly beside their readable form.
#include <gtest/gtest.h>

#include "engine/scan/json_report.h"

TEST(JsonMember, EscapesAndKeepsBadBytes) {
  struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"GAMES/DOOM.EXE", "\"p\":\"GAMES/DOOM.EXE\""},
      {"a\"b\\c", "\"p\":\"a\\\"b\\\\c\""},
      {"line\nbreak\t\x01", "\"p\":\"line\\nbreak\\t\\u0001\""},
      {"caf\xC3\xA9", "\"p\":\"caf\xC3\xA9\""},
      // A lone byte past ASCII: readable with U+FFFD, exact in hex.
      {"x\xE9y", "\"p\":\"x\xEF\xBF\xBDy\",\"p_hex\":\"78e979\""},
      // A sequence cut short is not UTF-8 either.
      {"\xC3", "\"p\":\"\xEF\xBF\xBD\",\"p_hex\":\"c3\""},
      {"", "\"p\":\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(json_member("p", c.text), c.want) << c.text;
}
