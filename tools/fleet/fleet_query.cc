// purgafleet summary, check and prune: the views read with one SELECT each,
// and the runs that no longer tell anything taken out.
#include <cmath>
#include <ctime>
#include <nlohmann/json.hpp>

#include "tools/fleet/fleet.h"
#include "tools/fleet/fleet_sql.h"
#include "tools/fleet/fleet_table.h"

namespace {

using nlohmann::json;

const char* const hosts_sql =
    "SELECT host, machine_id, last_seen, runs, copies, bytes, deleted, still_there, cut_short, clock_off,"
    " name_shared FROM fleet_hosts ORDER BY host, machine_id";
const char* const games_sql =
    "SELECT game, description, hosts, hosts_now, copies, bytes, last_seen, deleted, still_there, deleted_ever,"
    " bytes_deleted_ever FROM fleet_games ORDER BY hosts DESC, copies DESC, game";

// The notes of a PC in the text summary.
std::string host_notes(const std::vector<cell>& row) {
  std::string notes;
  auto add = [&](const std::string& n) { notes += (notes.empty() ? "" : ", ") + n; };
  if (row[8].num) add("last run cut short");
  if (row[9].num) add("clock far off");
  if (row[10].num) add("host name shared, machine " + (row[1].text.empty() ? std::string("unknown") : row[1].text));
  return notes;
}

}  // namespace

int fleet_summary(const std::string& db_path, int format, int tables, std::string* out, std::string* errors) {
  fleet_db d;
  if (!fleet_open(db_path, fleet_open_read, 60, &d, errors)) return fleet_failed;
  table hosts, games;
  try {
    if (tables != tables_games) query_table(d, hosts_sql, &hosts);
    if (tables != tables_hosts && !(format == summary_csv && tables == tables_both)) query_table(d, games_sql, &games);
  } catch (const sql_error& e) {
    *errors += fleet_explain(d, e) + "\n";
    return fleet_failed;
  }
  out->clear();
  if (format == summary_json) {
    json o = json::object();
    if (tables != tables_games) o["hosts"] = table_json(hosts);
    if (tables != tables_hosts) o["games"] = table_json(games);
    *out = o.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
  } else if (format == summary_csv) {
    *out = table_csv(tables == tables_games ? games : hosts);
  } else {
    if (tables != tables_games) {
      // The text table: the flags and the machine id as notes.
      table shown;
      shown.columns = {"host", "last_seen", "runs", "copies", "bytes", "deleted", "still_there", "notes"};
      shown.numeric = {false, false, true, true, true, true, true, false};
      for (const auto& row : hosts.rows)
        shown.rows.push_back({row[0], row[2], row[3], row[4], row[5], row[6], row[7], cell{host_notes(row)}});
      *out += table_text("PCs (what each holds now)", shown);
    }
    if (tables == tables_both) *out += "\n";
    if (tables != tables_hosts) {
      table shown;
      shown.columns = {"game", "description", "hosts", "copies", "bytes", "last_seen", "deleted", "still_there"};
      shown.numeric = {true, false, true, true, true, false, true, true};
      for (const auto& row : games.rows)
        if (row[4].num > 0) shown.rows.push_back({row[0], row[1], row[2], row[4], row[5], row[6], row[7], row[8]});
      *out += table_text("Games (on the PCs now)", shown);
    }
  }
  return fleet_ok;
}

int fleet_check(const std::string& db_path, const fleet_check_options& o, std::string* out) {
  std::string errors;
  fleet_db d;
  auto unknown = [&](const std::string& why) {
    std::string line = why;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    *out = "PURGAFLEET UNKNOWN - " + fleet_printable(line) + "\n";
    return 3;
  };
  if (!fleet_open(db_path, fleet_open_read, 10, &d, &errors)) return unknown(errors);
  long pcs = 0, stale = 0, games = 0, cut = 0, clock = 0, shared = 0;
  std::string last_load;
  try {
    std::string since = fleet_time_text(static_cast<int64_t>(std::time(nullptr) - o.stale_days * 86400));
    statement s(d, "SELECT COUNT(*), COALESCE(SUM(last_seen < ?), 0), COALESCE(SUM(still_there), 0),"
                   " COALESCE(SUM(cut_short), 0), COALESCE(SUM(clock_off), 0), COALESCE(SUM(name_shared), 0)"
                   " FROM fleet_hosts");
    s.text(1, since);
    if (s.step()) {
      pcs = s.col_num(0), stale = s.col_num(1), games = s.col_num(2);
      cut = s.col_num(3), clock = s.col_num(4), shared = s.col_num(5);
    }
    statement l(d, "SELECT MAX(loaded_at) FROM loads");
    if (l.step()) last_load = l.col_text(0);
  } catch (const sql_error& e) {
    return unknown(fleet_explain(d, e));
  }
  if (pcs == 0) return unknown(db_path + ": no PC has reported yet");
  auto over = [](long value, long limit) { return limit >= 0 && value > limit; };
  int status = 0;
  if (over(stale, o.stale_warning) || over(games, o.games_warning)) status = 1;
  if (over(stale, o.stale_critical) || over(games, o.games_critical)) status = 2;
  static const char* const names[] = {"OK", "WARNING", "CRITICAL"};
  auto limit = [](long v) { return v >= 0 ? std::to_string(v) : std::string(); };
  char days[32];
  std::snprintf(days, sizeof days, "%g", o.stale_days);
  *out = std::string("PURGAFLEET ") + names[status] + " - " + std::to_string(pcs) + " PCs, " +
         std::to_string(stale) + " not seen for " + days + " days, " + std::to_string(games) +
         " games still there" + (cut ? ", " + std::to_string(cut) + " last runs cut short" : "") +
         (clock ? ", " + std::to_string(clock) + " clocks far off" : "") +
         (shared ? ", " + std::to_string(shared) + " PCs sharing a host name" : "") +
         (last_load.empty() ? "" : "; last load " + last_load) + " | pcs=" + std::to_string(pcs) + ";;;0 stale=" +
         std::to_string(stale) + ";" + limit(o.stale_warning) + ";" + limit(o.stale_critical) +
         ";0 games=" + std::to_string(games) + ";" + limit(o.games_warning) + ";" + limit(o.games_critical) +
         ";0 cut_short=" + std::to_string(cut) + ";;;0 clock_off=" + std::to_string(clock) +
         ";;;0 name_shared=" + std::to_string(shared) + ";;;0\n";
  return status;
}

int fleet_prune(const std::string& db_path, double days, int wait_seconds, fleet_prune_result* result,
                std::string* errors) {
  *result = fleet_prune_result();
  fleet_db d;
  if (!fleet_open(db_path, fleet_open_write, wait_seconds, &d, errors)) return fleet_failed;
  try {
    std::string before = fleet_time_text(static_cast<int64_t>(std::time(nullptr) - days * 86400));
    write_transaction t(d);
    // A current run still tells what its PC holds; and each PC's latest
    // complete run per search path is kept as the rule says, even where a
    // later run of a wider path speaks for it.
    sql_exec(d, "CREATE TEMP TABLE prune_runs(id INTEGER PRIMARY KEY)");
    statement pick(d,
                   "INSERT INTO prune_runs SELECT r.id FROM reports r WHERE MIN(r.start_time, r.loaded_at) < ?"
                   " AND r.current = 0 AND r.id NOT IN (SELECT (SELECT q.id FROM reports q WHERE q.pc_id = s.pc_id"
                   " AND q.search_path = s.search_path AND q.complete = 1 ORDER BY q.load_id DESC,"
                   " q.start_time DESC, q.id DESC LIMIT 1) FROM (SELECT DISTINCT pc_id, search_path FROM reports) s)");
    pick.text(1, before).run();
    statement count(d, "SELECT (SELECT COUNT(*) FROM prune_runs),"
                       " (SELECT COUNT(*) FROM games WHERE report_id IN (SELECT id FROM prune_runs)),"
                       " (SELECT COUNT(*) FROM reports) - (SELECT COUNT(*) FROM prune_runs)");
    if (count.step()) result->runs = count.col_num(0), result->games = count.col_num(1), result->kept = count.col_num(2);
    count.reset();
    sql_exec(d,
             "DELETE FROM files WHERE game_id IN (SELECT g.id FROM games g JOIN prune_runs p ON p.id = g.report_id);"
             "DELETE FROM games WHERE report_id IN (SELECT id FROM prune_runs);"
             "DELETE FROM reports WHERE id IN (SELECT id FROM prune_runs);"
             "DROP TABLE prune_runs;");
    t.commit();
  } catch (const sql_error& e) {
    *errors += fleet_explain(d, e) + "\n";
    return fleet_failed;
  }
  return fleet_ok;
}
