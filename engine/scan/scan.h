// The search run and everything it calls: walk, cleaning, exclusion list,
// log and results, MIF rows, archives.
//
// Files are addressed by the open directory that listed them and their name
// in it, so that deep trees and long paths work and no link is followed;
// the prefix strings are what is shown and logged.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "engine/database/datafile.h"
#include "engine/database/identify.h"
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

// ---- walk (search run) ----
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
// Case-insensitive comparison of whole names: ASCII case, and where names
// are folded with the system's mapping (Windows), that mapping's too.
int same_name(const char* a, const char* b);
// The extension of a name: from its last '.', or "" when it has none.
const char* name_extension(const char* name);

// ---- names as they are shown, logged and written to the MIF file ----
// A name may hold line breaks, other control characters or bytes that are
// not UTF-8; such text is written escaped so that it can neither split nor
// forge a line or a MIF field: \n \r \t for those controls, \xHH for any
// other control byte and for every byte that is not part of valid UTF-8,
// and (in_quotes) \" for a double quote. Where the backslash is not the
// separator, a backslash is doubled when the character after it would
// otherwise read as one of these escapes (x n r t " or a backslash, or an
// escaped byte); every other backslash stands for itself.
void append_shown(mystring* out, const char* text, int in_quotes = 0);
mystring shown_text(const char* text, int in_quotes = 0);
// shown_text of a + b (a directory prefix and a name).
mystring shown_path(const char* prefix, const char* name);

// ---- cleaning ----
void handle_found_game(os_dir* dir, dir_entry& entry, const identified_game& game, const char* dir_prefix);
void handle_archive_game(const dir_entry& entry, const identified_game& game, const archive_context& archive);
size_t find_game_files(os_dir* dir, const char* dir_prefix, const char* main_name, const verify_record& rec,
                       int64_t* total_size, dir_listing* out);
int64_t delete_game_files(os_dir* dir, const char* dir_prefix, dir_listing& list, int64_t* bytes);
// `name` is what is shown and tested against the exclusion list: a name in
// dir_prefix, or with dir_prefix null the full path. The file itself is
// `dir_name` in `dir` (the name the listing gave) when given, else `name`.
int delete_file(os_dir* dir, const char* name, const char* dir_prefix, int wipe, const char* dir_name = nullptr);
int empty_directory(const char* path);

// ---- exclusion list ----
unsigned load_exclusion_list(const char* file_name);
int is_excluded(const char* name);
// A listed file is excluded by its name or by its short name.
int is_entry_excluded(const dir_entry& e);
// Back to no list at all (for tests).
void clear_exclusion_list();

// ---- log and results ----
void log_printf(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
// mif_row: the game's MIF row (empty: none), made before the game's files
// were dealt with, since by now they may be gone; written when the MIF file
// is open.
void log_game_block(const dir_entry& entry, const identified_game& game, long count, int64_t total, long deleted,
                    int64_t bytes_deleted, const dir_listing& list, const char* dir_prefix, const mystring& mif_row);
void log_archive_block(const char* archive_path, const identified_game& game, int64_t size, long deleted,
                       const mystring& mif_row);
void show_game_panel(const dir_entry& entry, const verify_record& rec, int64_t size);
void show_running_totals();
void show_final_results();
int close_report_file(const char* name, FILE** stream);
// Set once a write to the log or the MIF file failed; the run then ends
// through fe_fatal with the text given, and neither file is written again.
inline int& report_write_failed = the_run.report_write_failed;
[[noreturn]] void report_write_error(const char* text);
const char* date_time_string();
// The text of date_time_string for a given time, date order (0 month day
// year, 1 day month year, 2 year month day) and date separator.
mystring date_time_text(const struct tm& tm, int order, const char* date_sep, int windows_form);
// The locale's separator when it is one whole character, else "/".
mystring date_separator_of(const char* locale_sep);

// ---- the machine-readable report (JSON Lines) ----
// One object per game found and one closing object with the run's results;
// each line is written whole and flushed, a failed write ends the run.
// Names are written as JSON strings; a name that is not valid UTF-8 has its
// bad bytes as U+FFFD there and the exact bytes in hex beside it.
inline json_report_record& json_report = the_run.json_report;
// Notes the host, the machine's identity, a fresh run id and the start time
// of the run.
void json_report_start();
void json_write_game(const dir_entry& entry, const identified_game& game, long count, int64_t total, long deleted,
                     int64_t bytes_deleted, const dir_listing& list, const char* dir_prefix);
void json_write_archive_game(const char* archive_path, const identified_game& game, int64_t size, long deleted);
void json_write_results();
// The JSON string (quotes included) of text, and its "_hex" companion when
// text is not valid UTF-8; field is the member's name.
mystring json_member(const char* field, const char* text);

// ---- MIF rows ----
uint16_t crc16_update(uint16_t crc, uint8_t b);
// The row of the file `name` in `dir`, shown as full_path. 1 when there is
// a row (the file has 32 bytes or more and could be read to its region's
// end); a file that cannot be stat'ed or opened is fatal.
int make_mif_row(os_dir* dir, const char* name, const char* full_path, mystring* row);
// Appends a row to the MIF file, when it is open, and flushes it. 1 when
// written.
int write_mif_text(const mystring& row);
int write_mif_row(os_dir* dir, const char* name, const char* full_path);

// ---- archives ----
int setup_archive_check();
int is_archive(const char* name, int* kind);
int check_archive(os_dir* dir, const char* full_path, int kind, const dir_entry& entry);
void remove_scratch_dir();
// 1 when d is the scratch directory, which the walk never enters.
int is_scratch_dir(os_dir* d);

// An archive the search could not look into is named: on the console now
// (not in quiet mode), in the JSON report as a line of its own, and in the
// log as a note after the results (kept in scan_totals meanwhile).
void note_archive_skipped(const char* archive_path, int reason);
// The reason as the log and the console tell it, and as the JSON report does.
const char* skipped_reason_text(int reason);
const char* skipped_reason_code(int reason);
void json_write_skipped_archive(const char* archive_path, int reason);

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
