// The main window's face: a picture after a search compared loosely with
// what it must show (its size, the bands, frames and background), the
// pattern staying on the client area when the window moves, and the tool
// buttons' look while pressed.
#include <gtest/gtest.h>

#include <set>

#include "windows/rig/search_world.h"

namespace {

const COLORREF grey = RGB(192, 192, 192), shadow = RGB(128, 128, 128), white = RGB(255, 255, 255),
               black = RGB(0, 0, 0);

std::string colour(COLORREF c) {
  char text[32];
  snprintf(text, sizeof text, "%d/%d/%d", GetRValue(c), GetGValue(c), GetBValue(c));
  return text;
}

struct reference_pixel {
  int x, y;  // negative: from the right or bottom edge (-1 is the last)
  COLORREF colour;
  const char* what;
};

// What the picture of the window after a search must show. The list boxes
// and texts are left out: fonts differ from system to system.
const reference_pixel after_search_reference[] = {
    {300, 0, white, "top band, light upper edge"},
    {300, 27, grey, "top band"},
    {300, 53, shadow, "top band, dark lower edge"},
    {-1, 27, shadow, "top band, dark right edge"},
    {300, -55, white, "bottom band, light upper edge"},
    {104, -30, grey, "bottom band"},
    {300, -1, shadow, "bottom band, dark lower edge"},
    {110, -30, shadow, "path box, dark left edge"},
    {300, -40, shadow, "path box, dark upper edge"},
    {-13, -30, white, "path box, light right edge"},
    {300, -16, white, "path box, light lower edge"},
    {10, 150, shadow, "info panel, dark left edge"},
    {300, 75, shadow, "info panel, dark upper edge"},
    {-13, 150, white, "info panel, light right edge"},
    {300, 229, white, "info panel, light lower edge"},
    {10, 290, shadow, "log frame, dark left edge"},
    {499, 290, white, "log frame, light right edge"},
    {10, 360, shadow, "activity frame, dark left edge"},
    {300, 347, shadow, "activity frame, dark upper edge"},
    {300, 377, white, "activity frame, light lower edge"},
    // The background pattern (bitmap 109) from the client corner: white at
    // (0, 0) and (4, 4), grey at (6, 2), silver elsewhere.
    {0, 56, white, "pattern (0, 0)"},
    {4, 60, white, "pattern (4, 4)"},
    {6, 58, shadow, "pattern (6, 2)"},
    {2, 62, grey, "pattern (2, 6)"},
    {1, 56, grey, "pattern (1, 0)"},
    {504, 240, white, "pattern (0, 0) right of the log frame"},
    // A tool button at rest: its face's light upper edge.
    {20, 2, white, "Search button, light edge"},
    {20, 26, grey, "Search button face"},
};

void expect_reference(const rig_program::picture& p, const std::string& where) {
  for (const reference_pixel& r : after_search_reference) {
    int x = r.x < 0 ? p.width + r.x : r.x, y = r.y < 0 ? p.height + r.y : r.y;
    EXPECT_EQ(colour(p.at(x, y)), colour(r.colour)) << r.what << " at " << x << "," << y << " " << where;
  }
}

std::string picture_path(const search_world& s, const char* name) {
  // Kept beside the rig's other output so that a failure can be looked at.
  char dir[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, dir);
  return std::string(dir) + "\\" + name;
}

// A Search and Log in the running program, then its picture (kept in the
// file), which must be width by height.
void picture_after_search(search_world& s, const char* file, int width, int height, rig_program::picture* p) {
  s.program.command(IDM_SEARCH_LOG);
  ASSERT_NO_FATAL_FAILURE(s.wait_search_done());
  s.program.clear_texts();
  s.program.repaint();
  ASSERT_TRUE(s.program.take_picture(picture_path(s, file), p)) << s.program.failure;
  EXPECT_EQ(p->width, width);
  EXPECT_EQ(p->height, height);
  ASSERT_GE(p->width, width);
  ASSERT_GE(p->height, height);
}

TEST(Picture, AfterASearchMatchesTheReference) {
  search_world s;
  ASSERT_NO_FATAL_FAILURE(s.start({sample_game(30, 2)}));
  rig_program::picture p;
  // 256 by 222 dialog units at two pixels a unit.
  ASSERT_NO_FATAL_FAILURE(picture_after_search(s, "purgatew_after_search.bmp", 512, 444, &p));
  expect_reference(p, "after the search");

  // Moved by an odd number of pixels, the window keeps its pattern on its
  // client area.
  RECT w;
  GetWindowRect(s.program.main, &w);
  SetWindowPos(s.program.main, nullptr, w.left + 13, w.top + 5, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_TRUE(wait_until([&] {
    RECT now;
    GetWindowRect(s.program.main, &now);
    return now.left == w.left + 13;
  }));
  s.program.repaint();
  rig_program::picture moved;
  ASSERT_TRUE(s.program.take_picture(picture_path(s, "purgatew_moved.bmp"), &moved)) << s.program.failure;
  expect_reference(moved, "after the move");
}

TEST(Picture, ToolButtonShiftsWhilePressed) {
  search_world s;
  ASSERT_NO_FATAL_FAILURE(s.start({sample_game(31, 1)}));
  HWND button = s.program.control(IDC_LOG_BUTTON);
  RECT r;
  GetWindowRect(button, &r);
  MapWindowPoints(nullptr, s.program.main, reinterpret_cast<POINT*>(&r), 2);
  int cx = (r.right - r.left) / 2;  // the caption's centre, in the button's own pixels
  int height = r.bottom - r.top;

  struct look {
    BOOL pressed;
    int shift;
    COLORREF corner;  // the face's top-left pixel
  } looks[] = {{TRUE, 1, black}, {FALSE, 0, white}};
  for (const look& l : looks) {
    s.program.clear_texts();
    SendMessageW(button, BM_SETSTATE, l.pressed, 0);
    rig_program::picture p;
    ASSERT_TRUE(s.program.take_picture(picture_path(s, "purgatew_button.bmp"), &p)) << s.program.failure;
    EXPECT_EQ(colour(p.at(r.left, r.top)), colour(l.corner)) << "pressed " << l.pressed;
    // The caption, white then black one pixel down and right, moves with
    // the face.
    // (The system may draw the face more than once.)
    std::set<std::pair<int, int>> at;
    for (const rig_program::drawn& d : s.program.drawn_texts())
      if (d.window == button && d.text == "Log") at.insert({d.x, d.y});
    std::set<std::pair<int, int>> want = {{cx + l.shift - 3, height + l.shift - 19},
                                          {cx + l.shift - 2, height + l.shift - 18}};
    EXPECT_EQ(at, want) << "pressed " << l.pressed;
  }
  // Gaining the focus alone does not draw the face again.
  RedrawWindow(button, nullptr, nullptr, RDW_UPDATENOW);
  s.program.clear_texts();
  SendMessageW(button, WM_SETFOCUS, 0, 0);
  for (const rig_program::drawn& d : s.program.drawn_texts()) EXPECT_NE(d.window, button) << d.text;
}

// The screen at a given number of dots per inch for the programs started
// while the record lives (the suite runs alone: every program started
// meanwhile would get it).
struct screen_dpi {
  DWORD old = 0;
  bool had = false;
  explicit screen_dpi(DWORD dpi) {
    DWORD size = sizeof old;
    had = RegGetValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"LogPixels", RRF_RT_REG_DWORD, nullptr, &old,
                       &size) == ERROR_SUCCESS;
    RegSetKeyValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"LogPixels", REG_DWORD, &dpi, sizeof dpi);
  }
  ~screen_dpi() {
    if (had) {
      RegSetKeyValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"LogPixels", REG_DWORD, &old, sizeof old);
    } else {
      RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"LogPixels");
    }
  }
};

// A control's text against its room, measured in the program: text width
// and height, client width and height (for a list box, its item height).
struct fit {
  long text_w = 0, text_h = 0, room_w = 0, room_h = 0;
};
fit fit_of(rig_program& p, HWND control) {
  fit f;
  sscanf(p.ask_probe("fit " + std::to_string(reinterpret_cast<uintptr_t>(control))).c_str(), "%ld %ld %ld %ld",
         &f.text_w, &f.text_h, &f.room_w, &f.room_h);
  return f;
}

// The labelled controls of a window: their texts fit, in either direction.
void expect_texts_fit(rig_program& p, HWND window, const std::string& where) {
  for (HWND c = GetWindow(window, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    wchar_t cls[64] = {};
    GetClassNameW(c, cls, 64);
    std::string text = window_text(c);
    if (_wcsicmp(cls, L"ListBox") == 0) {
      fit f = fit_of(p, c);
      EXPECT_GE(f.room_h, f.text_h) << where << ": the lines of list " << GetDlgCtrlID(c) << " overlap";
      continue;
    }
    LONG_PTR style = GetWindowLongPtrW(c, GWL_STYLE);
    bool drawn_by_us = _wcsicmp(cls, L"Button") == 0 && (style & BS_TYPEMASK) == BS_OWNERDRAW;
    bool icon = _wcsicmp(cls, L"Static") == 0 && (style & SS_TYPEMASK) == SS_ICON;
    if (text.empty() || drawn_by_us || icon || !IsWindowVisible(c)) continue;
    fit f = fit_of(p, c);
    EXPECT_LE(f.text_w, f.room_w) << where << ": \"" << text << "\" is wider than its control";
    EXPECT_LE(f.text_h, f.room_h) << where << ": \"" << text << "\" is taller than its control";
  }
}

TEST(HighDpi, At144DotsPerInchTheWindowIsLaidOutHalfAsLargeAgain) {
  search_world s;
  {
    screen_dpi high(144);
    ASSERT_NO_FATAL_FAILURE(s.start({sample_game(32, 2)}));
  }
  rig_program::picture p;
  ASSERT_NO_FATAL_FAILURE(picture_after_search(s, "purgatew_144dpi.bmp", 768, 666, &p));
  const int W = p.width, H = p.height;
  auto x = [](int px96) { return MulDiv(px96, 144, 96); };
  // The frames of the layout at 144 dots per inch: left, top, right, bottom.
  struct frame {
    const char* what;
    RECT r;
    bool raised;
  } frames[] = {
      {"top band", {0, 0, W, x(54)}, true},
      {"bottom band", {0, H - x(55), W, H}, true},
      {"path box", {x(110), H - x(40), W - x(12), H - x(15)}, false},
      {"info panel", {x(10), x(75), W - x(12), x(230)}, false},
      {"log frame", {x(10), x(250), x(500), x(334)}, false},
      {"activity frame", {x(10), x(347), x(500), x(378)}, false},
  };
  for (const frame& f : frames) {
    COLORREF light = white, dark = shadow;
    COLORREF upper_left = f.raised ? light : dark, lower_right = f.raised ? dark : light;
    int mid_y = (f.r.top + f.r.bottom) / 2;
    // Clear of the controls and texts inside: left of the panel's texts, right
    // of the tool buttons.
    int clear_x = x(300);
    if (f.r.left > 0) {
      EXPECT_EQ(colour(p.at(f.r.left, mid_y)), colour(upper_left)) << f.what << ", left edge";
    }
    EXPECT_EQ(colour(p.at(clear_x, f.r.top)), colour(upper_left)) << f.what << ", upper edge";
    EXPECT_EQ(colour(p.at(f.r.right - 1, mid_y)), colour(lower_right)) << f.what << ", right edge";
    EXPECT_EQ(colour(p.at(clear_x, f.r.bottom - 1)), colour(lower_right)) << f.what << ", lower edge";
  }
  // The tool buttons' pictures fill their buttons: the face's light upper
  // edge and its grey face, half as large again.
  EXPECT_EQ(colour(p.at(x(20), x(2))), colour(white)) << "Search button, light edge";
  EXPECT_EQ(colour(p.at(x(20), x(26))), colour(grey)) << "Search button face";

  // Every text fits its control, the tool buttons' captions their buttons.
  expect_texts_fit(s.program, s.program.main, "main window");
  for (const rig_program::drawn& d : s.program.drawn_texts()) {
    if (d.window == s.program.main) continue;
    RECT b;
    GetClientRect(d.window, &b);
    if (d.text == "Search" || d.text == "Clean" || d.text == "Log" || d.text == "Stop" || d.text == "Exit") {
      EXPECT_LE(d.width, b.right) << d.text;
    }
  }
  // A dialog of the dialog manager's, at the same scale.
  s.program.command(IDM_ABOUT);
  HWND about = wait_dialog(s.pid(), "About");
  ASSERT_NE(about, nullptr);
  expect_texts_fit(s.program, about, "About");
  press_button(about, IDOK);
}

}  // namespace
