// Texts between the engine (UTF-8) and the window (UTF-16).
#pragma once

#include <cstddef>
#include <string>

#include "base/memory.h"

typedef std::basic_string<wchar_t, std::char_traits<wchar_t>, my_allocator<wchar_t>> mywstring;

mywstring to_wide(const char* text);
mystring to_utf8(const wchar_t* text, size_t length);
inline mystring to_utf8(const mywstring& text) { return to_utf8(text.data(), text.size()); }

// A text longer than width characters becomes a backslash, three dots and
// its last width - 4 characters; a shorter one is returned as it is. A
// character made of two UTF-16 units is never cut in half.
mywstring shorten_path_left(const mywstring& text, size_t width);

// The path made whole, as the system reads it from the current directory
// and drive; the path as it is when the system cannot.
mywstring full_path(const mywstring& path);
