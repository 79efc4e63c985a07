// purgafleet: gathers purgatex's JSON reports of many PCs into one SQLite
// database and tells per host and per game what was found and what is left.
#pragma once

#include <string>
#include <vector>

enum { fleet_ok = 0, fleet_refused = 1, fleet_failed = 2 };

// Adds each report to the database (made when missing). A report already
// there is passed over; a damaged line refuses its whole report, named by
// file and line in *errors. fleet_refused when any report was refused.
int fleet_load(const std::string& db, const std::vector<std::string>& reports, std::string* errors,
               bool progress);

enum { summary_text = 0, summary_csv = 1, summary_json = 2 };
// The summary of the latest run of every host: per host and per game.
int fleet_summary(const std::string& db, int format, std::string* out, std::string* errors);
