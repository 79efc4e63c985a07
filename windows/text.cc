#include "windows/text.h"

#include <windows.h>

#include <cstring>

mywstring to_wide(const char* text) {
  mywstring out;
  int length = static_cast<int>(strlen(text));
  if (length == 0) return out;
  int n = MultiByteToWideChar(CP_UTF8, 0, text, length, nullptr, 0);
  if (n <= 0) return out;
  out.resize(static_cast<size_t>(n));
  MultiByteToWideChar(CP_UTF8, 0, text, length, &out[0], n);
  return out;
}

mystring to_utf8(const wchar_t* text, size_t length) {
  mystring out;
  if (length == 0) return out;
  int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return out;
  out.resize(static_cast<size_t>(n));
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &out[0], n, nullptr, nullptr);
  return out;
}

mywstring shorten_path_left(const mywstring& text, size_t width) {
  if (text.size() <= width || width < 4) return text;
  size_t start = text.size() - (width - 4);
  // Do not begin with the second half of a surrogate pair.
  if (text[start] >= 0xDC00 && text[start] <= 0xDFFF) ++start;
  mywstring out(L"\\...");
  out.append(text, start, mywstring::npos);
  return out;
}
