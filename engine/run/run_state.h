// What passes between the engine and the program around it: the run
// record (the run's settings, the program's directory, the counters, the
// database in use, the report's state), its one reset, and the front-end
// operation set. Below both the database and the scan: it includes
// nothing of either but the record codec, which stands alone.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/memory.h"
#include "engine/database/records.h"
#include "engine/run/environment.h"

typedef int16_t search_mode;  // 0 none, 1 Search, 2 Search and Clean, 3 Search and Log, 4 help
enum { mode_none = 0, mode_search = 1, mode_clean = 2, mode_log = 3, mode_help = 4 };

struct run_options_record {
  search_mode mode = 0;
  int16_t batch = 0;
  int16_t auto_yes = 0;
  int16_t wipe = 0;
  int16_t all_files = 0;
  int16_t check_archives = 0;
  mystring log_name;  // empty: none
  FILE* log_file = nullptr;
  mystring mif_name;
  FILE* mif_file = nullptr;
  mystring json_name;  // the machine-readable report (-J)
  FILE* json_file = nullptr;
  mystring search_path;
  int16_t log_only_if_found = 0;
  int16_t break_enabled = 1;
  int16_t quiet = 0;
};

// Why the search could not look into an archive.
enum {
  skipped_damaged = 0,          // not of its kind, damaged or cut short
  skipped_encrypted = 1,        // its programs need a password
  skipped_too_large = 2,        // more than PURGATEX_UNPACK_BYTES unpacked
  skipped_too_long = 3,         // longer than PURGATEX_UNPACK_SECONDS
  skipped_unpacker_failed = 4,  // the unpacker ended with an error
  skipped_not_unpacked = 5,     // the unpacker did not run to its end
};
struct skipped_archive {
  mystring path;
  int reason;
};

// Sizes and counters are 64 bits wide: files and trees past 2 GiB are common
// now and must not wrap into negative totals.
struct scan_totals_record {
  int64_t files_checked = 0;
  int64_t files_listed = 0;
  int64_t games_found = 0;
  int64_t game_files_total = 0;
  int64_t game_bytes_total = 0;
  int64_t games_deleted = 0;
  int64_t files_deleted = 0;
  int64_t bytes_deleted = 0;
  // The archives that could not be looked into, for the log's note.
  myvector<skipped_archive> skipped_archives;
};

// The three label sets: label, spacer, ..., ending with an empty string.
extern const char* const game_labels[];
extern const char* const totals_labels[];
extern const char* const results_labels[];

enum status_place { activity_label = 0, status_line = 1 };

// The operations each program supplies. The engine calls them through the
// fe_* free functions below; texts are copied, never kept.
struct front_end {
  virtual ~front_end() {}
  virtual void show_labels(const char* const* labels) = 0;
  virtual void show_field(int row, const char* text) = 0;
  virtual void show_status(status_place place, const char* text) = 0;
  virtual void add_line(const char* text) = 0;
  virtual void clear_activity() = 0;
  virtual int ask_yes_no(const char* question) = 0;  // question may be null
  virtual int ask_delete_game(const char* question) = 0;
  virtual int poll_stop() = 0;
  virtual void spin() = 0;
  virtual void wait_key() = 0;
  virtual int print(const char* text) = 0;  // already formatted
  virtual int message_box(const char* text) = 0;
  // A message and a second text that tells the user what to do about it.
  // Here the message goes to message_box and the hint to standard error, on
  // a line below it; a window shows both in one box.
  virtual int message_box_with_hint(const char* text, const char* hint);
  virtual void bell() = 0;
  // Ends the program; exit handlers run. Tests override it to throw.
  [[noreturn]] virtual void exit_program(int code);
};

// Shows nothing and answers every question 'n'; a base for front ends that
// only need a few of the operations.
struct silent_front_end : front_end {
  void show_labels(const char* const*) override {}
  void show_field(int, const char*) override {}
  void show_status(status_place, const char*) override {}
  void add_line(const char*) override {}
  void clear_activity() override {}
  int ask_yes_no(const char*) override { return 'n'; }
  int ask_delete_game(const char*) override { return 'n'; }
  int poll_stop() override { return 0; }
  void spin() override {}
  void wait_key() override {}
  int print(const char*) override { return 0; }
  int message_box(const char*) override { return 0; }
  void bell() override {}
};

struct os_run_limits;

// What makes one program of the engine's users differ from the other: set
// once at start-up by each program, before anything else, and put back to
// the plain settings by reset_program_settings (and reset_run).
struct program_settings_record {
  // The front end in force. The plain one prints to the standard streams,
  // so that a report made before a program installs its own is still seen.
  front_end* fe = nullptr;
  // The stop question; purgatew asks "Stop searching ?".
  const char* stop_question = "Stop searching ? [y/n]";
  // Runs one unpacker (os_run without a poll when null). A program that
  // must keep working while the unpacker runs puts its own runner here.
  int (*run_unpacker)(const char* const* argv, const os_run_limits* limits) = nullptr;
  // Called now and then while an archive is read in the process, as the
  // wait for an unpacker polls: a Ctrl-Break or a stop signal is answered
  // at once. Null: nothing.
  void (*while_unpacking)() = nullptr;
  // Where log_printf's text goes (purgatew's log list). Null: written to
  // run_options.log_file.
  void (*log_sink)(const char* text) = nullptr;
  // How many names one line of a game block holds (6; purgatew sets 4).
  int names_per_line = 6;
  // 0: the header's "Time: ... Date:..." text; 1: purgatew's "Date and Time: ".
  int windows_date_form = 0;
};

// The game database in use: where its files are, its cfg record and the
// stamp index built from it, once at start-up.
struct index_header;
struct database_record {
  mystring cfg_path, main_path, verify_path, wipe_path;
  mystring ovl_paths[ovl_slots];
  cfg_record cfg{};
  index_header* stamp_index = nullptr;  // one block of the allocator's
};

// The exclusion list (-x): names of 1 to 12 characters, each in a fixed
// place; a character of a UTF-8 name takes up to 4 bytes.
const int excluded_name_chars = 12;
const int excluded_name_size = excluded_name_chars * 4 + 1;
struct excluded_name {
  char text[excluded_name_size];
};
struct exclusion_record {
  myvector<excluded_name> names;  // not bound to 16 bits: a long list is kept whole
  int16_t active = 0;
};

// The machine-readable report's run: who made it and when.
struct json_report_record {
  mystring host;
  mystring machine_id;     // empty: the system keeps none
  mystring run_id;         // 32 hex digits; empty when no random bytes came
  int64_t start_time = 0;  // seconds since 1970, UTC
};

// Everything the process knows of its run, in one record. Each room
// reaches its parts by the names below (run_options, scan_totals, the_cfg,
// ...), which are those parts.
struct run_record {
  run_options_record options;
  program_settings_record settings;
  environment_record environment;
  // Drive and directory of the running program, ending in the separator;
  // empty when unknown.
  mystring program_dir;
  database_record database;
  exclusion_record exclusion;
  scan_totals_record totals;
  json_report_record json_report;
  // Set once a write to the log, the MIF file or the JSON report failed.
  int report_write_failed = 0;
  // Above 0 while a found game is dealt with.
  int handling_game = 0;
  // What must end before the program's exit clean-up runs (the
  // read-ahead's workers): set by what starts it, called by exit_program.
  void (*stop_before_exit)() = nullptr;
};
extern run_record the_run;
// The run as a fresh process has it: the plain settings, the environment's
// defaults (not read again), no database, no counts. The stamp index is
// given back; report streams still open are left to their owner.
void reset_run();

inline run_options_record& run_options = the_run.options;
inline program_settings_record& program_settings = the_run.settings;
inline mystring& program_dir = the_run.program_dir;
inline scan_totals_record& scan_totals = the_run.totals;

// The plain settings: the plain front end, the console program's texts.
void reset_program_settings();

void fe_show_labels(const char* const* labels);
void fe_show_field(int row, const char* text);
void fe_show_status(status_place place, const char* text);
void fe_add_line(const char* text);
void fe_clear_activity();
int fe_ask_yes_no(const char* question);
int fe_ask_delete_game(const char* question);
int fe_poll_stop();
void fe_spin();
void fe_wait_key();
int fe_print(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
int message_box(const char* text);
[[noreturn]] void exit_program(int code);

// A non-fatal report: bell and message box, then the caller goes on.
void fe_error(const char* text);
// "Fatal Error: " and the text, the stream (if any) closed, exit code 1.
[[noreturn]] void fe_fatal(const char* text, FILE* file);
// The same, with a hint shown beside the message (message_box_with_hint).
[[noreturn]] void fe_fatal_hint(const char* text, const char* hint);

// The bell, through the front end.
void ring_bell();

// The engine's out-of-memory reports, through the front end. The console
// form writes its lines to standard output and ends the program (purgatex
// puts it in place at start-up); the boxed form rings the bell and goes
// through fe_fatal, for the windowed program.
void out_of_memory_console(int what, uint32_t size);
void out_of_memory_boxed(int what, uint32_t size);
