// The machine-readable report (JSON Lines).
#pragma once

#include <cstdint>

#include "engine/database/identify.h"
#include "engine/scan/walk.h"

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
void json_write_skipped_archive(const char* archive_path, int reason);
