// purgafleet page: the fleet at a glance, one self-contained HTML file made
// from the fleet database's views.
#pragma once

#include <string>

struct fleet_page_options {
  std::string output;     // the file written (replaced whole, never half)
  double stale_days = 2;  // a PC not seen for longer is flagged
};

// fleet_ok, or fleet_failed with the reason in *errors.
int fleet_page(const std::string& db, const fleet_page_options& options, std::string* errors);
