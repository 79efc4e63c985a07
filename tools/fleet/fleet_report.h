// One purgatex report read line by line and checked against the rules of
// report.schema.json before anything of it is stored: the members each kind
// of line has, their types and ranges, times that are on the calendar, names
// without NUL, and one run on every line with the results closing it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// A line longer than this is refused without being read whole.
extern const size_t report_max_line;

struct report_file {
  std::string name;  // exact bytes
  int64_t size = 0;
  bool deleted = false;
};

struct report_game {
  int64_t number = 0, exe_size = 0, file_count = 0, total_size = 0, files_deleted = 0, bytes_deleted = 0;
  std::string description, program, outcome;
  bool in_archive = false;
  std::vector<report_file> files;
};

struct report_results {
  std::string end_time, mode;
  int64_t files_checked = 0, games_found = 0, game_bytes = 0, game_files = 0, games_deleted = 0, files_deleted = 0,
          bytes_deleted = 0;
};

// What tells one run from every other; run_id and machine_id are empty in
// reports that have none.
struct report_run {
  std::string host, machine_id, run_id, start_time, search_path;
  bool operator==(const report_run& o) const {
    return host == o.host && machine_id == o.machine_id && run_id == o.run_id && start_time == o.start_time &&
           search_path == o.search_path;
  }
};

// line_skipped: an archive the run could not look into, which counts no game.
enum { line_game = 1, line_results = 2, line_skipped = 3 };
struct report_line {
  int kind = 0;
  report_run run;
  report_game game;
  report_results results;
};

struct report_reader {
  std::string file;
  long line_no = 0;
  report_reader() = default;
  report_reader(const report_reader&) = delete;
  report_reader& operator=(const report_reader&) = delete;
  ~report_reader();
  // false with the reason in *error ("FILE: why").
  bool open(const std::string& path, std::string* error);
  // 1: a line read and checked into *out; 0: the report's end; -1: the
  // report is refused, with "FILE:LINE: damaged report line (why)" in *error.
  int next(report_line* out, std::string* error);

 private:
  FILE* f_ = nullptr;
  std::vector<char> buf_;
  size_t pos_ = 0, end_ = 0;
  std::string line_;
  report_run first_;
  bool ended_ = false;  // the results line was read
};

// Checks one line's text; "" when it keeps every rule, else the member and
// what is wrong with it ("game_number: 1.5 is not a whole number ...").
std::string check_report_line(const std::string& text, report_line* out);
