#include "windows/panel.h"

#include "windows/dialog_units.h"
#include "windows/paint.h"

value_field value_fields[value_rows];
const char* const blank_labels[] = {" ", ""};
const char* const* shown_labels = nullptr;

void build_value_fields() {
  const RECT& panel = layout.info_panel;
  for (int i = 0; i < value_rows; ++i) {
    value_fields[i].x = static_cast<int16_t>(panel.left + scaled(150));
    value_fields[i].y = static_cast<int16_t>(panel.top + scaled(10 + 30 * i));
    value_fields[i].text.clear();
  }
}

static void draw_text(HDC dc, int x, int y, const mywstring& text) {
  SetBkMode(dc, TRANSPARENT);
  TextOutW(dc, x, y, text.c_str(), static_cast<int>(text.size()));
}

void panel_draw_labels(HDC dc, const char* const* labels) {
  if (labels) shown_labels = labels;
  if (!shown_labels || !dc) return;
  const RECT& panel = layout.info_panel;
  draw_frame_3d(dc, panel, drawing_objects.pattern_brush, look_sunken);
  // The first label is drawn even when it is empty; the set ends before the
  // next empty one.
  for (int k = 1; k == 1 || shown_labels[k - 1][0]; ++k)
    draw_text(dc, panel.left + scaled(10), panel.top + scaled(15 * k - 5), to_wide(shown_labels[k - 1]));
}

void panel_draw_field(HDC dc, int row, const char* text) {
  if (row < 1 || row > value_rows) return;
  value_field& field = value_fields[row - 1];
  if (text) {
    field.text = shorten_path_left(to_wide(text), value_text_max);
  } else if (field.text.empty()) {
    return;
  }
  if (dc) draw_text(dc, field.x, field.y, field.text);
}
