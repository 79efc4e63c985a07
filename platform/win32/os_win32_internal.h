// The records behind the opaque handles of the Win32 half, and the UTF-8 /
// UTF-16 conversions every call goes through.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <string>

#include "base/memory.h"

typedef std::basic_string<wchar_t, std::char_traits<wchar_t>, my_allocator<wchar_t>> mywstring;

struct os_file {
  HANDLE h;
};

// A directory is held by a handle shared for reading and writing only, so
// that nobody renames, moves or removes it while it is held; what lies
// below it is opened relative to that handle, never by its path again.
struct os_dir {
  HANDLE h;
  mywstring path;  // full path with the \\?\ prefix, no final backslash: for what only a path can do
  int can_delete;  // h has the right to remove the directory (one the program made)
};

// The entry kind the walk gives the attributes of a listed entry: kind_file
// or kind_dir, or 0 for what it leaves out ("." and "..", a reparse point,
// that is a link or a mount, a device).
int listed_kind(const wchar_t* name, size_t length, DWORD attributes);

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
// The full path of a path of its own, in the \\?\ form so that no length
// limit applies. (What lies below a held directory is never reached by a
// path: see open_relative.)
mywstring os_full_path(const char* path);
// The command line that gives argv back unchanged to the started program,
// and the quoting of one argument within it.
mywstring os_command_line(const char* const* argv);
void os_quote_argument(const mywstring& arg, mywstring* out);

// The full path of path as the system resolves it (the current directory
// and drive, "." and ".."), or empty.
mywstring os_absolute(const mywstring& path);
// Tries names made of the prefix and a decimal number, eight characters at
// most, the first number from one of this process and moment: make(ctx,
// name) returns 1 once it made that one, 0 when the name is taken, -1 when
// none can be made. The name made, or empty.
mywstring os_numbered_name(const char* prefix, int (*make)(void* ctx, const mywstring& name), void* ctx);

// The directory where scratch directories are made: the first usable of
// bases (as os_make_temp_dir takes them), else the system's temporary
// directory; without a final separator, empty when none is usable.
mystring os_temp_base(const char* const* bases);

// ---- names below a held directory (files_win32.cc) --------------------------

// Opens name (backslashes only, relative) below the directory held as
// root, through its handle: NtCreateFile with the options and disposition
// given, synchronous. 0 with the handle, or the Win32 error.
DWORD open_relative(HANDLE root, const mywstring& name, ACCESS_MASK access, ULONG share, ULONG options,
                    ULONG disposition, HANDLE* out);

// What an open handle is.
enum { held_plain = 0, held_dir = 1, held_link = 2, held_other = 3 };
int held_kind(HANDLE h);
// The system's own path of a handle (\\?\ form), or empty.
mywstring final_path_of(HANDLE h);
// Whether h, opened as name below the directory held as parent, is that
// entry as the system names it. Wine follows a link although asked not to,
// and then names the link's target; where the system names neither
// handle, the open's own refusal of links stands.
bool names_entry(HANDLE parent, const mywstring& name, HANDLE h);
// Opens name below parent, shared with everyone, as a plain file with the
// access given, only when it is the entry itself: no directory, device,
// pipe or reparse point, and, with check_name, named where the entry is.
// 0 with the handle, or the Win32 error (ERROR_FILE_NOT_FOUND for a link).
DWORD open_entry(HANDLE parent, const mywstring& name, ACCESS_MASK access, int check_name, HANDLE* out);
// Removes the file open as h (with DELETE access) as the handle closes. A
// read-only file goes too, and its other names keep the attribute. 0 when
// the removal is settled.
int remove_open_file(HANDLE h);

// Calls each for every entry of the directory held as h, "." and ".."
// included, through the handle; each returning non-zero ends the listing.
// 0 when read whole or ended early.
typedef int (*held_entry_fn)(void* ctx, const FILE_ID_BOTH_DIR_INFO* e);
int list_held(HANDLE h, held_entry_fn each, void* ctx);

// A file handed to a started program: a directory of its own below a held
// directory, holding the very file checked (a second name for it, or a
// copy where the volumes differ) under a plain name.
struct os_stage {
  os_dir* dir = nullptr;
  mywstring name;  // the directory's name below the one it was made in
  mywstring file;  // the plain name of the file in it
};
// Stages the file `name` of dir below `below`. 0 on success.
int stage_file(os_dir* dir, const char* name, os_dir* below, os_stage* out);
// Removes the stage with what is in it.
void unstage(os_dir* below, os_stage* s);
// The bytes of the files below d, counting stopped once past limit; skip,
// when given, names a subdirectory of d that is not counted.
int64_t held_bytes(os_dir* d, int64_t limit, const mywstring* skip);

// The extended delete disposition (Windows 10 1607 on; read-only passed
// over from 1809 on). The headers of the oldest system the program runs on
// do not have it: it is asked for, and an older system refuses it.
struct disposition_ex {
  DWORD flags;
};
const DWORD dispose_delete = 0x1, dispose_posix = 0x2, dispose_ignore_readonly = 0x10;
const FILE_INFO_BY_HANDLE_CLASS disposition_ex_class = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

// Whether the link open as h (a report's name) belongs to the running user
// or to the Administrators group, and may be followed (report_win32.cc).
bool link_owner_trusted(HANDLE h);

// The MachineGuid value of the key below root, as os_machine_id reads it;
// empty when it is missing or not of a GUID's form.
mystring machine_guid_from(HKEY root, const wchar_t* key);
