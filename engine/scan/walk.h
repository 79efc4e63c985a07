// The search run and its walk of the tree: the directory entry and its
// listing, and the check of each directory's files.
//
// Files are addressed by the open directory that listed them and their name
// in it, so that deep trees and long paths work and no link is followed;
// the prefix strings are what is shown and logged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/memory.h"
#include "engine/run/run_state.h"
#include "platform/os.h"

// DOS attribute bits as the listing synthesises them.
enum { attr_readonly = 0x01, attr_hidden = 0x02, attr_system = 0x04, attr_dir = 0x10, attr_archive = 0x20 };

// One entry of a directory listing. The name is the name as it is shown and
// logged: as the file system spells it, lower-cased on Windows, of any
// length. The file is reached by the name the listing gave (disk_name, set
// only where it differs), never by the lower-cased one, which may name
// another file. Size, date and time are read only when someone needs them:
// `stat_done` tells whether they are set (see entry_stat).
struct dir_entry {
  mystring name;
  mystring disk_name;   // empty: the same as name
  mystring short_name;  // the system's short (8.3) name, where it has one other than name
  uint8_t attrib = 0;
  int64_t size = 0;
  uint16_t date = 0;  // DOS date of the last write
  uint16_t time = 0;  // DOS time of the last write
  int64_t mtime = 0;  // seconds since 1970, for the MIF row
  int16_t stat_done = 0;
  int16_t deleted = 0;  // set once the cleaning removed it
};

// The name by which the entry's file is opened.
inline const char* entry_disk_name(const dir_entry& e) {
  return e.disk_name.empty() ? e.name.c_str() : e.disk_name.c_str();
}

typedef myvector<dir_entry> dir_listing;

// An archive whose unpacked files are being examined.
struct archive_context {
  os_dir* dir;              // the directory that holds the archive
  const dir_entry* entry;   // the archive's own entry there
  const char* path;         // its full path (escaped where it is shown)
};

void reset_totals();
void run_search();
int walk_directory(const char* path);
int check_directory(os_dir* dir, size_t count, int64_t* counter, const char* dir_prefix, dir_listing& listing,
                    const archive_context* archive);
// The prefix of path (ending in the separator; lower-cased on Windows).
size_t make_dir_prefix(const char* path, mystring* out);
size_t list_files(os_dir* dir, dir_listing* out);
size_t list_subdirs(os_dir* dir, dir_listing* out);
// Reads size, times and attributes of an entry once. 0 on success.
int entry_stat(os_dir* dir, dir_entry* e);

// 1 while a found game is dealt with (asked about, deleted, logged). A
// stop that comes from outside (SIGTERM) waits until it is over, so that
// no game loses its record.
inline int& handling_game = the_run.handling_game;
struct handling_game_guard {
  handling_game_guard() { ++handling_game; }
  ~handling_game_guard() { --handling_game; }
  handling_game_guard(const handling_game_guard&) = delete;
  handling_game_guard& operator=(const handling_game_guard&) = delete;
};
