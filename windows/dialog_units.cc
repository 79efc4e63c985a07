#include "windows/dialog_units.h"

#include "windows/app.h"

int scaled(int pixels) { return MulDiv(pixels, app.dpi, 96); }

int system_dpi() {
  SetProcessDPIAware();
  HDC screen = GetDC(nullptr);
  int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

namespace {

struct base_units {
  int x, y;  // pixels for 4 horizontal and 8 vertical units
};

base_units units_of(HWND window) {
  RECT r = {0, 0, 4, 8};
  MapDialogRect(window, &r);
  if (r.right <= 0 || r.bottom <= 0) return {scaled(4 * pixels_per_unit), scaled(8 * pixels_per_unit)};
  return {r.right, r.bottom};
}

// The dialog manager rounds units times base units; turning the pixels
// back gives the units of the template again while the base units are at
// least 4 by 8, as they are for any font that can be read.
int to_units(int pixels, int base, int per) { return MulDiv(pixels, per, base); }

int same_as_wanted(base_units b) { return b.x == scaled(4 * pixels_per_unit) && b.y == scaled(8 * pixels_per_unit); }

}  // namespace

void size_window_to_units(HWND window, HINSTANCE instance, const wchar_t* template_name) {
  // The dialog manager has not yet set up its units while the window is
  // being created: the size comes from the template itself.
  HRSRC found = FindResourceW(instance, template_name, MAKEINTRESOURCEW(5));  // RT_DIALOG
  HGLOBAL loaded = found ? LoadResource(instance, found) : nullptr;
  const DLGTEMPLATE* t = loaded ? static_cast<const DLGTEMPLATE*>(LockResource(loaded)) : nullptr;
  if (!t || SizeofResource(instance, found) < sizeof(DLGTEMPLATE)) return;
  RECT client;
  GetClientRect(window, &client);
  RECT r = {0, 0, scaled(t->cx * pixels_per_unit), scaled(t->cy * pixels_per_unit)};
  if (client.right == r.right && client.bottom == r.bottom) return;
  DWORD style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
  DWORD ex_style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
  AdjustWindowRectEx(&r, style, GetMenu(window) != nullptr, ex_style);
  SetWindowPos(window, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void place_controls_to_units(HWND window) {
  // Once only: the units of the placed controls no longer match the
  // dialog's own.
  static HWND placed = nullptr;
  if (placed == window) return;
  placed = window;
  base_units b = units_of(window);
  if (same_as_wanted(b)) return;
  for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    RECT r;
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
    int x = to_units(r.left, b.x, 4), y = to_units(r.top, b.y, 8);
    int cx = to_units(r.right - r.left, b.x, 4), cy = to_units(r.bottom - r.top, b.y, 8);
    SetWindowPos(child, nullptr, scaled(x * pixels_per_unit), scaled(y * pixels_per_unit), scaled(cx * pixels_per_unit),
                 scaled(cy * pixels_per_unit), SWP_NOZORDER | SWP_NOACTIVATE);
  }
}
