// Settling a PC's current runs: a later complete run covering a run's
// search path retires it; a later run naming a program, or a later complete
// run covering it, speaks for it instead of an earlier one.
#include "tools/fleet/fleet_runs.h"

#include <algorithm>
#include <set>
#include <tuple>

namespace {

bool is_sep(char c, bool windows) { return c == '/' || (windows && c == '\\'); }

char fold(char c, bool windows) { return windows && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

struct run_row {
  int64_t id, load_id;
  std::string start_time, search_path;
  bool complete, current;
};

struct game_row {
  int64_t id, report_id, number;
  std::string program;
  bool deleted, superseded, first, first_left;
};

}  // namespace

bool path_covers(const std::string& base, const std::string& path) {
  bool windows = base.find('\\') != std::string::npos || path.find('\\') != std::string::npos;
  if (base.empty() || path.size() < base.size()) return false;
  for (size_t i = 0; i < base.size(); ++i) {
    bool both_sep = is_sep(base[i], windows) && is_sep(path[i], windows);
    if (!both_sep && fold(base[i], windows) != fold(path[i], windows)) return false;
  }
  return path.size() == base.size() || is_sep(base.back(), windows) || is_sep(path[base.size()], windows);
}

namespace {

// A hash of the games a PC holds (FNV-1a over the sorted keys): what it
// held before a run is told by this alone, without reading old runs again.
int64_t hash_of(const game_keys& keys) {
  uint64_t h = 1469598103934665603ull;
  auto add = [&](const void* p, size_t n) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  };
  for (const auto& k : keys) {
    add(&k.first, sizeof k.first);
    add(k.second.data(), k.second.size());
    add("", 1);
  }
  return static_cast<int64_t>(h & 0x7fffffffffffffffull);
}

}  // namespace

settle_statements::settle_statements(fleet_db& d)
    : runs(d, "SELECT id, load_id, start_time, search_path, complete FROM reports WHERE pc_id = ? AND current = 1"),
      retire(d, "UPDATE reports SET current = 0 WHERE id = ?"),
      rows(d, "SELECT id, game_number, program, outcome = 'deleted', superseded, pc_first, pc_first_left,"
              " total_size FROM games WHERE report_id = ?"),
      mark(d, "UPDATE games SET superseded = ?, pc_first = ?, pc_first_left = ? WHERE id = ?"),
      before(d, "SELECT last_run, held FROM pcs WHERE id = ?"),
      now(d, "UPDATE pcs SET last_run = ?, copies = ?, bytes = ?, deleted = ?, still_there = ?, held = ? WHERE id = ?") {
}

bool settle_pc(settle_statements& st, int64_t pc_id) {
  std::vector<run_row> runs;
  statement& r = st.runs;
  r.num(1, pc_id);
  while (r.step()) runs.push_back({r.col_num(0), r.col_num(1), r.col_text(2), r.col_text(3), r.col_num(4) != 0, true});
  r.reset();
  // Latest first; the latest of all is never retired.
  std::sort(runs.begin(), runs.end(), [](const run_row& a, const run_row& b) {
    return std::tie(a.load_id, a.start_time, a.id) > std::tie(b.load_id, b.start_time, b.id);
  });
  statement& retire = st.retire;
  std::vector<std::string> covered;  // search paths of later complete runs
  std::vector<run_row> kept;
  for (run_row& run : runs) {
    run.current = std::none_of(covered.begin(), covered.end(),
                               [&](const std::string& base) { return path_covers(base, run.search_path); });
    if (run.current) kept.push_back(run);
    else retire.num(1, run.id).run();
    if (run.complete) covered.push_back(run.search_path);
  }
  // The rows of the runs that stay: which a later one speaks for, and which
  // stand for the PC in the counts of PCs per game (the first row of each
  // game number, and the first of those still there).
  statement& g = st.rows;
  statement& mark = st.mark;
  std::set<int64_t> named, left;
  std::set<std::pair<int64_t, std::string>> spoken;  // named by a later run
  covered.clear();
  game_keys holds;
  int64_t copies = 0, bytes = 0, deleted = 0;
  for (const run_row& run : kept) {
    std::vector<game_row> rows;
    std::vector<int64_t> sizes;
    g.num(1, run.id);
    while (g.step()) {
      rows.push_back({g.col_num(0), run.id, g.col_num(1), g.col_text(2), g.col_num(3) != 0, g.col_num(4) != 0,
                      g.col_num(5) != 0, g.col_num(6) != 0});
      sizes.push_back(g.col_num(7));
    }
    g.reset();
    for (size_t i = 0; i < rows.size(); ++i) {
      const game_row& row = rows[i];
      std::pair<int64_t, std::string> key(row.number, row.program);
      bool superseded = spoken.count(key) > 0 ||
                        std::any_of(covered.begin(), covered.end(),
                                    [&](const std::string& base) { return path_covers(base, row.program); });
      bool first = !superseded && named.insert(row.number).second;
      bool first_left = !superseded && !row.deleted && left.insert(row.number).second;
      if (superseded != row.superseded || first != row.first || first_left != row.first_left)
        mark.num(1, superseded).num(2, first).num(3, first_left).num(4, row.id).run();
      if (superseded) continue;
      ++copies, bytes += sizes[i], deleted += row.deleted;
      if (!row.deleted) holds.push_back(std::move(key));
    }
    for (const game_row& row : rows) spoken.emplace(row.number, row.program);
    if (run.complete) covered.push_back(run.search_path);
  }
  std::sort(holds.begin(), holds.end());
  int64_t held = hash_of(holds);
  statement& before = st.before;
  before.num(1, pc_id);
  bool changed = !before.step() || before.col_num(0) == 0 || before.col_num(1) != held;
  before.reset();
  statement& now = st.now;
  now.num(1, runs.empty() ? 0 : runs[0].id).num(2, copies).num(3, bytes).num(4, deleted);
  now.num(5, copies - deleted).num(6, held).num(7, pc_id).run();
  return changed;
}
