// The operating system as the engine sees it. One interface, two
// implementations: platform/posix and platform/win32, each calling the
// system through its table of calls. Nothing outside platform/ calls the
// system directly.
//
// Paths and names are UTF-8 (on Windows converted to and from UTF-16 here).
// Results are small integers: 0 means done unless a function says otherwise.
#pragma once

#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <ctime>

#include "base/memory.h"

// The directory separator and whether file names ignore letter case.
extern const char os_sep;
extern const int os_fold_case;  // 1 on Windows: paths are lower-cased there
// Whether c ends a directory name in a path: the separator, and on Windows
// the forward slash as well.
inline int os_is_separator(char c) { return c == os_sep || (os_sep == '\\' && c == '/'); }
// Lower-cases a path or name (UTF-8) with the system's own case mapping
// where names ignore case; a letter whose lower case would name another
// file is kept. Leaves the text as it is where names keep their case.
void os_fold_name(mystring* text);

// ---- files ----------------------------------------------------------------

struct os_file;  // an open file, unbuffered

// Outcome codes of os_open_read (the open_status of the data files).
enum { open_ok = 0, open_missing = 1, open_failed = 3, open_denied = 4 };

struct os_dir;  // an open directory; names below are relative to it

// Opens read-only, sharing everything; a link is not followed when dir is
// given. dir null: name is a path.
os_file* os_open_read(os_dir* dir, const char* name, int* status);
// Opens for reading a name that a listing of dir reported as a regular
// file, without asking the system first what it is now: reads of anything
// else (a pipe or directory put in its place) fail, and os_file_length,
// which asks only then, gives -1 for anything but a regular file. Links
// are not followed and nothing waits for a writer. Null when it cannot be
// opened.
os_file* os_open_listed(os_dir* dir, const char* name);
void os_close(os_file* f);
// Length in bytes, or -1.
int64_t os_file_length(os_file* f);
// Reads up to n bytes at offset; returns the count read, or -1.
long os_pread(os_file* f, int64_t offset, void* buf, size_t n);
// The same in one read of the system: fewer bytes than asked for say that
// the file ends there, without a second read to find nothing.
long os_pread_once(os_file* f, int64_t offset, void* buf, size_t n);
long os_write(os_file* f, const void* buf, size_t n);

// ---- directories ----------------------------------------------------------

// Opens a directory by path (dir null) or by name below dir. Below a
// directory, links are never followed and another file system is not
// entered: those give a non-zero result. On Windows the directory is held
// so that nobody renames or removes it until it is closed.
int os_dir_open(os_dir* dir, const char* name, os_dir** out);
void os_dir_close(os_dir* d);

enum { kind_file = 1, kind_dir = 2 };
// Calls fn for each entry but "." and "..", by its name as the file system
// spells it: regular files with kind_file, directories (not links) with
// kind_dir; links, FIFOs, sockets and devices are left out. A directory on
// which another file system is mounted may be reported: os_dir_open below
// this one refuses it. Returns 0, or non-zero when the directory could not
// be read whole; what was reported before the failure is then no listing to
// act on.
typedef void (*os_list_fn)(void* ctx, const char* name, int kind);
int os_dir_list(os_dir* d, os_list_fn fn, void* ctx);
// The same listing with each entry's short name: the other (8.3) name by
// which Windows opens the same entry, null where it has none (always on
// POSIX).
typedef void (*os_list_short_fn)(void* ctx, const char* name, int kind, const char* short_name);
int os_dir_list_with_short(os_dir* d, os_list_short_fn fn, void* ctx);
// A name as the system reads it when a program opens it: Windows drops
// trailing dots and blanks ("cars.dat." opens CARS.DAT); elsewhere the
// name stays as it is.
void os_name_as_opened(mystring* name);

struct os_stat_info {
  int64_t size;
  int64_t mtime;   // seconds since 1970
  uint8_t attrib;  // synthesised DOS attribute byte
};
// Status of an entry, links not followed. 0 on success.
int os_stat(os_dir* dir, const char* name, os_stat_info* out);

// 1 when this user may write the file (the DOS access test for writing).
int os_can_write(os_dir* dir, const char* name);
// Clears the read-only state, keeping everything else. On POSIX the change
// is made through a descriptor of the entry itself (a link is refused, and
// so is a file with another name), and set-id bits do not survive it.
// 0 on success.
int os_clear_readonly(os_dir* dir, const char* name);
// Deletes the file `name` below dir: the entry itself, never a link's
// target. A read-only file is deleted too (the caller has asked), and any
// other name of the file keeps its state. 0 on success.
int os_delete(os_dir* dir, const char* name);

// Outcomes of os_wipe_delete.
enum { wipe_done = 0, wipe_unwiped = 1, wipe_failed = 2 };
// The wipe: the file `name` below dir is overwritten with the whole content
// of notice (nothing when notice is null: the file is left empty) and
// deleted. A file with another hard link is deleted without being
// overwritten, since that name would show the notice. Returns wipe_done,
// wipe_unwiped (deleted, not overwritten) or wipe_failed (not deleted, its
// content untouched). Killed at any moment, it leaves the file whole under
// its own name or nothing at all: on POSIX the name goes before the first
// byte is written, on Windows the delete is settled on the handle first
// and carried out as the handle closes.
int os_wipe_delete(os_dir* dir, const char* name, os_file* notice);
// Removes an empty directory by path. 0 on success.
int os_remove_dir(const char* path);
// 1 when the path names an existing directory.
int os_is_dir(const char* path);

// ---- report files ---------------------------------------------------------

// Opens the log, a MIF or a JSON file for writing as text, replacing an
// earlier file. On Windows a link as the file's own name is followed only
// when it belongs to this user or the Administrators group, and never
// where the system cannot tell whose it is (Wine). On POSIX a symbolic
// link anywhere in the name is followed only when it belongs to this user
// or to root (or is the system's own, in /proc), another user's file in a
// sticky directory that all may write to is refused whatever it is, and a
// FIFO nobody reads is refused rather than waited for. A write to what is not a regular file gives up once a stop
// signal came, so that a reader that never reads cannot hold the program.
// Null when it cannot be opened.
FILE* os_open_report(const char* name);
// Lines written to a report stream from now on end in LF alone on every
// system, as JSON Lines readers expect; the log and MIF keep the system's
// own line ends.
void os_report_lf_only(FILE* f);
// Closes a report stream. With remove_empty, the file is deleted too, but
// only when it is a regular, empty file that is still the very file the
// stream opened: a device, a FIFO or a file put in its place stays.
// Returns 0, or non-zero when the close failed to write out the stream.
int os_close_report(FILE* f, const char* name, int remove_empty);

// Puts the null device on any of the standard descriptors 0, 1 and 2 that
// is closed, so that no file opened later takes one of their places.
void os_fill_standard_descriptors();

// ---- environment and time -------------------------------------------------

// Value of an environment variable, or null when unset.
const char* os_getenv(const char* name);
// Sets a variable for this process and the programs it starts; a null
// value removes it. 0 on success. (The tests change TMP, PATH and the like.)
int os_setenv(const char* name, const char* value);
// The directory of the running program ending in os_sep, or empty.
mystring os_program_dir(const char* argv0);
// The machine's place for the administrator's game database, ending in
// os_sep: /var/lib/purgatex/ on POSIX, a Purgatex folder under ProgramData
// on Windows; empty when the system names none.
mystring os_machine_data_dir();
// The root of the file system that holds the current directory, ending in
// os_sep ("/" or "C:\").
mystring os_current_root();
// Local time of t, and the same instant in UTC.
void os_localtime(int64_t t, struct tm* out);
void os_utctime(int64_t t, struct tm* out);
// This PC's name as the network knows it, or empty. On Windows the DNS host
// name: the NetBIOS name is cut at 15 characters, and two PCs could share it.
mystring os_host_name();
// This PC's lasting identity, which stays when the host name is given to
// another PC: the machine id of /etc/machine-id (32 hex digits) on POSIX,
// the MachineGuid of HKLM\SOFTWARE\Microsoft\Cryptography on Windows.
// Empty when the system keeps none, or none of a sane form.
mystring os_machine_id();
// Fills buf with n bytes from the system's random source. 0 on success.
int os_random_bytes(void* buf, size_t n);
int64_t os_now();
// The locale's date order: 0 month-day-year, 1 day-month-year,
// 2 year-month-day; and the date separator, whole (it may be more than one
// byte, or more than one character), or "" when the locale has no one
// separator.
void os_date_order(int* order, mystring* date_sep);

// ---- programs and scratch space -------------------------------------------

// Full path of an executable found along PATH (the current directory is not
// searched on POSIX), or empty.
mystring os_find_program(const char* name);
// The file name that the program path leads to once every link is
// followed, or empty.
mystring os_real_program_name(const char* path);
// Makes a new private directory with the given prefix in the first of
// bases that names a usable directory, else in the system's temporary
// directory. bases are the directories the user named for it (the run's TMP
// and temp), first choice first, ending in a null; an empty one is passed
// over, and a null list names none. Returns its path without a final
// separator, or empty.
mystring os_make_temp_dir(const char* const* bases, const char* prefix);

// Makes the directory as os_make_temp_dir does and holds it open, with the
// directory it was made in and its name there, so that it is emptied and
// removed through what was opened, never by its path again. Returns the
// path, or empty (nothing is then held).
mystring os_make_temp_dir_held(const char* const* bases, const char* prefix, os_dir** dir, os_dir** parent,
                               mystring* name);
// Makes another such directory below parent, whose path is parent_path,
// and holds it open likewise. Returns its path, or empty.
mystring os_make_temp_dir_below(os_dir* parent, const char* parent_path, const char* prefix, os_dir** dir,
                                mystring* name);
// Deletes everything below d through d itself: links, pipes and devices as
// entries, never what they point at; subdirectories with all they hold.
// 0 when d is empty afterwards.
int os_empty_dir(os_dir* d);
// Removes the empty directory `name` below parent, only while it is still
// the directory d. 0 on success.
int os_remove_dir_below(os_dir* parent, const char* name, os_dir* d);
// 1 when a and b are the same directory.
int os_same_dir(os_dir* a, os_dir* b);

struct os_run_limits {
  int seconds;          // the program is stopped after this long; 0: no limit
  int64_t max_bytes;    // stopped when this directory grows past this; 0: no limit
  const char* watch_dir;
  os_dir* watch;        // the watched directory as held open; used before watch_dir
  os_dir* start_dir;    // the program starts in this directory; null: the current one
  os_dir* lent_dir;     // handed to the program, where os_lent_dir_path names it
  // A file of start_dir that the program is handed by an argument equal to
  // this name; null: none. Where a program can only be started in a
  // directory named by its path (Windows), it starts instead in a
  // directory of its own below watch that holds this very file, as it was
  // checked, under a plain name, and that argument gives the plain name.
  const char* start_file = nullptr;
};
// The name by which a started program reaches its lent_dir whatever becomes
// of that directory's path ("/proc/self/fd/3" on Linux), or empty when the
// system has none; then the program is lent nothing.
mystring os_lent_dir_path();
// Starts argv[0] (a full path) with the argument vector, input and output on
// the null device, never through a shell; waits for it. Returns the exit
// code, or -1 when it could not start, was killed or went past a limit.
// poll, when given, is called now and then while waiting; the program's end
// is seen at once, not at the next call. The program and all it starts end
// with this program, however it ends (on POSIX a small supervisor leads the
// program's process group and takes the group down when this one dies).
int os_run(const char* const* argv, const os_run_limits* limits, void (*poll)(void*), void* poll_ctx);
