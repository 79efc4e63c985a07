// The records behind the opaque handles of the Win32 half, and the UTF-8 /
// UTF-16 conversions every call goes through.
#pragma once

#include <windows.h>

#include <string>

#include "base/memory.h"

typedef std::basic_string<wchar_t, std::char_traits<wchar_t>, my_allocator<wchar_t>> mywstring;

struct os_file {
  HANDLE h;
};

struct os_dir {
  mywstring path;  // full path with the \\?\ prefix, no final backslash
};

// Whether a directory entry found by FindFirstFile/FindNextFile is one the
// walk sees: not "." or "..", no reparse point (a link or a mount), no device.
inline bool os_listed_entry(const WIN32_FIND_DATAW& fd) {
  const wchar_t* n = fd.cFileName;
  if (n[0] == L'.' && (n[1] == 0 || (n[1] == L'.' && n[2] == 0))) return false;
  return !(fd.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
}

mywstring os_widen(const char* utf8);
mystring os_narrow(const wchar_t* wide, size_t len);
// The full path of name below dir (dir null: name is a path of its own), in
// the \\?\ form so that no length limit applies.
mywstring os_full_path(os_dir* dir, const char* name);
// The command line that gives argv back unchanged to the started program,
// and the quoting of one argument within it.
mywstring os_command_line(const char* const* argv);
void os_quote_argument(const mywstring& arg, mywstring* out);
