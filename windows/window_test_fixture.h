// For the tests of the window pieces: hidden list boxes standing in for
// the log list and the activity line, and a recording front end installed
// for fatal paths.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "windows/app.h"
#include "windows/text.h"

inline HWND make_list_box(HWND parent, int id) {
  return CreateWindowExW(0, L"LISTBOX", L"", WS_CHILD | LBS_NOINTEGRALHEIGHT, 0, 0, 400, 100, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
}

inline std::vector<std::string> list_box_lines(HWND list) {
  std::vector<std::string> out;
  LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    LRESULT length = SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
    std::wstring line(static_cast<size_t>(length) + 1, L'\0');
    length = SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&line[0]));
    mystring text = to_utf8(line.data(), static_cast<size_t>(length));
    out.push_back(std::string(text.c_str(), text.size()));
  }
  return out;
}

// A hidden window with the two list boxes, put in place in `app`.
struct list_boxes : ::testing::Test {
  HWND parent = nullptr;
  void SetUp() override {
    parent = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 500, 300, nullptr, nullptr, GetModuleHandleW(nullptr),
                             nullptr);
    ASSERT_NE(parent, nullptr);
    app.log_list = make_list_box(parent, 1012);
    app.activity_line = make_list_box(parent, 1011);
    ASSERT_NE(app.log_list, nullptr);
    ASSERT_NE(app.activity_line, nullptr);
  }
  void TearDown() override {
    app.log_list = nullptr;
    app.activity_line = nullptr;
    DestroyWindow(parent);
  }
};
