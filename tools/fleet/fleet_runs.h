// What a PC still holds, from its runs: each run speaks for the programs it
// names and, when it ran to its end, for everything below its search path.
// A program is still there when the last run that speaks for it found it
// and did not delete it. A run all of whose search path a later complete
// run covers no longer tells anything: it is no longer current.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/fleet/fleet_sql.h"

// Whether path lies at or below base. Paths with a backslash are Windows
// paths: letter case is ignored there and "/" separates as "\" does.
bool path_covers(const std::string& base, const std::string& path);

// A game still there, by number and program.
using game_keys = std::vector<std::pair<int64_t, std::string>>;

// Settles the current runs of one PC after a run was added to them: which
// stay current, which of their game rows a later run speaks for, and the
// PC's figures of what it holds now (its row in pcs). True when what it
// holds is not what it held before, or it had no run before.
struct settle_statements {
  statement runs, retire, rows, mark, before, now;
  explicit settle_statements(fleet_db& d);
};
bool settle_pc(settle_statements& st, int64_t pc_id);
