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

// Lists a directory through the given find calls, pattern being its path
// (\\?\ form) followed by \* (made by the caller, in its own heap),
// reporting the entries the walk sees (not "." or "..", no reparse point,
// that is no link or mount, no device) with their kind; each returning
// non-zero ends the listing early. 0 when read whole or ended early.
typedef int (*os_found_fn)(void* ctx, const wchar_t* name, int kind);
int os_find_entries(const wchar_t* pattern, decltype(&::FindFirstFileExW) first, decltype(&::FindNextFileW) next,
                    DWORD flags, os_found_fn each, void* ctx);

mywstring os_widen(const char* utf8);
mystring os_narrow(const wchar_t* wide, size_t len);
// The full path of name below dir (dir null: name is a path of its own), in
// the \\?\ form so that no length limit applies.
mywstring os_full_path(os_dir* dir, const char* name);
// The command line that gives argv back unchanged to the started program,
// and the quoting of one argument within it.
mywstring os_command_line(const char* const* argv);
void os_quote_argument(const mywstring& arg, mywstring* out);

// The MachineGuid value of the key below root, as os_machine_id reads it;
// empty when it is missing or not of a GUID's form.
mystring machine_guid_from(HKEY root, const wchar_t* key);
