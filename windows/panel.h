// The info panel: five value rows beside the labels of one label set. The
// panel keeps what it shows, so that a repaint can draw it again.
#pragma once

#include <windows.h>

#include <cstdint>

#include "windows/text.h"

const int value_rows = 5;
const size_t value_text_max = 39;  // characters a value row holds

struct value_field {
  int16_t x = 0;  // client pixels
  int16_t y = 0;
  mywstring text;  // the value last written; empty at start
};
extern value_field value_fields[value_rows];

// One blank label: what Clear Screen leaves in the panel.
extern const char* const blank_labels[];
// The label set shown last; null before the first.
extern const char* const* shown_labels;

// Places the rows in the info panel of the layout; their texts are emptied.
void build_value_fields();

// Shows a label set (null: the remembered one again) with empty rows.
void panel_draw_labels(HDC dc, const char* const* labels);
// Writes a value into row 1 to 5 (null: the stored value again). A value
// longer than a row is shortened from the left.
void panel_draw_field(HDC dc, int row, const char* text);
