// The fleet database: one row per report (a run of one host) and one per
// game found in it. A host's latest run says what it still holds.
#include "tools/fleet/fleet.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace {

using nlohmann::json;

// UNIQUE defines what one run is: host, start time and search path. add_report leans on it to
// recognise a report it already has, and it fills games by position, so the order of those columns
// must match its binds. IF NOT EXISTS lets the text run at each opening.
const char* const schema_sql =
    "CREATE TABLE IF NOT EXISTS reports ("
    " id INTEGER PRIMARY KEY, host TEXT NOT NULL, start_time TEXT NOT NULL, search_path TEXT NOT NULL,"
    " file TEXT NOT NULL, complete INTEGER NOT NULL, UNIQUE(host, start_time, search_path));"
    "CREATE TABLE IF NOT EXISTS games ("
    " report_id INTEGER NOT NULL REFERENCES reports(id), game_number INTEGER NOT NULL,"
    " description TEXT NOT NULL, program TEXT NOT NULL, in_archive INTEGER NOT NULL,"
    " file_count INTEGER NOT NULL, total_size INTEGER NOT NULL, outcome TEXT NOT NULL,"
    " files_deleted INTEGER NOT NULL, bytes_deleted INTEGER NOT NULL);";

// Owns the connection. SQLite hands out a handle even when opening fails, so closing belongs here
// and not on the success path; closing null does nothing. Statements must be gone before the
// handle closes, so declare them after it.
struct db_handle {
  sqlite3* db = nullptr;
  ~db_handle() { sqlite3_close(db); }
};

// Owns one prepared statement. When the SQL cannot be prepared s stays null; binding to null
// merely returns an error, so callers may bind first and test s before stepping.
struct statement {
  sqlite3_stmt* s = nullptr;
  statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &s, nullptr); }
  ~statement() { sqlite3_finalize(s); }
  // Parameters count from 1. SQLITE_TRANSIENT makes SQLite copy the text, so v may be gone by the
  // time the statement runs. Length -1 means up to the first zero byte.
  void text(int i, const std::string& v) { sqlite3_bind_text(s, i, v.c_str(), -1, SQLITE_TRANSIENT); }
  void num(int i, long long v) { sqlite3_bind_int64(s, i, v); }
};

// create 0: the database must be there already.
bool open_db(const std::string& path, db_handle* h, std::string* errors, int create = 1) {
  // Without the create flag a missing file is an error, so asking for a summary under a mistyped
  // path does not leave an empty database behind.
  int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
  if (sqlite3_open_v2(path.c_str(), &h->db, flags, nullptr) != SQLITE_OK ||
      sqlite3_exec(h->db, schema_sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    *errors += path + ": cannot open the fleet database: " + (h->db ? sqlite3_errmsg(h->db) : "") + "\n";
    return false;
  }
  // From here on a statement that meets another process's lock waits up to five seconds before it
  // fails.
  sqlite3_busy_timeout(h->db, 5000);
  return true;
}

// A name of the report: its exact bytes where the text lost some.
std::string name_of(const json& o, const char* field) {
  std::string hex_field = std::string(field) + "_hex";
  // Two hex digits make one byte: "41C9" gives the bytes 0x41 and 0xC9, which need not be valid
  // UTF-8. A digit left over at the end is ignored, and text that is no number throws, which
  // read_report turns into a damaged line.
  if (o.contains(hex_field) && o[hex_field].is_string()) {
    const std::string hex = o[hex_field];
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
  }
  // at() throws when the field is missing, so a report without it is refused and not stored with
  // an empty name.
  return o.at(field).get<std::string>();
}

struct game_row {
  long long number, file_count, total_size, files_deleted, bytes_deleted;
  std::string description, program, outcome;
  bool in_archive;
};

struct report_data {
  std::string host, start_time, search_path;
  // Set by the results line. A report without one is still accepted and stored as not complete.
  bool complete = false;
  std::vector<game_row> games;
};

// Reads one report; false with the file and line of the first damaged line.
bool read_report(const std::string& file, report_data* r, std::string* errors) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    *errors += file + ": cannot read the report\n";
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string data = ss.str();
  long line_no = 0;
  size_t pos = 0;
  while (pos < data.size()) {
    ++line_no;
    size_t end = data.find('\n', pos);
    auto damaged = [&](const std::string& why) {
      *errors += file + ":" + std::to_string(line_no) + ": damaged report line (" + why + ")\n";
      return false;
    };
    if (end == std::string::npos) return damaged("cut short");
    std::string line = data.substr(pos, end - pos);
    pos = end + 1;
    try {
      json o = json::parse(line);
      std::string host = name_of(o, "host"), start = o.at("start_time"), path = name_of(o, "search_path");
      if (r->host.empty() && r->start_time.empty()) {
        r->host = host, r->start_time = start, r->search_path = path;
      } else if (host != r->host || start != r->start_time || path != r->search_path) {
        return damaged("another run's line");
      }
      if (r->complete) return damaged("a line after the results");
      const std::string kind = o.at("kind");
      if (kind == "results") {
        r->complete = true;
      } else if (kind == "game") {
        game_row g;
        g.number = o.at("game_number");
        g.description = name_of(o, "description");
        g.program = name_of(o, "program");
        g.in_archive = o.at("in_archive");
        g.file_count = o.at("file_count");
        g.total_size = o.at("total_size");
        g.outcome = o.at("outcome");
        g.files_deleted = o.at("files_deleted");
        g.bytes_deleted = o.at("bytes_deleted");
        r->games.push_back(g);
      } else if (kind == "skipped_archive") {
        // An archive the run could not look into: no game to count.
      } else {
        return damaged("unknown kind");
      }
    } catch (const std::exception& e) {
      return damaged(e.what());
    }
  }
  if (r->host.empty() && r->start_time.empty()) {
    *errors += file + ": empty report\n";
    return false;
  }
  return true;
}

// The games a report leaves in place, by number and program, in order.
using game_keys = std::vector<std::pair<long long, std::string>>;

// Sorted, so that two runs compare equal whatever order they list their games in. The program is
// part of the key: two copies of one game in different places are two entries.
game_keys still_there(const report_data& r) {
  game_keys keys;
  for (const game_row& g : r.games)
    if (g.outcome != "deleted") keys.emplace_back(g.number, g.program);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Whether report id of r tells more than the run of its host before it.
bool tells_news(sqlite3* db, long long id, const report_data& r) {
  // A deletion is news by itself, whatever the comparison further down would say.
  for (const game_row& g : r.games)
    if (g.files_deleted > 0) return true;
  // The run before is chosen by start time, not by order of loading, so an old report added late
  // is compared with what preceded it. Times are compared as text and must sort that way. Runs
  // with the same start but another search path can exist; among those the highest id wins.
  statement prev(db, "SELECT id FROM reports WHERE host = ? AND id <> ? AND start_time <= ?"
                     " ORDER BY start_time DESC, id DESC LIMIT 1");
  prev.text(1, r.host), prev.num(2, id), prev.text(3, r.start_time);
  if (!prev.s || sqlite3_step(prev.s) != SQLITE_ROW) return true;  // a host not seen before
  statement g(db, "SELECT game_number, program FROM games WHERE report_id = ? AND outcome <> 'deleted'");
  // Parameters count from 1 but result columns from 0.
  g.num(1, sqlite3_column_int64(prev.s, 0));
  game_keys before;
  while (g.s && sqlite3_step(g.s) == SQLITE_ROW) {
    const unsigned char* program = sqlite3_column_text(g.s, 1);
    before.emplace_back(sqlite3_column_int64(g.s, 0), program ? reinterpret_cast<const char*>(program) : "");
  }
  std::sort(before.begin(), before.end());
  // Both sides are sorted, so != compares contents. With games 4 and 7 before and just 4 now the
  // answer is true; with the same programs again it is false.
  return before != still_there(r);
}

// 1 added, 0 already there, -1 failed; *news as tells_news when added.
int add_report(sqlite3* db, const std::string& file, const report_data& r, bool* news) {
  // IMMEDIATE takes the write lock at the start, so a busy database shows before any row is
  // written. Nothing is open yet if this fails, hence no rollback.
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return -1;
  int result = -1;
  {
    // The braces around this part finalize the statements before the transaction is ended below.
    statement ins(db, "INSERT OR IGNORE INTO reports(host, start_time, search_path, file, complete) "
                      "VALUES(?,?,?,?,?)");
    ins.text(1, r.host), ins.text(2, r.start_time), ins.text(3, r.search_path), ins.text(4, file);
    ins.num(5, r.complete);
    if (ins.s && sqlite3_step(ins.s) == SQLITE_DONE) {
      // No row changed means that UNIQUE made SQLite skip the insert: the run is already there,
      // and its games are not added a second time.
      if (sqlite3_changes(db) == 0) {
        result = 0;
      } else {
        // id is an INTEGER PRIMARY KEY, so the row id just given out is the report's id.
        long long id = sqlite3_last_insert_rowid(db);
        statement g(db, "INSERT INTO games VALUES(?,?,?,?,?,?,?,?,?,?)");
        result = g.s ? 1 : -1;
        for (const game_row& row : r.games) {
          if (result < 0) break;
          // One statement serves all rows. It has to be reset after a step before new values can
          // be bound.
          sqlite3_reset(g.s);
          g.num(1, id), g.num(2, row.number), g.text(3, row.description), g.text(4, row.program);
          g.num(5, row.in_archive), g.num(6, row.file_count), g.num(7, row.total_size), g.text(8, row.outcome);
          g.num(9, row.files_deleted), g.num(10, row.bytes_deleted);
          if (sqlite3_step(g.s) != SQLITE_DONE) result = -1;
        }
        // Runs inside the transaction, where the new report is already visible; that is why
        // tells_news leaves out its own id.
        if (result > 0) *news = tells_news(db, id, r);
      }
    }
  }
  // A failed game row takes its report with it, so a report is not left with part of its games.
  sqlite3_exec(db, result < 0 ? "ROLLBACK" : "COMMIT", nullptr, nullptr, nullptr);
  return result;
}

// Each host's latest run.
const char* const latest_sql =
    "WITH latest AS (SELECT r.* FROM reports r WHERE r.start_time = "
    " (SELECT MAX(start_time) FROM reports q WHERE q.host = r.host)) ";

// A query result with its cells as text. numeric has one entry per column and decides alignment in
// put_text and the value type in to_json.
struct table {
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
  std::vector<bool> numeric;
};

bool query(sqlite3* db, const std::string& sql, table* t, std::string* errors) {
  statement s(db, sql.c_str());
  if (!s.s) {
    *errors += std::string("summary query failed: ") + sqlite3_errmsg(db) + "\n";
    return false;
  }
  int n = sqlite3_column_count(s.s);
  for (int i = 0; i < n; ++i) t->columns.push_back(sqlite3_column_name(s.s, i));
  // Columns start as numeric and lose that with the first cell that is not an integer. It holds
  // for the whole column, so one column does not mix numbers and text.
  t->numeric.assign(n, true);
  while (sqlite3_step(s.s) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < n; ++i) {
      const unsigned char* v = sqlite3_column_text(s.s, i);
      if (sqlite3_column_type(s.s, i) != SQLITE_INTEGER) t->numeric[i] = false;
      row.push_back(v ? reinterpret_cast<const char*>(v) : "");
    }
    t->rows.push_back(row);
  }
  return true;
}

// Quotes a field when a comma, quote or line break in it would upset the row, and doubles the
// quotes inside: a,"b becomes "a,""b".
std::string csv_field(const std::string& v) {
  if (v.find_first_of(",\"\n\r") == std::string::npos) return v;
  std::string out = "\"";
  for (char c : v) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

void put_text(const std::string& title, const table& t, std::string* out) {
  // Widths are the longest heading or cell in bytes. Since they cover the rows too, the padding
  // subtraction in put_row cannot go below zero.
  std::vector<size_t> w;
  for (const std::string& c : t.columns) w.push_back(c.size());
  for (const auto& r : t.rows)
    for (size_t i = 0; i < r.size(); ++i) w[i] = std::max(w[i], r[i].size());
  *out += title + "\n";
  auto put_row = [&](const std::vector<std::string>& r) {
    std::string line;
    for (size_t i = 0; i < r.size(); ++i) {
      std::string pad(w[i] - r[i].size(), ' ');
      // Numbers go to the right, text and headings to the left. The heading row is recognised by
      // its address, so put_row must be given t.columns itself and not a copy.
      line += (i ? "  " : "") + (t.numeric[i] && &r != &t.columns ? pad + r[i] : r[i] + pad);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    *out += line + "\n";
  };
  put_row(t.columns);
  for (const auto& r : t.rows) put_row(r);
}

// Starts each data row with the title, under a heading "table". fleet_summary calls this twice
// into one output, and the first field tells host rows from game rows.
void put_csv(const std::string& title, const table& t, std::string* out) {
  auto put_row = [&](const std::vector<std::string>& r) {
    std::string line = csv_field(title);
    for (const std::string& v : r) line += "," + csv_field(v);
    *out += line + "\n";
  };
  std::vector<std::string> head = t.columns;
  *out += "table";
  for (const std::string& c : head) *out += "," + csv_field(c);
  *out += "\n";
  for (const auto& r : t.rows) put_row(r);
}

json to_json(const table& t) {
  json a = json::array();
  for (const auto& r : t.rows) {
    json o = json::object();
    for (size_t i = 0; i < r.size(); ++i) {
      // stoll needs digits, and the numeric flag vouches for them.
      if (t.numeric[i]) o[t.columns[i]] = std::stoll(r[i]);
      else o[t.columns[i]] = json(r[i]);  // names are kept as bytes turned into text
    }
    a.push_back(o);
  }
  return a;
}

}  // namespace

int fleet_load(const std::string& db_path, const std::vector<std::string>& reports, std::string* errors,
               bool progress, fleet_tally* tally) {
  // A caller that passes no tally gets a local one, so the counting below needs no null tests.
  fleet_tally own;
  fleet_tally& t = tally ? *tally : own;
  t = fleet_tally();
  db_handle h;
  if (!open_db(db_path, &h, errors)) return fleet_failed;
  int result = fleet_ok;
  for (const std::string& file : reports) {
    report_data r;
    if (!read_report(file, &r, errors)) {
      ++t.refused;
      // A refused report does not stop the load; the ones after it are still read, and the result
      // remembers the refusal.
      result = fleet_refused;
    } else {
      bool news = false;
      int a = add_report(h.db, file, r, &news);
      if (a < 0) {
        *errors += file + ": cannot add the report: " + sqlite3_errmsg(h.db) + "\n";
        // A database failure does stop it. Reports added before stay, since each had its own
        // transaction.
        return fleet_failed;
      }
      a ? ++t.added : ++t.known;
      // Counted among the added ones, so changed is at most added.
      if (a && news) ++t.changed;
    }
    ++t.read;
    if (progress)
      std::fprintf(stderr, "purgafleet: %zu/%zu reports read (%zu added, %zu already there, %zu refused)\n", t.read,
                   reports.size(), t.added, t.known, t.refused);
  }
  return result;
}

std::string fleet_tally_line(const fleet_tally& t) {
  // Five counts of up to 20 digits and about 60 characters of text stay below 200.
  char line[200];
  std::snprintf(line, sizeof line, "%zu reports: %zu added (%zu with changes), %zu already there, %zu refused\n",
                t.read, t.added, t.changed, t.known, t.refused);
  return line;
}

int fleet_summary(const std::string& db_path, int format, std::string* out, std::string* errors) {
  db_handle h;
  if (!open_db(db_path, &h, errors, 0)) return fleet_failed;
  table hosts, games;
  // The LEFT JOIN keeps a host whose latest run found no game. COUNT(g.report_id) then gives 0
  // where COUNT(*) would give 1, and COALESCE turns the empty sums into 0. A comparison is 1 or 0
  // in SQLite, so summing it counts matches. Grouping by run gives a host two rows if two runs
  // share its latest start time.
  std::string host_sql = std::string(latest_sql) +
                         "SELECT l.host AS host, l.start_time AS last_seen,"
                         " (SELECT COUNT(*) FROM reports q WHERE q.host = l.host) AS runs,"
                         " COUNT(g.report_id) AS copies, COALESCE(SUM(g.total_size), 0) AS bytes,"
                         " COALESCE(SUM(g.outcome = 'deleted'), 0) AS deleted,"
                         " COALESCE(SUM(g.outcome <> 'deleted'), 0) AS still_there"
                         " FROM latest l LEFT JOIN games g ON g.report_id = l.id GROUP BY l.id ORDER BY l.host";
  // hosts counts a PC once, copies counts each find: two copies on one PC and one on another make
  // 2 hosts and 3 copies.
  std::string game_sql = std::string(latest_sql) +
                         "SELECT g.game_number AS game, MAX(g.description) AS description,"
                         " COUNT(DISTINCT l.host) AS hosts, COUNT(*) AS copies, SUM(g.total_size) AS bytes,"
                         " MAX(l.start_time) AS last_seen, SUM(g.outcome = 'deleted') AS deleted,"
                         " SUM(g.outcome <> 'deleted') AS still_there"
                         " FROM latest l JOIN games g ON g.report_id = l.id GROUP BY g.game_number"
                         " ORDER BY hosts DESC, copies DESC, game";
  // Both queries finish before *out is touched, so on failure the caller's text stays as it was.
  if (!query(h.db, host_sql, &hosts, errors) || !query(h.db, game_sql, &games, errors)) return fleet_failed;
  out->clear();
  if (format == summary_json) {
    // Names rebuilt from hex may not be valid UTF-8, and dump would throw on them; the replace
    // handler puts a substitute character there.
    json o = {{"hosts", to_json(hosts)}, {"games", to_json(games)}};
    *out = o.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
  } else if (format == summary_csv) {
    put_csv("host", hosts, out);
    put_csv("game", games, out);
  } else {
    put_text("Hosts (latest run of each)", hosts, out);
    *out += "\n";
    put_text("Games (latest run of each host)", games, out);
  }
  return fleet_ok;
}
