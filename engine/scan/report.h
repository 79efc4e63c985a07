// The log, the panels and the results through the front end.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "engine/database/identify.h"
#include "engine/scan/walk.h"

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
