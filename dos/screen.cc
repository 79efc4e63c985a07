// The screen halves of the front-end operations: where on the 80 x 25
// screen the engine's output goes.
#include "dos/screen.h"

#include "dos/kit.h"
#include "dos/menu.h"

int screen_active = 0;

void screen_show_labels(const char* const* labels) { show_strings(labels, layout.info_panel); }

void screen_show_field(int row, const char* text) {
  if (row < 1 || row > 5) return;
  // Row 5 carries the search path in the running totals: shortened from the
  // left like the activity line.
  if (row == 5)
    write_field_path(layout.value_rows[row - 1], text);
  else
    write_field(layout.value_rows[row - 1], text);
}

void screen_show_status(status_place place, const char* text) {
  write_field(place == activity_label ? layout.activity_label : layout.status_line, text);
}

void screen_add_line(const char* text) { write_field_path(layout.activity_line, text); }

void screen_clear_activity() { draw_panel(layout.activity_panel); }
