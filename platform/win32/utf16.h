// UTF-8 to UTF-16 and back, into whichever string the caller keeps (the
// program's own allocator, or the test rig's standard strings). Text that
// is not valid comes out with the system's replacement character, or, with
// MB_ERR_INVALID_CHARS, as nothing at all.
#pragma once

#include <windows.h>

#include <cstddef>

template <class wide_string>
wide_string utf8_to_utf16(const char* text, size_t length, DWORD flags = 0) {
  wide_string out;
  if (length == 0) return out;
  int n = MultiByteToWideChar(CP_UTF8, flags, text, static_cast<int>(length), nullptr, 0);
  if (n <= 0) return out;
  out.resize(static_cast<size_t>(n));
  MultiByteToWideChar(CP_UTF8, flags, text, static_cast<int>(length), &out[0], n);
  return out;
}

template <class narrow_string>
narrow_string utf16_to_utf8(const wchar_t* text, size_t length) {
  narrow_string out;
  if (length == 0) return out;
  int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return out;
  out.resize(static_cast<size_t>(n));
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &out[0], n, nullptr, nullptr);
  return out;
}
