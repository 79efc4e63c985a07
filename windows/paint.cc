#include "windows/paint.h"

#include "windows/app.h"
#include "windows/dialog_units.h"
#include "windows/panel.h"
#include "windows/resource_ids.h"

drawing_objects_record drawing_objects;
layout_record layout;

void create_drawing_objects(HINSTANCE instance) {
  HBITMAP pattern = LoadBitmapW(instance, MAKEINTRESOURCEW(IDB_PATTERN));
  drawing_objects.pattern_brush = CreatePatternBrush(pattern);
  DeleteObject(pattern);
  drawing_objects.grey_brush = CreateSolidBrush(RGB(192, 192, 192));
  // Fixed pitch and the modern family, so that where "courier new" is
  // missing the font put in its place keeps the report's columns too.
  drawing_objects.list_font =
      CreateFontW(scaled(16), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, FIXED_PITCH | FF_MODERN, L"courier new");
}

void delete_drawing_objects() {
  if (drawing_objects.list_font) DeleteObject(drawing_objects.list_font);
  if (drawing_objects.grey_brush) DeleteObject(drawing_objects.grey_brush);
  if (drawing_objects.pattern_brush) DeleteObject(drawing_objects.pattern_brush);
  // Resets the record, so that no deleted handle stays behind in it.
  drawing_objects = drawing_objects_record();
}

void compute_layout(HWND window) {
  RECT c;
  GetClientRect(window, &c);
  LONG w = c.right, h = c.bottom;
  // The pixels of a 96 dots-per-inch screen, at the system's.
  auto s = [](int pixels) { return static_cast<LONG>(scaled(pixels)); };
  layout.top_band = {0, 0, w, s(54)};
  layout.bottom_band = {0, h - s(55), w, h};
  layout.path_box = {s(110), h - s(40), w - s(12), h - s(15)};
  layout.info_panel = {s(10), s(75), w - s(12), s(230)};
  layout.log_frame = {s(10), s(250), s(500), s(334)};
  layout.activity_frame = {s(10), s(347), s(500), s(378)};
  layout.client = {0, 0, w, h};
}

// Fills r, then draws its edges in two colours; the look decides which pair is dark. LineTo leaves
// out its end point, so lines may run to r.right while the last pixel inside is r.right - 1. For a
// raised (10, 20, 110, 70) the grey line goes from (109, 21) down to row 69 and left, and the
// white one up column 10 and along row 20 to x = 109.
void draw_frame_3d(HDC dc, const RECT& r, HBRUSH brush, frame_look look) {
  FillRect(dc, &r, brush);
  HPEN shadow = CreatePen(PS_SOLID, 1, RGB(128, 128, 128));
  SelectObject(dc, shadow);
  if (look == look_raised) {
    MoveToEx(dc, r.right - 1, r.top + 1, nullptr);
    LineTo(dc, r.right - 1, r.bottom - 1);
    LineTo(dc, r.left, r.bottom - 1);
    // A pen must not be deleted while it is selected, so the white stock pen takes its place
    // first.
    SelectObject(dc, GetStockObject(WHITE_PEN));
    DeleteObject(shadow);
    // Goes on from the lower left corner, where the last grey line stopped.
    LineTo(dc, r.left, r.top);
    LineTo(dc, r.right, r.top);
  } else {
    MoveToEx(dc, r.left, r.bottom - 1, nullptr);
    LineTo(dc, r.left, r.top);
    LineTo(dc, r.right, r.top);
    SelectObject(dc, GetStockObject(WHITE_PEN));
    DeleteObject(shadow);
    // The white edges start at the other corner, so the position has to be set anew here.
    MoveToEx(dc, r.right - 1, r.top + 1, nullptr);
    LineTo(dc, r.right - 1, r.bottom - 1);
    LineTo(dc, r.left, r.bottom - 1);
  }
}

void erase_background(HWND window, HDC dc) {
  // A brush origin is relative to the device context, which for a window
  // starts at its client corner: (0, 0) keeps the pattern on the client
  // area wherever the window is moved.
  UnrealizeObject(drawing_objects.pattern_brush);
  SetBrushOrgEx(dc, 0, 0, nullptr);
  FillRect(dc, &layout.client, drawing_objects.pattern_brush);
}

static void draw_path_text(HDC dc) {
  SetBkMode(dc, TRANSPARENT);
  HGDIOBJ old = SelectObject(dc, drawing_objects.list_font);
  mywstring& path = app.path_buffer;
  if (!path.empty()) CharUpperBuffW(&path[0], static_cast<DWORD>(path.size()));
  const RECT& box = layout.path_box;
  ExtTextOutW(dc, box.left + scaled(5), box.top + scaled(5), ETO_CLIPPED, &box, path.c_str(),
              static_cast<UINT>(path.size()), nullptr);
  SelectObject(dc, old);
}

// Goes from back to front: each frame fills its whole rectangle, so the path box must follow the
// bottom band it lies in, and all text must follow the frames.
void paint_window(HWND window) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window, &ps);
  draw_frame_3d(dc, layout.top_band, drawing_objects.grey_brush, look_raised);
  draw_frame_3d(dc, layout.bottom_band, drawing_objects.grey_brush, look_raised);
  draw_frame_3d(dc, layout.path_box, drawing_objects.grey_brush, look_sunken);
  draw_frame_3d(dc, layout.info_panel, drawing_objects.pattern_brush, look_sunken);
  draw_frame_3d(dc, layout.log_frame, drawing_objects.pattern_brush, look_sunken);
  draw_frame_3d(dc, layout.activity_frame, drawing_objects.pattern_brush, look_sunken);
  draw_path_text(dc);
  panel_draw_labels(dc, nullptr);
  for (int row = 1; row <= 5; ++row) panel_draw_field(dc, row, nullptr);
  EndPaint(window, &ps);
}

// The brush still belongs to drawing_objects; the caller must not delete it.
HBRUSH control_colour(HWND window, HDC dc, HWND control) {
  // For WM_CTLCOLORDLG the control is the dialog window itself, which counts as id 0 and gets the
  // pattern.
  int id = control == window ? 0 : GetDlgCtrlID(control);
  switch (id) {
    case IDC_SEARCH_BUTTON:
    case IDC_CLEAN_BUTTON:
    case IDC_LOG_BUTTON:
    case IDC_STOP_BUTTON:
      return drawing_objects.grey_brush;
    default:
      break;
  }
  SetBkMode(dc, TRANSPARENT);
  // A control paints in its own coordinates: move the pattern so that it
  // continues the window's background across the control.
  POINT at = {0, 0};
  MapWindowPoints(control, window, &at, 1);
  // The remainder of a negative number is negative in C++, so 8 is added to bring the origin into
  // 0 to 7. For a control at x = 21, -21 % 8 is -5, which gives 3: the pattern then starts at
  // window x = 24, a multiple of 8.
  SetBrushOrgEx(dc, ((-at.x) % 8 + 8) % 8, ((-at.y) % 8 + 8) % 8, nullptr);
  return drawing_objects.pattern_brush;
}

struct tool_button {
  int id;
  const wchar_t* caption;
  int bitmap;  // the released look; the pressed one is the next id
};
// A button whose id has no row here is not drawn by draw_tool_button. A new row needs two bitmaps
// with consecutive ids.
static const tool_button tool_buttons[] = {
    {IDC_SEARCH_BUTTON, L"Search", IDB_SEARCH}, {IDC_CLEAN_BUTTON, L"Clean", IDB_CLEAN},
    {IDC_LOG_BUTTON, L"Log", IDB_LOG},          {IDC_STOP_BUTTON, L"Stop", IDB_STOP},
    {IDC_EXIT_BUTTON, L"Exit", IDB_EXIT},
};

void draw_tool_button(const DRAWITEMSTRUCT* item) {
  if (item->CtlType != ODT_BUTTON) return;
  const tool_button* button = nullptr;
  for (const tool_button& b : tool_buttons)
    if (static_cast<int>(item->CtlID) == b.id) button = &b;
  if (!button) return;
  int pressed = (item->itemState & ODS_SELECTED) ? 1 : 0;
  HBITMAP bitmap = LoadBitmapW(app.instance, MAKEINTRESOURCEW(button->bitmap + pressed));
  if (!bitmap) return;
  // A change of focus alone leaves the face as it is.
  if (!(item->itemAction & (ODA_DRAWENTIRE | ODA_SELECT))) {
    DeleteObject(bitmap);
    return;
  }
  HDC dc = item->hDC;
  const RECT& r = item->rcItem;
  HDC memory = CreateCompatibleDC(dc);
  HGDIOBJ old_bitmap = SelectObject(memory, bitmap);
  // The picture is drawn for 96 dots per inch: as it is there, enlarged
  // with the button elsewhere.
  int w = r.right - r.left, h = r.bottom - r.top;
  int old_stretch = SetStretchBltMode(dc, COLORONCOLOR);
  StretchBlt(dc, r.left, r.top, w, h, memory, 0, 0, MulDiv(w, 96, app.dpi), MulDiv(h, 96, app.dpi), SRCCOPY);
  SetStretchBltMode(dc, old_stretch);
  SelectObject(memory, old_bitmap);
  DeleteDC(memory);

  SetBkMode(dc, TRANSPARENT);
  SetTextAlign(dc, TA_CENTER | TA_TOP);
  int old_mode = SetMapMode(dc, MM_TEXT);
  HFONT font = CreateFontW(-scaled(12), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, L"Arial");
  HGDIOBJ old_font = SelectObject(dc, font);
  int cx = (r.left + r.right) / 2;
  int length = static_cast<int>(wcslen(button->caption));
  // Black, with a white edge one pixel up and to the left.
  int x = cx + pressed - scaled(2), y = r.bottom + pressed - scaled(18);
  SetTextColor(dc, RGB(255, 255, 255));
  TextOutW(dc, x - 1, y - 1, button->caption, length);
  SetTextColor(dc, RGB(0, 0, 0));
  TextOutW(dc, x, y, button->caption, length);
  SelectObject(dc, old_font);
  SetMapMode(dc, old_mode);
  DeleteObject(font);
  DeleteObject(bitmap);
}
