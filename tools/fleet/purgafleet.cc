// purgafleet load DB REPORT... | purgafleet summary DB [--csv|--json]
#include <cstdio>
#include <cstring>

#include "tools/fleet/fleet.h"

namespace {

int usage() {
  std::fputs("usage: purgafleet load DB REPORT...\n"
             "       purgafleet summary DB [--csv | --json]\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  std::string errors;
  int rc;
  if (std::strcmp(argv[1], "load") == 0 && argc >= 4) {
    std::vector<std::string> reports(argv + 3, argv + argc);
    // Progress goes to stderr once the reports are more than a few; the
    // tally closes every load on stdout.
    fleet_tally tally;
    rc = fleet_load(argv[2], reports, &errors, reports.size() > 5, &tally);
    if (rc != fleet_failed) std::fputs(fleet_tally_line(tally).c_str(), stdout);
  } else if (std::strcmp(argv[1], "summary") == 0 && argc <= 4) {
    int format = summary_text;
    if (argc == 4) {
      if (std::strcmp(argv[3], "--csv") == 0) format = summary_csv;
      else if (std::strcmp(argv[3], "--json") == 0) format = summary_json;
      else return usage();
    }
    std::string out;
    rc = fleet_summary(argv[2], format, &out, &errors);
    std::fwrite(out.data(), 1, out.size(), stdout);
  } else {
    return usage();
  }
  std::fputs(errors.c_str(), stderr);
  return rc;
}
