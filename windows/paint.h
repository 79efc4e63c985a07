// The main window's face: the drawing objects, the layout rectangles, the
// 3D frames, the background, the tool buttons and the control colours.
#pragma once

#include <windows.h>

struct drawing_objects_record {
  HBRUSH pattern_brush = nullptr;  // from bitmap 109
  HBRUSH grey_brush = nullptr;     // solid, 192/192/192
  HFONT list_font = nullptr;       // "courier new", 16 pixels
};
extern drawing_objects_record drawing_objects;

// In client pixels, computed once from the client area (the window cannot
// be resized).
struct layout_record {
  RECT top_band, bottom_band, path_box, info_panel, log_frame, activity_frame, client;
};
extern layout_record layout;

void create_drawing_objects(HINSTANCE instance);
void delete_drawing_objects();
void compute_layout(HWND window);

enum frame_look { look_raised = 0, look_sunken = 1 };
// Fills the rectangle with the brush and draws its edges; the white pen is
// left selected.
void draw_frame_3d(HDC dc, const RECT& r, HBRUSH brush, frame_look look);

// The handlers of WM_ERASEBKGND, WM_PAINT, WM_CTLCOLOR* and WM_DRAWITEM.
void erase_background(HWND window, HDC dc);
void paint_window(HWND window);
HBRUSH control_colour(HWND window, HDC dc, HWND control);
void draw_tool_button(const DRAWITEMSTRUCT* item);
