// The fleet database's connection: checked statements, transactions, and
// opening with the schema made, upgraded or refused.
#include "tools/fleet/fleet_sql.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <set>
#include <thread>

#include "tools/fleet/fleet_runs.h"
#include "tools/fleet/fleet_schema.h"

void sql_check(fleet_db& d, int rc, const char* doing) {
  if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return;
  // The connection's message belongs to this failure only when it has the
  // same code; otherwise SQLite's text for the code.
  const char* msg = d.db && (sqlite3_extended_errcode(d.db) & 0xff) == (rc & 0xff) ? sqlite3_errmsg(d.db)
                                                                                  : sqlite3_errstr(rc);
  throw sql_error(*doing ? std::string(doing) + ": " + msg : std::string(msg), rc);
}

void sql_exec(fleet_db& d, const char* sql) {
  char* msg = nullptr;
  int rc = sqlite3_exec(d.db, sql, nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    std::string what = msg ? msg : sqlite3_errstr(rc);
    sqlite3_free(msg);
    throw sql_error(what, rc);
  }
}

statement::statement(fleet_db& db, const char* sql) : d(db) {
  sql_check(d, sqlite3_prepare_v2(d.db, sql, -1, &s, nullptr), "preparing a query");
}

statement& statement::text(int i, const std::string& v) {
  sql_check(d, sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT), "binding a value");
  return *this;
}

statement& statement::num(int i, int64_t v) {
  sql_check(d, sqlite3_bind_int64(s, i, v), "binding a value");
  return *this;
}

statement& statement::null(int i) {
  sql_check(d, sqlite3_bind_null(s, i), "binding a value");
  return *this;
}

bool statement::step() {
  int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  sqlite3_reset(s);
  sql_check(d, rc, "");
  return false;
}

void statement::run() {
  while (step()) {
  }
  reset();
}

void statement::reset() {
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
}

std::string statement::col_text(int i) {
  const unsigned char* p = sqlite3_column_text(s, i);
  return p ? std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(s, i)) : std::string();
}

write_transaction::write_transaction(fleet_db& db) : d(db) {
  sql_check(d, sqlite3_exec(d.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), "starting to write");
  open = true;
}

write_transaction::~write_transaction() {
  if (open) sqlite3_exec(d.db, "ROLLBACK", nullptr, nullptr, nullptr);
}

void write_transaction::commit() {
  sql_check(d, sqlite3_exec(d.db, "COMMIT", nullptr, nullptr, nullptr), "committing");
  open = false;
}

std::string fleet_time_text(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm;
  gmtime_r(&t, &tm);
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string fleet_time_now() { return fleet_time_text(static_cast<int64_t>(time(nullptr))); }

int64_t fleet_time_seconds(const std::string& t) {
  static const char form[] = "dddd-dd-ddTdd:dd:ddZ";
  if (t.size() != sizeof form - 1) return -1;
  for (size_t i = 0; i < t.size(); ++i) {
    if (form[i] == 'd' ? (t[i] < '0' || t[i] > '9') : t[i] != form[i]) return -1;
  }
  auto num = [&](size_t at, size_t n) {
    int v = 0;
    for (size_t i = 0; i < n; ++i) v = v * 10 + (t[at + i] - '0');
    return v;
  };
  int year = num(0, 4), month = num(5, 2), day = num(8, 2), hour = num(11, 2), minute = num(14, 2),
      second = num(17, 2);
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > days[month - 1] + (month == 2 && leap) ||
      hour > 23 || minute > 59 || second > 59)
    return -1;
  struct tm tm = {};
  tm.tm_year = year - 1900, tm.tm_mon = month - 1, tm.tm_mday = day;
  tm.tm_hour = hour, tm.tm_min = minute, tm.tm_sec = second;
  return static_cast<int64_t>(timegm(&tm));
}

namespace {

// What a database file holds, as far as purgafleet is concerned.
enum { holds_nothing, holds_first_version, holds_current, holds_later, holds_other };

int what_it_holds(fleet_db& d, int* version) {
  statement v(d, "PRAGMA user_version");
  *version = v.step() ? static_cast<int>(v.col_num(0)) : 0;
  std::set<std::string> tables;
  statement t(d, "SELECT name FROM sqlite_schema WHERE type = 'table'");
  while (t.step()) tables.insert(t.col_text(0));
  if (*version == fleet_schema_version) return holds_current;
  if (*version > fleet_schema_version) return holds_later;
  if (*version != 0) return holds_other;
  if (tables.empty()) return holds_nothing;
  if (tables == std::set<std::string>{"reports", "games"}) return holds_first_version;
  return holds_other;
}

// WAL lets readers go on while a load writes, and a load commit while a
// reader holds its snapshot. Switching needs the database to itself for a
// moment: tried until the wait is over.
void use_wal(fleet_db& d, int wait_seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(wait_seconds);
  for (;;) {
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(d.db, "PRAGMA journal_mode=WAL", -1, &s, nullptr);
    std::string mode;
    if (rc == SQLITE_OK) {
      rc = sqlite3_step(s);
      if (rc == SQLITE_ROW) {
        const unsigned char* m = sqlite3_column_text(s, 0);
        mode = m ? reinterpret_cast<const char*>(m) : "";
        rc = SQLITE_OK;
      }
    }
    sqlite3_finalize(s);
    if (rc == SQLITE_OK && mode == "wal") return;
    if ((rc & 0xff) != SQLITE_BUSY && (rc & 0xff) != SQLITE_LOCKED && rc != SQLITE_OK)
      sql_check(d, rc, "putting the journal in WAL mode");
    if (std::chrono::steady_clock::now() >= until)
      throw sql_error("putting the journal in WAL mode: the database stayed in use (journal mode " +
                          (mode.empty() ? std::string("unknown") : mode) + ")",
                      SQLITE_BUSY);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void make_schema(fleet_db& d) {
  sql_exec(d, fleet_tables_sql);
  sql_exec(d, fleet_views_sql);
  sql_exec(d, ("PRAGMA user_version = " + std::to_string(fleet_schema_version)).c_str());
}

void upgrade_first_version(fleet_db& d) {
  sql_exec(d, fleet_upgrade_v1_sql);
  sql_exec(d, fleet_tables_sql);
  sql_exec(d, fleet_views_sql);
  statement load(d, "INSERT INTO loads(id, loaded_at) VALUES(1, ?)");
  load.text(1, fleet_time_now()).run();
  sql_exec(d, fleet_upgrade_v1_copy_sql);
  std::vector<int64_t> pcs;
  statement all(d, "SELECT id FROM pcs");
  while (all.step()) pcs.push_back(all.col_num(0));
  settle_statements settle(d);
  for (int64_t pc : pcs) settle_pc(settle, pc);
  sql_exec(d, ("PRAGMA user_version = " + std::to_string(fleet_schema_version)).c_str());
}

std::string explain(const fleet_db& d, const sql_error& e) {
  switch (e.code & 0xff) {
    case SQLITE_NOTADB: return "not a fleet database (" + std::string(e.what()) + ")";
    case SQLITE_CORRUPT: return "the fleet database is damaged (" + std::string(e.what()) + ")";
    case SQLITE_READONLY: return "the fleet database cannot be written (" + std::string(e.what()) + ")";
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return "the fleet database stayed busy (" + std::string(e.what()) + ")";
    case SQLITE_FULL: return "no room to write the fleet database (" + std::string(e.what()) + ")";
    default: return e.what();
  }
}

// The file as a read-only URI of SQLite that takes it as it is, without the
// locks and the shared memory file a WAL database otherwise needs.
std::string immutable_uri(const std::string& path) {
  static const char digits[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : path) {
    if (isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += digits[c >> 4];
      uri += digits[c & 15];
    }
  }
  return uri + "?immutable=1";
}

void connect(fleet_db& d, const std::string& name, int flags, int wait_seconds) {
  sqlite3_close_v2(d.db);
  d.db = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &d.db, flags, nullptr);
  if (d.db) sqlite3_extended_result_codes(d.db, 1);
  sql_check(d, rc, "opening");
  // Before the first statement: a load that meets another waits for it.
  sql_check(d, sqlite3_busy_timeout(d.db, wait_seconds * 1000), "setting the busy timeout");
}

}  // namespace

std::string fleet_explain(const fleet_db& d, const sql_error& e) { return d.path + ": " + explain(d, e); }

bool fleet_open(const std::string& path, int mode, int wait_seconds, fleet_db* d, std::string* errors) {
  d->path = path;
  struct stat st;
  if (mode != fleet_open_load && stat(path.c_str(), &st) != 0) {
    *errors += path + ": no fleet database there\n";
    return false;
  }
  // One connection, one thread: SQLite's own locks are not needed.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (mode == fleet_open_load ? SQLITE_OPEN_CREATE : 0);
  try {
    connect(*d, path, flags, wait_seconds);
    int version = 0;
    int holds;
    try {
      holds = what_it_holds(*d, &version);
    } catch (const sql_error& e) {
      // A WAL database in a place this user cannot write: read as it is on
      // the disk when no log of changes waits beside it.
      int code = e.code & 0xff;
      if (mode != fleet_open_read || (code != SQLITE_READONLY && code != SQLITE_CANTOPEN) ||
          stat((path + "-wal").c_str(), &st) == 0)
        throw;
      connect(*d, immutable_uri(path), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, wait_seconds);
      holds = what_it_holds(*d, &version);
    }
    if (holds == holds_later)
      throw sql_error("made by a later purgafleet (schema version " + std::to_string(version) +
                          "; this one knows up to " + std::to_string(fleet_schema_version) + ")",
                      SQLITE_MISMATCH);
    if (holds == holds_other) throw sql_error("an SQLite database, but not a fleet database", SQLITE_MISMATCH);
    if (holds == holds_nothing && mode != fleet_open_load)
      throw sql_error("holds no fleet database yet (load reports into it first)", SQLITE_MISMATCH);
    bool read_only = sqlite3_db_readonly(d->db, "main") == 1;
    if (read_only && holds != holds_current)
      throw sql_error("the database cannot be written, and it needs " +
                          std::string(holds == holds_nothing ? "its tables" : "an upgrade to this purgafleet's schema"),
                      SQLITE_READONLY);
    if (mode == fleet_open_load && read_only)
      throw sql_error("the file is read-only for this user", SQLITE_READONLY);
    if (!read_only) use_wal(*d, wait_seconds);
    // A committed load is on the disk before purgafleet says it is added.
    sql_exec(*d, "PRAGMA synchronous = FULL");
    // A load's inserts touch the indexes all over: a larger cache for them.
    // A reading query scans, and is faster with SQLite's own small cache.
    if (mode == fleet_open_load) sql_exec(*d, "PRAGMA cache_size = -16384");
    if (holds == holds_nothing || holds == holds_first_version) {
      write_transaction t(*d);
      // Another load may have done it since it was looked at.
      holds = what_it_holds(*d, &version);
      if (holds == holds_nothing) make_schema(*d);
      else if (holds == holds_first_version) upgrade_first_version(*d);
      else if (holds != holds_current) throw sql_error("changed while it was opened", SQLITE_MISMATCH);
      t.commit();
    }
    // Opened for reading, it is not written; but the connection may write
    // where the file lets it, so that it leaves no log behind at its close.
    if (mode == fleet_open_read) sql_exec(*d, "PRAGMA query_only = 1");
  } catch (const sql_error& e) {
    *errors += fleet_explain(*d, e) + "\n";
    sqlite3_close_v2(d->db);
    d->db = nullptr;
    return false;
  }
  return true;
}
