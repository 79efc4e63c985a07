#include "dos/render_curses.h"

#include <gtest/gtest.h>

#include "dos/menu.h"

namespace {

struct mono_case {
  const char* what;
  uint8_t attr;
  int expect;
};

TEST(render_mono, layout_colours_map_to_reverse_bold_and_underline) {
  const mono_case cases[] = {
      {"desk, black on grey", colour_black_on_grey, 0},
      {"button, black on cyan", colour_black_on_cyan, 0},
      {"selected button, black on green", colour_black_on_green, mono_reverse},
      {"hot letter of a button", 0x34, mono_underline},
      {"hot letter of the selected button", 0x24, mono_reverse | mono_underline},
      {"panels, bright white on blue", colour_white_on_blue, mono_bold},
      {"values, yellow on blue", colour_yellow_on_blue, mono_bold},
      {"message box, bright white on red", colour_white_on_red, mono_reverse | mono_bold},
      {"shadow over a panel, black on blue", colour_black_on_blue, 0},
      {"editor's inverted text, blue on grey", 0x71, mono_reverse},
      {"blink is not shown", 0x9F, mono_bold},
      {"plain text", 0x07, 0},
  };
  for (const mono_case& mc : cases) {
    SCOPED_TRACE(mc.what);
    EXPECT_EQ(mono_attributes(mc.attr), mc.expect);
  }
}

TEST(render_mono, selection_hot_letters_and_brightness_stay_apart) {
  // Every pair that colours tell apart on the menu stays apart without them.
  const uint8_t apart[][2] = {
      {colour_black_on_cyan, colour_black_on_green},  // button, selected button
      {colour_black_on_cyan, 0x34},                   // button, its hot letter
      {colour_black_on_green, 0x24},                  // selected, its hot letter
      {0x34, 0x24},                                   // the two hot letters
      {colour_white_on_blue, 0x17},                   // bright and normal text
      {colour_white_on_blue, 0x71},                   // entry, its inverted text
  };
  for (const auto& pair : apart)
    EXPECT_NE(mono_attributes(pair[0]), mono_attributes(pair[1])) << std::hex << int(pair[0]) << " " << int(pair[1]);
}

}  // namespace
