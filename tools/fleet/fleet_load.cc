// purgafleet load: reports checked line by line and stored, a batch of
// reports a transaction, each report within a savepoint of its own so that
// a refused one leaves nothing behind.
#include <algorithm>
#include <chrono>
#include <memory>
#include <set>

#include "tools/fleet/fleet.h"
#include "tools/fleet/fleet_report.h"
#include "tools/fleet/fleet_runs.h"
#include "tools/fleet/fleet_sql.h"

namespace {

using clock_type = std::chrono::steady_clock;

// The statements of a load, prepared once.
struct load_statements {
  statement run_known, old_key_known, pc_exact, pcs_of_host, make_pc, adopt_pc, make_load, add_report, add_game,
      add_file, close_report, savepoint, release, take_back;
  settle_statements settle;
  explicit load_statements(fleet_db& d)
      : run_known(d, "SELECT 1 FROM reports WHERE run_id = ?"),
        old_key_known(d, "SELECT 1 FROM reports WHERE pc_id = ? AND start_time = ? AND search_path = ?"
                         " AND run_id IS NULL"),
        pc_exact(d, "SELECT id FROM pcs WHERE host = ? AND machine_id = ?"),
        pcs_of_host(d, "SELECT id, machine_id FROM pcs WHERE host = ? LIMIT 2"),
        make_pc(d, "INSERT INTO pcs(host, machine_id) VALUES(?, ?)"),
        adopt_pc(d, "UPDATE pcs SET machine_id = ? WHERE id = ?"),
        make_load(d, "INSERT INTO loads(loaded_at) VALUES(?)"),
        add_report(d, "INSERT INTO reports(pc_id, load_id, run_id, start_time, search_path, file, complete, current,"
                      " loaded_at, host, listed_games, listed_deleted, listed_files_deleted, listed_bytes_deleted)"
                      " VALUES(?, ?, ?, ?, ?, ?, 0, 1, ?, ?, 0, 0, 0, 0)"),
        add_game(d, "INSERT INTO games(report_id, game_number, description, exe_size, program, in_archive, file_count,"
                    " total_size, outcome, files_deleted, bytes_deleted, pc_first, pc_first_left)"
                    " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        add_file(d, "INSERT INTO files(game_id, seq, name, size, deleted) VALUES(?, ?, ?, ?, ?)"),
        close_report(d, "UPDATE reports SET complete = ?, end_time = ?, mode = ?, files_checked = ?, games_found = ?,"
                        " game_bytes = ?, game_files = ?, games_deleted = ?, files_deleted = ?, bytes_deleted = ?,"
                        " listed_games = ?, listed_deleted = ?, listed_files_deleted = ?, listed_bytes_deleted = ?"
                        " WHERE id = ?"),
        savepoint(d, "SAVEPOINT report"),
        release(d, "RELEASE report"),
        take_back(d, "ROLLBACK TO report"),
        settle(d) {}
};

// The PC a run belongs to: its host name and machine id. A PC known by its
// host name alone (reports of an earlier purgatex, or a system that keeps
// no id) is the same PC as the one id of that host name, and takes that id
// when it is first reported with one. 0 when there is none and make is 0.
int64_t pc_of(load_statements& st, const report_run& run, bool make, bool* made) {
  *made = false;
  statement& exact = st.pc_exact;
  exact.text(1, run.host).text(2, run.machine_id);
  int64_t id = exact.step() ? exact.col_num(0) : 0;
  exact.reset();
  if (id) return id;
  statement& of_host = st.pcs_of_host;
  of_host.text(1, run.host);
  int found = 0;
  std::string other_id;
  while (of_host.step()) {
    ++found;
    id = of_host.col_num(0);
    other_id = of_host.col_text(1);
  }
  of_host.reset();
  if (found == 1 && (run.machine_id.empty() || other_id.empty())) {
    if (make && other_id.empty()) st.adopt_pc.text(1, run.machine_id).num(2, id).run();
    return id;
  }
  if (!make) return 0;
  st.make_pc.text(1, run.host).text(2, run.machine_id).run();
  *made = true;
  return sqlite3_last_insert_rowid(st.make_pc.d.db);
}

bool already_there(load_statements& st, const report_run& run) {
  if (!run.run_id.empty()) {
    st.run_known.text(1, run.run_id);
    bool known = st.run_known.step();
    st.run_known.reset();
    return known;
  }
  bool made;
  int64_t pc = pc_of(st, run, false, &made);
  if (!pc) return false;
  st.old_key_known.num(1, pc).text(2, run.start_time).text(3, run.search_path);
  bool known = st.old_key_known.step();
  st.old_key_known.reset();
  return known;
}

// A savepoint for one report: released when kept, rolled back otherwise.
struct report_savepoint {
  load_statements& st;
  bool open;
  explicit report_savepoint(load_statements& s) : st(s) {
    st.savepoint.run();
    open = true;
  }
  void keep() {
    st.release.run();
    open = false;
  }
  ~report_savepoint() {
    if (!open) return;
    // Failures here come with one of the whole transaction, which is
    // rolled back after this.
    sqlite3_step(st.take_back.s);
    sqlite3_reset(st.take_back.s);
    sqlite3_step(st.release.s);
    sqlite3_reset(st.release.s);
  }
};

enum { report_added = 0, report_known = 1, report_refused = 2 };

// Stores one report whose first line is in first; *news as the tally's
// "with changes". Returns report_added, report_known or report_refused.
int store_report(fleet_db& d, load_statements& st, int64_t load_id, const std::string& loaded_at,
                 report_reader& in, report_line& line, std::string* errors, bool* news) {
  std::string why;
  if (already_there(st, line.run)) {
    // Checked all the same: a damaged copy is told of.
    int rc;
    while ((rc = in.next(&line, &why)) > 0) {
    }
    if (rc < 0) {
      *errors += why + "\n";
      return report_refused;
    }
    return report_known;
  }
  report_savepoint keep(st);
  const report_run run = line.run;
  bool made;
  int64_t pc = pc_of(st, run, true, &made);
  st.add_report.num(1, pc).num(2, load_id);
  if (run.run_id.empty()) st.add_report.null(3);
  else st.add_report.text(3, run.run_id);
  st.add_report.text(4, run.start_time).text(5, run.search_path).text(6, in.file).text(7, loaded_at);
  st.add_report.text(8, run.host).run();
  int64_t report_id = sqlite3_last_insert_rowid(d.db);
  int64_t games = 0, deleted = 0, files_deleted = 0, bytes_deleted = 0;
  bool complete = false, deleted_any = false;
  // Which rows stand for the PC, as when this run is its latest one;
  // settling the PC's runs mends that where it is not.
  std::set<int64_t> named, left;
  report_results results;
  int rc = 1;
  do {
    if (line.kind == line_game) {
      const report_game& g = line.game;
      st.add_game.num(1, report_id).num(2, g.number).text(3, g.description).num(4, g.exe_size).text(5, g.program);
      st.add_game.num(6, g.in_archive).num(7, g.file_count).num(8, g.total_size).text(9, g.outcome);
      st.add_game.num(10, g.files_deleted).num(11, g.bytes_deleted).num(12, named.insert(g.number).second);
      st.add_game.num(13, g.outcome != "deleted" && left.insert(g.number).second).run();
      int64_t game_id = sqlite3_last_insert_rowid(d.db);
      for (size_t i = 0; i < g.files.size(); ++i) {
        const report_file& f = g.files[i];
        st.add_file.num(1, game_id).num(2, static_cast<int64_t>(i)).text(3, f.name).num(4, f.size);
        st.add_file.num(5, f.deleted).run();
      }
      ++games;
      deleted += g.outcome == "deleted";
      files_deleted += g.files_deleted;
      bytes_deleted += g.bytes_deleted;
      deleted_any = deleted_any || g.files_deleted > 0;
    } else if (line.kind == line_results) {
      complete = true;
      results = line.results;
    }
  } while ((rc = in.next(&line, &why)) > 0);
  if (rc < 0) {
    *errors += why + "\n";
    return report_refused;  // the savepoint takes back what was stored
  }
  statement& close = st.close_report;
  close.num(1, complete);
  if (complete) {
    close.text(2, results.end_time).text(3, results.mode).num(4, results.files_checked).num(5, results.games_found);
    close.num(6, results.game_bytes).num(7, results.game_files).num(8, results.games_deleted);
    close.num(9, results.files_deleted).num(10, results.bytes_deleted);
  }
  close.num(11, games).num(12, deleted).num(13, files_deleted).num(14, bytes_deleted).num(15, report_id).run();
  *news = settle_pc(st.settle, pc) || made || deleted_any;
  keep.keep();
  return report_added;
}

// The progress of a long load on stderr.
struct progress_line {
  const fleet_load_options& o;
  size_t total;
  clock_type::time_point start = clock_type::now(), last;
  bool drawn = false;
  progress_line(const fleet_load_options& opts, size_t n) : o(opts), total(n) {}

  void show(const fleet_tally& t, size_t fresh, bool final) {
    if (o.progress == progress_none || (o.progress == progress_terminal && total <= 5)) return;
    auto now = clock_type::now();
    // A terminal takes about ten redraws a second; a log a line every ten
    // seconds at most, so that a night of 10,000 PCs is a few lines.
    auto gap = o.progress == progress_terminal ? std::chrono::milliseconds(100) : std::chrono::milliseconds(10000);
    // The terminal's line ends in its final state.
    bool closing = final && o.progress == progress_terminal;
    if (!closing && now - (drawn ? last : start) < gap) return;
    double seconds = std::chrono::duration<double>(now - start).count();
    double rate = seconds > 0 ? t.read / seconds : 0;
    char text[200];
    if (o.progress == progress_terminal) {
      const int width = 20;
      int filled = total ? static_cast<int>(width * t.read / total) : width;
      std::string bar = std::string(filled, '#') + std::string(width - filled, '.');
      std::snprintf(text, sizeof text, "\rpurgafleet: [%s] %zu/%zu reports, %.0f/s, %zu refused\x1b[K%s", bar.c_str(),
                    t.read, total, rate, t.refused, final ? "\n" : "");
    } else {
      std::snprintf(text, sizeof text, "purgafleet: %zu/%zu reports read (%zu new, %zu already there, %zu refused), "
                    "%.0f/s\n", t.read, total, fresh, t.known, t.refused, rate);
    }
    std::fputs(text, o.progress_out);
    std::fflush(o.progress_out);
    drawn = true;
    last = now;
  }
};

}  // namespace

int fleet_load(const std::string& db_path, const std::vector<std::string>& reports,
               const fleet_load_options& options, std::string* errors, fleet_tally* tally) {
  fleet_tally& t = *tally;
  t = fleet_tally();
  fleet_db d;
  if (!fleet_open(db_path, fleet_open_load, options.wait_seconds, &d, errors)) return fleet_failed;
  int result = fleet_ok;
  progress_line progress(options, reports.size());
  // Added and changed within the transaction not yet committed.
  size_t pending_added = 0, pending_changed = 0, in_batch = 0;
  try {
    load_statements st(d);
    const std::string loaded_at = fleet_time_now();
    int64_t load_id = 0;
    std::unique_ptr<write_transaction> batch;
    auto commit = [&]() {
      if (!batch) return;
      batch->commit();
      batch.reset();
      t.added += pending_added, t.changed += pending_changed;
      pending_added = pending_changed = in_batch = 0;
    };
    for (const std::string& file : reports) {
      report_reader in;
      report_line line;
      std::string why;
      int outcome = report_refused;
      bool news = false;
      if (in.open(file, &why) && in.next(&line, &why) > 0) {
        if (!batch) batch.reset(new write_transaction(d));
        if (!load_id) {
          st.make_load.text(1, loaded_at).run();
          load_id = sqlite3_last_insert_rowid(d.db);
        }
        ++in_batch, ++t.read;
        outcome = store_report(d, st, load_id, loaded_at, in, line, errors, &news);
      } else {
        *errors += why + "\n";
        ++t.read;
      }
      if (outcome == report_added) ++pending_added, pending_changed += news;
      if (outcome == report_known) ++t.known;
      if (outcome == report_refused) ++t.refused, result = fleet_refused;
      if (in_batch >= options.reports_per_commit) commit();
      progress.show(t, t.added + pending_added, false);
    }
    commit();
    progress.show(t, t.added, true);
  } catch (const sql_error& e) {
    progress.show(t, t.added, true);
    *errors += fleet_explain(d, e) + "\n";
    if (in_batch)
      *errors += d.path + ": " + std::to_string(in_batch) + " reports read since the last commit were not added\n";
    return fleet_failed;
  }
  return result;
}

std::string fleet_tally_line(const fleet_tally& t) {
  char line[200];
  std::snprintf(line, sizeof line, "%zu reports: %zu added (%zu with changes), %zu already there, %zu refused\n",
                t.read, t.added, t.changed, t.known, t.refused);
  return line;
}
