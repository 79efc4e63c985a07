// The search run and everything it calls: walk, cleaning, exclusion list,
// log and results, MIF rows, archives.
//
// Files are addressed by the open directory that listed them and their name
// in it, so that deep trees and long paths work and no link is followed;
// the prefix strings are what is shown and logged.
#pragma once

#include <cstdint>
#include <cstdio>

#include "engine/database/datafile.h"
#include "engine/scan/run_state.h"
#include "platform/os.h"

typedef myvector<dir_entry> dir_listing;

// An archive whose unpacked files are being examined.
struct archive_context {
  os_dir* dir;              // the directory that holds the archive
  const dir_entry* entry;   // the archive's own entry there
  const char* path;         // its full path, as shown and logged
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
// ASCII case-insensitive comparison of whole names.
int same_name(const char* a, const char* b);

// ---- cleaning ----
void handle_found_game(os_dir* dir, dir_entry& entry, const verify_record& rec, const char* dir_prefix);
void handle_archive_game(const dir_entry& entry, const verify_record& rec, const archive_context& archive);
size_t find_game_files(os_dir* dir, const char* dir_prefix, const char* main_name, const verify_record& rec,
                       int64_t* total_size, dir_listing* out);
int64_t delete_game_files(os_dir* dir, const char* dir_prefix, dir_listing& list, int64_t* bytes);
// dir_prefix null: `name` is the full path shown, the file itself is `dir_name`
// in `dir`.
int delete_file(os_dir* dir, const char* name, const char* dir_prefix, int wipe, const char* dir_name = nullptr);
int empty_directory(const char* path);

// ---- exclusion list ----
unsigned load_exclusion_list(const char* file_name);
int is_excluded(const char* name);

// ---- log and results ----
void log_printf(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
// Where log_printf's text goes; each program binds its own (the log file, or
// purgatew's log list). Null: written to run_options.log_file.
extern void (*log_sink)(const char* text);
void log_game_block(os_dir* dir, const dir_entry& entry, const verify_record& rec, long count, int64_t total,
                    long deleted, int64_t bytes_deleted, const dir_listing& list, const char* dir_prefix);
void log_archive_block(const archive_context& archive, const verify_record& rec, int64_t size, long deleted);
void show_game_panel(const dir_entry& entry, const verify_record& rec, int64_t size);
void show_running_totals();
void show_final_results();
int close_report_file(const char* name, FILE** stream);
const char* date_time_string();
// How many names one line of a game block holds (6; purgatew sets 4).
extern int names_per_line;

// ---- MIF rows ----
uint16_t crc16_update(uint16_t crc, uint8_t b);
int write_mif_row(os_dir* dir, const char* name, const char* full_path);

// ---- archives ----
int setup_archive_check();
int is_archive(const char* name, int* kind);
int check_archive(os_dir* dir, const char* full_path, int kind, const dir_entry& entry);
void remove_scratch_dir();
