// The fleet database as purgafleet holds it: one connection, statements
// whose every result is checked, and the schema made, upgraded and checked
// when the database is opened.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <stdexcept>
#include <string>

// A failed SQLite call; what() says what was being done and SQLite's words.
struct sql_error : std::runtime_error {
  int code;
  sql_error(const std::string& what, int c) : std::runtime_error(what), code(c) {}
};

struct fleet_db {
  sqlite3* db = nullptr;
  std::string path;
  fleet_db() = default;
  fleet_db(const fleet_db&) = delete;
  fleet_db& operator=(const fleet_db&) = delete;
  ~fleet_db() { sqlite3_close_v2(db); }
};

// Throws sql_error unless rc is one of the results that mean done.
void sql_check(fleet_db& d, int rc, const char* doing);
// Runs statements that return no rows.
void sql_exec(fleet_db& d, const char* sql);

struct statement {
  fleet_db& d;
  sqlite3_stmt* s = nullptr;
  statement(fleet_db& db, const char* sql);
  ~statement() { sqlite3_finalize(s); }
  statement(const statement&) = delete;
  statement& operator=(const statement&) = delete;
  statement& text(int i, const std::string& v);
  statement& num(int i, int64_t v);
  statement& null(int i);
  // true with a row, false when done; a failure throws.
  bool step();
  // Steps a statement that returns no row, then resets it for the next use.
  void run();
  void reset();
  int64_t col_num(int i) { return sqlite3_column_int64(s, i); }
  std::string col_text(int i);
  bool col_null(int i) { return sqlite3_column_type(s, i) == SQLITE_NULL; }
};

// A transaction begun at once for writing (so that no reader's snapshot can
// keep it from committing later), rolled back unless committed.
struct write_transaction {
  fleet_db& d;
  bool open = false;
  explicit write_transaction(fleet_db& db);
  ~write_transaction();
  void commit();
};

enum { fleet_open_load = 0, fleet_open_write = 1, fleet_open_read = 2 };
// Opens the fleet database at path: for load it is made when missing, for
// write and read it must be there. The busy timeout is set before anything
// else, the journal is put in WAL mode where the database may be written,
// and a database of an earlier schema is upgraded. On failure a line naming
// the file and what is wrong goes into *errors.
bool fleet_open(const std::string& path, int mode, int wait_seconds, fleet_db* d, std::string* errors);
// The line that tells of a failure on an open database: its path and what
// went wrong, in words for the failures users meet (damaged, read-only,
// busy, full).
std::string fleet_explain(const fleet_db& d, const sql_error& e);
// The current time as the reports write it ("2026-01-02T03:04:05Z").
std::string fleet_time_now();
// Seconds since 1970 of such a time, or -1 when it is not one.
int64_t fleet_time_seconds(const std::string& t);
std::string fleet_time_text(int64_t seconds);
