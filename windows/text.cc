#include "windows/text.h"

#include <windows.h>

#include <cstring>

#include "base/text.h"
#include "platform/win32/os_win32_internal.h"
#include "platform/win32/utf16.h"

mywstring to_wide(const char* text) { return utf8_to_utf16<mywstring>(text, strlen(text)); }

mystring to_utf8(const wchar_t* text, size_t length) { return utf16_to_utf8<mystring>(text, length); }

mywstring shorten_path_left(const mywstring& text, size_t width) {
  // A width too small for the mark returns the text whole, even though it is longer than width.
  if (width < path_cut_mark_size) return text;
  size_t start = path_chars_dropped(text.size(), width);
  if (start == 0) return text;
  // Do not begin with the second half of a surrogate pair.
  if (text[start] >= 0xDC00 && text[start] <= 0xDFFF) ++start;
  mywstring out(path_cut_mark, path_cut_mark + path_cut_mark_size);
  out.append(text, start, mywstring::npos);
  return out;
}

mywstring full_path(const mywstring& path) {
  mywstring full = os_absolute(path);
  return full.empty() ? path : full;
}
