// purgafleet: gathers purgatex's JSON reports of many PCs into one SQLite
// database and tells per PC and per game what was found and what is left.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

enum { fleet_ok = 0, fleet_refused = 1, fleet_failed = 2 };

// What a load did. A report added "with changes" tells something the fleet
// did not know: its PC is new, it deleted a game, or the games its PC still
// holds are not the same as before. Reports count as added once committed.
struct fleet_tally {
  size_t read = 0, added = 0, known = 0, refused = 0, changed = 0;
};

enum { progress_none = 0, progress_terminal = 1, progress_log = 2 };

struct fleet_load_options {
  int wait_seconds = 60;  // how long a load waits for another writer
  // progress_terminal: one line redrawn in place; progress_log: a line
  // every few seconds at most.
  int progress = progress_none;
  FILE* progress_out = stderr;
  size_t reports_per_commit = 500;
};

// Adds each report to the database (made when missing), a batch of reports
// a transaction. A report already there (the same run id; for reports
// without one the same PC, start time and search path) is passed over; a
// report with a line that breaks the rules is refused whole, named by file,
// line and member in *errors. fleet_refused when any report was refused,
// fleet_failed when the database could not be written (the reports of the
// batch that failed are not added).
int fleet_load(const std::string& db, const std::vector<std::string>& reports, const fleet_load_options& options,
               std::string* errors, fleet_tally* tally);
// The closing line of a load: "N reports: A added (C with changes), K
// already there, R refused".
std::string fleet_tally_line(const fleet_tally& t);

enum { summary_text = 0, summary_csv = 1, summary_json = 2 };
enum { tables_both = 0, tables_hosts = 1, tables_games = 2 };
// The summary of what every PC holds now: a table of PCs and one of games.
// CSV holds one table (hosts unless tables_games is asked for).
int fleet_summary(const std::string& db, int format, int tables, std::string* out, std::string* errors);

// The thresholds of check. A threshold below 0 is not checked.
struct fleet_check_options {
  double stale_days = 2;  // a PC not seen for longer is stale
  long stale_warning = 0, stale_critical = -1;
  long games_warning = -1, games_critical = -1;
};
// The monitoring check: one status line with performance data in *out and
// the plugin's exit code: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.
int fleet_check(const std::string& db, const fleet_check_options& options, std::string* out);

struct fleet_prune_result {
  long runs = 0, games = 0, kept = 0;
};
// Deletes the runs older than days, except what still tells what a PC
// holds: each PC's latest complete run per search path and the runs after
// it. fleet_ok or fleet_failed.
int fleet_prune(const std::string& db, double days, int wait_seconds, fleet_prune_result* result,
                std::string* errors);

// Text for a terminal: control characters and bytes that are not UTF-8
// become \xNN escapes, so that a name cannot drive the terminal.
std::string fleet_printable(const std::string& text);
// The same for text of several lines, whose line ends are kept.
std::string fleet_printable_lines(const std::string& text);
