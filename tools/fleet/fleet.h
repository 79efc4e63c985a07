// purgafleet: gathers purgatex's JSON reports of many PCs into one SQLite
// database and tells per host and per game what was found and what is left.
#pragma once

#include <string>
#include <vector>

enum { fleet_ok = 0, fleet_refused = 1, fleet_failed = 2 };

// What a load did. A report added "with changes" tells something its host's
// previous run did not: the host is new, a game was deleted, or the games
// still there are not the same. A run that found what the last one found
// changes nothing in what the fleet knows.
struct fleet_tally {
  size_t read = 0, added = 0, known = 0, refused = 0, changed = 0;
};

// Adds each report to the database (made when missing). A report already
// there is passed over; a damaged line refuses its whole report, named by
// file and line in *errors. fleet_refused when any report was refused.
// With progress, a line on stderr after each report.
int fleet_load(const std::string& db, const std::vector<std::string>& reports, std::string* errors,
               bool progress, fleet_tally* tally = nullptr);
// The closing line of a load: "N reports: A added (C with changes), K
// already there, R refused".
std::string fleet_tally_line(const fleet_tally& t);

enum { summary_text = 0, summary_csv = 1, summary_json = 2 };
// The summary of the latest run of every host: per host and per game.
int fleet_summary(const std::string& db, int format, std::string* out, std::string* errors);
