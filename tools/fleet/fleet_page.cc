#include "tools/fleet/fleet_page.h"

#include "tools/fleet/fleet.h"

int fleet_page(const std::string& db, const fleet_page_options& options, std::string* errors) {
  *errors += "page: not yet\n";
  return fleet_failed;
}
