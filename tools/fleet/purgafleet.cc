// purgafleet: the command line of the fleet database.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/fleet/fleet.h"
#include "tools/fleet/fleet_page.h"

namespace {

const char usage_text[] =
    "usage: purgafleet load [--wait SECONDS] DB REPORT...\n"
    "       purgafleet summary DB [--hosts | --games] [--csv | --json]\n"
    "       purgafleet check DB [--stale-days DAYS] [--stale-warning N] [--stale-critical N]\n"
    "                           [--games-warning N] [--games-critical N]\n"
    "       purgafleet prune DB [--days DAYS] [--wait SECONDS]\n"
    "       purgafleet page DB --output FILE [--stale-days DAYS]\n"
    "       purgafleet --help | --version\n";

// A bad command line: the usage on stderr, and the code the command gives
// for it (monitoring takes 3, UNKNOWN, for a check it cannot run).
int usage_error(const std::string& why, int code = 2) {
  std::fprintf(stderr, "purgafleet: %s\n%s", fleet_printable(why).c_str(), usage_text);
  return code;
}

// The arguments of a command: its options with their values, and the rest.
struct arguments {
  std::vector<std::string> plain;
  std::vector<std::pair<std::string, std::string>> options;
  std::string error;
};

// Splits argv from start; value_options take a value (as the next
// argument or after "="), flags none; "--" ends the options.
arguments split(int argc, char** argv, int start, const std::vector<std::string>& value_options,
                const std::vector<std::string>& flags) {
  arguments a;
  bool options_done = false;
  for (int i = start; i < argc; ++i) {
    std::string arg = argv[i];
    if (options_done || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
      a.plain.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    std::string name = arg, value;
    size_t eq = arg.find('=');
    if (eq != std::string::npos) name = arg.substr(0, eq), value = arg.substr(eq + 1);
    bool takes_value = false;
    for (const std::string& o : value_options) takes_value |= o == name;
    bool is_flag = false;
    for (const std::string& f : flags) is_flag |= f == name;
    if (takes_value) {
      if (eq == std::string::npos) {
        if (i + 1 >= argc) {
          a.error = name + " needs a value";
          return a;
        }
        value = argv[++i];
      }
    } else if (!is_flag || eq != std::string::npos) {
      a.error = "unknown option " + arg;
      return a;
    }
    a.options.emplace_back(name, value);
  }
  return a;
}

// A number of an option; false when the text is not one (or is below 0).
bool number_of(const std::string& text, double* out) {
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end || !(v >= 0) || v > 1e9) return false;
  *out = v;
  return true;
}

bool count_of(const std::string& text, long* out) {
  double v;
  if (!number_of(text, &v) || v != static_cast<long>(v)) return false;
  *out = static_cast<long>(v);
  return true;
}

int print_errors(const std::string& errors) {
  if (!errors.empty()) std::fputs(fleet_printable_lines(errors).c_str(), stderr);
  return 0;
}

int do_load(int argc, char** argv) {
  arguments a = split(argc, argv, 2, {"--wait"}, {});
  if (!a.error.empty()) return usage_error(a.error);
  if (a.plain.size() < 2) return usage_error("load needs a database and at least one report");
  fleet_load_options o;
  for (const auto& opt : a.options) {
    double v;
    if (!number_of(opt.second, &v)) return usage_error("--wait takes a number of seconds");
    o.wait_seconds = static_cast<int>(v);
  }
  o.progress = isatty(2) ? progress_terminal : progress_log;
  std::vector<std::string> reports(a.plain.begin() + 1, a.plain.end());
  std::string errors;
  fleet_tally tally;
  int rc = fleet_load(a.plain[0], reports, o, &errors, &tally);
  print_errors(errors);
  // No tally when the database could not be opened at all.
  if (rc != fleet_failed || tally.read > 0) std::fputs(fleet_tally_line(tally).c_str(), stdout);
  return rc;
}

int do_summary(int argc, char** argv) {
  arguments a = split(argc, argv, 2, {}, {"--hosts", "--games", "--csv", "--json"});
  if (!a.error.empty()) return usage_error(a.error);
  if (a.plain.size() != 1) return usage_error("summary needs one database");
  int format = summary_text, tables = tables_both;
  for (const auto& opt : a.options) {
    int f = opt.first == "--csv" ? summary_csv : opt.first == "--json" ? summary_json : -1;
    int t = opt.first == "--hosts" ? tables_hosts : opt.first == "--games" ? tables_games : -1;
    if (f >= 0) {
      if (format != summary_text && format != f) return usage_error("--csv and --json: one of them");
      format = f;
    }
    if (t >= 0) {
      if (tables != tables_both && tables != t) return usage_error("--hosts and --games: one of them");
      tables = t;
    }
  }
  std::string out, errors;
  int rc = fleet_summary(a.plain[0], format, tables, &out, &errors);
  std::fwrite(out.data(), 1, out.size(), stdout);
  print_errors(errors);
  return rc;
}

int do_check(int argc, char** argv) {
  arguments a = split(argc, argv, 2,
                      {"--stale-days", "--stale-warning", "--stale-critical", "--games-warning", "--games-critical"},
                      {});
  if (!a.error.empty()) return usage_error(a.error, 3);
  if (a.plain.size() != 1) return usage_error("check needs one database", 3);
  fleet_check_options o;
  for (const auto& opt : a.options) {
    bool ok = opt.first == "--stale-days"       ? number_of(opt.second, &o.stale_days)
              : opt.first == "--stale-warning"  ? count_of(opt.second, &o.stale_warning)
              : opt.first == "--stale-critical" ? count_of(opt.second, &o.stale_critical)
              : opt.first == "--games-warning"  ? count_of(opt.second, &o.games_warning)
                                                : count_of(opt.second, &o.games_critical);
    if (!ok) return usage_error(opt.first + " takes a number", 3);
  }
  std::string out;
  int rc = fleet_check(a.plain[0], o, &out);
  std::fputs(out.c_str(), stdout);
  return rc;
}

int do_prune(int argc, char** argv) {
  arguments a = split(argc, argv, 2, {"--days", "--wait"}, {});
  if (!a.error.empty()) return usage_error(a.error);
  if (a.plain.size() != 1) return usage_error("prune needs one database");
  double days = 90, wait = 60;
  for (const auto& opt : a.options)
    if (!number_of(opt.second, opt.first == "--days" ? &days : &wait))
      return usage_error(opt.first + " takes a number");
  std::string errors;
  fleet_prune_result r;
  int rc = fleet_prune(a.plain[0], days, static_cast<int>(wait), &r, &errors);
  print_errors(errors);
  if (rc == fleet_ok)
    std::printf("%ld runs pruned (%ld games), %ld runs kept\n", r.runs, r.games, r.kept);
  return rc;
}

int do_page(int argc, char** argv) {
  arguments a = split(argc, argv, 2, {"--output", "--stale-days"}, {});
  if (!a.error.empty()) return usage_error(a.error);
  if (a.plain.size() != 1) return usage_error("page needs one database");
  fleet_page_options o;
  for (const auto& opt : a.options) {
    if (opt.first == "--output") o.output = opt.second;
    else if (!number_of(opt.second, &o.stale_days)) return usage_error("--stale-days takes a number");
  }
  if (o.output.empty()) return usage_error("page needs --output FILE");
  std::string errors;
  int rc = fleet_page(a.plain[0], o, &errors);
  print_errors(errors);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage_error("no command given");
  std::string command = argv[1];
  if (command == "--help" || command == "-h") {
    std::fputs(usage_text, stdout);
    return 0;
  }
  if (command == "--version") {
    std::printf("purgafleet %s\n", PURGA_VERSION);
    return 0;
  }
  if (command == "load") return do_load(argc, argv);
  if (command == "summary") return do_summary(argc, argv);
  if (command == "check") return do_check(argc, argv);
  if (command == "prune") return do_prune(argc, argv);
  if (command == "page") return do_page(argc, argv);
  return usage_error("unknown command " + command);
}
