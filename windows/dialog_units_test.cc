#include "windows/dialog_units.h"

#include <gtest/gtest.h>

#include "windows/app.h"
#include "windows/resource_ids.h"

namespace {

// The main window's template under a class that does nothing else.
LRESULT CALLBACK plain_dialog(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CREATE) size_window_to_units(window, GetModuleHandleW(nullptr), L"PURGATEW");
  if (message == WM_SHOWWINDOW && wparam) place_controls_to_units(window);
  return DefDlgProcW(window, message, wparam, lparam);
}

TEST(dialog_units, TheMainWindowIsLaidOutAtTwoPixelsAUnitAt96DotsPerInchAndScaledElsewhere) {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = plain_dialog;
  wc.cbWndExtra = DLGWINDOWEXTRA;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"PurgateW";
  ASSERT_TRUE(RegisterClassW(&wc));
  struct screen {
    int dpi;
    int per_ten_units;  // pixels for ten units
  } screens[] = {{96, 20}, {120, 25}, {144, 30}, {192, 40}};
  for (const screen& sc : screens) {
    SCOPED_TRACE(sc.dpi);
    app.dpi = sc.dpi;
    auto px = [&](int units) { return MulDiv(units, sc.per_ten_units, 10); };
    HWND window = CreateDialogW(wc.hInstance, L"PURGATEW", nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    RECT client;
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, px(256));
    EXPECT_EQ(client.bottom, px(222));
    struct row {
      int id;
      RECT units;  // left, top, width, height
    } rows[] = {
        {IDC_ACTIVITY_LINE, {6, 176, 243, 12}}, {IDC_SEARCH_BUTTON, {5, 1, 26, 25}},
        {IDC_CLEAN_BUTTON, {32, 1, 26, 25}},    {IDC_LOG_LIST, {6, 126, 243, 40}},
        {IDC_LOG_BUTTON, {59, 1, 26, 25}},      {IDC_PATH_BUTTON, {5, 198, 45, 20}},
        {IDC_STOP_BUTTON, {86, 1, 26, 25}},     {IDC_EXIT_BUTTON, {113, 1, 26, 25}},
    };
    for (const row& r : rows) {
      HWND control = GetDlgItem(window, r.id);
      ASSERT_NE(control, nullptr) << r.id;
      RECT at;
      GetWindowRect(control, &at);
      MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&at), 2);
      EXPECT_EQ(at.left, px(r.units.left)) << r.id;
      EXPECT_EQ(at.top, px(r.units.top)) << r.id;
      EXPECT_EQ(at.right - at.left, px(r.units.right)) << r.id;
      EXPECT_EQ(at.bottom - at.top, px(r.units.bottom)) << r.id;
    }
    // A second call moves nothing.
    place_controls_to_units(window);
    RECT again;
    GetWindowRect(GetDlgItem(window, IDC_LOG_LIST), &again);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&again), 2);
    EXPECT_EQ(again.left, px(6));
    EXPECT_EQ(again.top, px(126));
    DestroyWindow(window);
  }
  app.dpi = 96;
  UnregisterClassW(L"PurgateW", wc.hInstance);
}

}  // namespace
