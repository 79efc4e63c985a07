// The scan benchmark: a batch, quiet Search and Log over a large tree of
// small files beside `find TREE -xdev -type f` on the same tree, with the
// peak memory of the scan; purgatex with its read-ahead (the default number
// of workers) and without it (PURGATEX_READAHEAD=0); as root also `--runs`
// cold-cache runs of find, `fdfind` and purgatex with the default, no and
// two workers, with their medians and ratios. Prints figures; checks
// nothing but that the scan found the games it was given.
//
//   scan_bench [--files N] [--dirs N] [--games N] [--runs N] [--tree DIR] [--workers N,N,...]
//
// --tree keeps the tree in DIR (made there when it is missing) so that
// later runs skip building it. --workers times further numbers of
// read-ahead workers, cold, beside those.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/database/datafile.h"
#include "engine/database/stamp_index.h"
#include "engine/scan/readahead.h"
#include "engine/scan/scan.h"
#include "tools/dbjson.h"
#include "tools/dbwrite.h"

namespace fs = std::filesystem;

namespace {

struct settings {
  long files = 200000;
  long dirs = 10000;
  long games = 300;
  int runs = 5;
  std::string tree;
  std::vector<std::string> workers;  // further PURGATEX_READAHEAD values, cold
};

struct result {
  double seconds = -1;
  long max_rss_kib = 0;
  int status = -1;
};

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "scan_bench: %s\n", why.c_str());
  std::exit(2);
}

double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Runs fn in a child whose standard output goes to the null device; the
// wall time and the child's peak resident memory.
template <class Fn>
result in_child(Fn fn, const std::vector<std::string>& env = {}) {
  double start = now();
  pid_t pid = fork();
  if (pid < 0) die("fork failed");
  if (pid == 0) {
    // "NAME=value" sets, "NAME" alone removes a variable.
    for (const std::string& e : env) {
      size_t eq = e.find('=');
      if (eq == std::string::npos) unsetenv(e.c_str());
      else setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      close(null);
    }
    fn();
    _exit(127);
  }
  int status = 0;
  struct rusage ru;
  std::memset(&ru, 0, sizeof ru);
  if (wait4(pid, &status, 0, &ru) < 0) die("wait failed");
  result r;
  r.seconds = now() - start;
  r.max_rss_kib = ru.ru_maxrss;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

result run_program(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  return in_child(
      [&args] {
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
      },
      env);
}

std::string program_on_path(const char* name) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "";
  size_t at = 0;
  while (at <= p.size()) {
    size_t end = p.find(':', at);
    if (end == std::string::npos) end = p.size();
    std::string dir = p.substr(at, end - at);
    if (!dir.empty() && dir[0] == '/') {
      std::string full = dir + "/" + name;
      if (access(full.c_str(), X_OK) == 0) return full;
    }
    at = end + 1;
  }
  return "";
}

// The engine in a fresh process (this program again), so that its peak
// memory is its own: load the database, run the search, which ends the
// program with exit code 0.
[[noreturn]] void scan_child(const char* db_dir, const char* tree, const char* log) {
  program_dir = (std::string(db_dir) + "/").c_str();
  setup_data_paths();
  read_config(cfg_path.c_str(), &the_cfg);
  build_stamp_index();
  read_readahead_setting();
  run_options.mode = mode_log;
  run_options.batch = 1;
  run_options.quiet = 1;
  run_options.search_path = tree;
  run_options.log_name = log;
  run_options.log_file = std::fopen(log, "w");
  run_search();
  std::exit(3);  // run_search ends a batch run itself
}

std::string self_path() { return fs::read_symlink("/proc/self/exe").string(); }

result run_scan(const std::string& db_dir, const std::string& tree, const std::string& log) {
  return run_program({self_path(), "--scan-child", db_dir, tree, log});
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  if (n == 0) return 0;
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) die("cannot write " + path);
  if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    die("cannot write " + path);
  close(fd);
}

// The tree: 100 top directories of `dirs / 100` leaf directories, the files
// spread over the leaves; one file in ten a program (.exe or .com) of 2 to
// 6 KB that belongs to no game, the rest small data files. `games` leaf
// directories also get a game of the demo list.
long make_tree(const settings& s, const std::string& tree, const db_list& list) {
  std::vector<const db_game*> live;
  for (const db_game& g : list)
    if (!g.deleted) live.push_back(&g);
  if (live.empty()) die("the demo list has no games");
  const long tops = 100;
  const long leaves_per_top = std::max(1L, s.dirs / tops);
  const long leaves = tops * leaves_per_top;
  const long per_leaf = std::max(1L, s.files / leaves);
  std::vector<uint8_t> program(4096);
  for (size_t i = 0; i < program.size(); ++i) program[i] = static_cast<uint8_t>(i * 131 + 7);
  std::vector<uint8_t> data(64, 'd');
  long placed = 0;
  const long every = s.games > 0 ? std::max(1L, leaves / s.games) : leaves + 1;
  for (long t = 0; t < tops; ++t) {
    std::string top = tree + "/t" + std::to_string(t);
    fs::create_directories(top);
    for (long l = 0; l < leaves_per_top; ++l) {
      long leaf = t * leaves_per_top + l;
      std::string dir = top + "/l" + std::to_string(l);
      fs::create_directory(dir);
      for (long f = 0; f < per_leaf; ++f) {
        std::string name = dir + "/f" + std::to_string(f);
        if (f % 10 == 0) {
          program.resize(2048 + static_cast<size_t>((leaf * 37 + f) % 4096));
          write_file(name + (f % 20 == 0 ? ".exe" : ".com"), program);
        } else {
          write_file(name + ".dat", data);
        }
      }
      if (placed < s.games && leaf % every == 0) {
        const db_game& g = *live[static_cast<size_t>(placed) % live.size()];
        std::string err = fake_game_dir(g, dir);
        if (!err.empty()) die(err);
        ++placed;
      }
    }
  }
  return placed;
}

// "Games found           : N" of the log's results block.
long games_in_log(const std::string& log) {
  FILE* f = std::fopen(log.c_str(), "r");
  if (!f) return -1;
  char line[512];
  long n = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "Games found           : ", 24) == 0) n = std::atol(line + 24);
  std::fclose(f);
  return n;
}

bool drop_caches() {
  sync();
  FILE* f = std::fopen("/proc/sys/vm/drop_caches", "w");
  if (!f) return false;
  bool ok = std::fputs("3\n", f) >= 0;
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

void print_row(const std::string& what, const std::vector<double>& times, double base, const char* base_name = "find") {
  double m = median(times);
  std::printf("  %-44s median %8.3f s", what.c_str(), m);
  if (base > 0) std::printf("   %5.2f x %s", m / base, base_name);
  std::printf("   (%zu runs)\n", times.size());
}

// One program run the same way each time, its times and peak memory.
struct timed {
  std::string name;
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::vector<double> times;
  long peak_kib;
};

timed program(const std::string& name, const std::vector<std::string>& args, const std::vector<std::string>& env) {
  return timed{name, args, env, {}, 0};
}

// Each round runs every program once, in turn, so that a machine whose
// load changes meanwhile weighs on all of them alike. cold: the caches are
// dropped before every run.
void time_rounds(std::vector<timed>* programs, int runs, bool cold) {
  for (int r = 0; r < runs; ++r) {
    for (timed& t : *programs) {
      if (cold && !drop_caches()) die("cannot drop the caches");
      result res = run_program(t.args, t.env);
      if (res.status != 0) die(t.name + " ended with " + std::to_string(res.status));
      t.times.push_back(res.seconds);
      t.peak_kib = std::max(t.peak_kib, res.max_rss_kib);
    }
  }
}

std::vector<std::string> split_commas(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--scan-child") == 0) scan_child(argv[2], argv[3], argv[4]);
  settings s;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) die("missing value after " + a);
      return argv[++i];
    };
    if (a == "--files") s.files = std::atol(value().c_str());
    else if (a == "--dirs") s.dirs = std::atol(value().c_str());
    else if (a == "--games") s.games = std::atol(value().c_str());
    else if (a == "--runs") s.runs = std::max(1, std::atoi(value().c_str()));
    else if (a == "--tree") s.tree = value();
    else if (a == "--workers") s.workers = split_commas(value());
    else die("unknown argument " + a + " (see the comment at the top of bench/scan_bench.cc)");
  }

  char scratch_template[] = "/tmp/scan-bench.XXXXXX";
  const char* scratch_dir = mkdtemp(scratch_template);
  if (!scratch_dir) die("cannot make a scratch directory");
  std::string scratch = scratch_dir;
  std::string db_dir = scratch + "/db";
  fs::create_directories(db_dir);

  db_list list;
  std::string err = db_load_source(DEMO_SOURCE, &list);
  if (!err.empty()) die(err);
  err = db_build(list, db_dir);
  if (!err.empty()) die(err);
  // purgatex finds the same database through its environment variable.
  setenv("PURGATEX", db_dir.c_str(), 1);

  std::string tree = s.tree.empty() ? scratch + "/tree" : s.tree;
  long placed = 0;
  std::string marker = tree + "/.scan-bench-games";
  if (!s.tree.empty() && fs::exists(marker)) {
    FILE* f = std::fopen(marker.c_str(), "r");
    if (f && std::fscanf(f, "%ld", &placed) != 1) placed = 0;
    if (f) std::fclose(f);
    std::printf("tree: %s (kept from an earlier run)\n", tree.c_str());
  } else {
    double t0 = now();
    placed = make_tree(s, tree, list);
    FILE* f = std::fopen(marker.c_str(), "w");
    if (f) {
      std::fprintf(f, "%ld\n", placed);
      std::fclose(f);
    }
    std::printf("tree: %s built in %.1f s\n", tree.c_str(), now() - t0);
  }
  std::printf("      about %ld files in %ld directories, one in ten a program, %ld games placed\n", s.files, s.dirs,
              placed);

  const std::string log = scratch + "/bench.log";
  const std::vector<std::string> find_args = {"find", tree, "-xdev", "-type", "f"};
  std::string purgatex = PURGATEX_PROGRAM;
  bool have_purgatex = !purgatex.empty() && access(purgatex.c_str(), X_OK) == 0;
  const std::vector<std::string> purgatex_args = {purgatex, tree, "-b", "-l", "-q", "-f" + scratch + "/purgatex.log"};

  // Warm the cache, and check that the scan sees the games.
  run_program(find_args);
  result first = run_scan(db_dir, tree, log);
  long found = games_in_log(log);
  std::printf("scan exit code %d, games found %ld of %ld placed\n", first.status, found, placed);
  if (first.status != 0 || found != placed) die("the scan did not find the games it was given");

  std::vector<double> t_find, t_scan;
  long rss = 0;
  for (int r = 0; r < s.runs; ++r) {
    t_find.push_back(run_program(find_args).seconds);
    result sc = run_scan(db_dir, tree, log);
    t_scan.push_back(sc.seconds);
    rss = std::max(rss, sc.max_rss_kib);
  }
  // purgatex with the read-ahead as it comes and without it.
  std::vector<timed> warm = {program("purgatex -b -l -q", purgatex_args, {"PURGATEX_READAHEAD"}),
                             program("purgatex -b -l -q, PURGATEX_READAHEAD=0", purgatex_args, {"PURGATEX_READAHEAD=0"})};
  if (have_purgatex) time_rounds(&warm, s.runs, false);
  double base = median(t_find);
  std::printf("\nwarm cache:\n");
  print_row("find -xdev -type f", t_find, 0);
  print_row("engine Search and Log (batch, quiet)", t_scan, base);
  if (have_purgatex) {
    for (const timed& t : warm) print_row(t.name, t.times, base);
    std::printf("  read-ahead on / off, warm: %.3f x\n", median(warm[0].times) / median(warm[1].times));
    std::printf("  peak memory (max RSS): purgatex %ld KiB, without read-ahead %ld KiB\n", warm[0].peak_kib,
                warm[1].peak_kib);
  }

  // The full screen drawn during the search, against the quiet batch run, in
  // a real terminal (tmux): drawing must not dominate the scan.
  if (have_purgatex && !program_on_path("tmux").empty()) {
    std::string cmd = "bash '" + std::string(INTERACTIVE_BENCH) + "' '" + purgatex + "' '" + db_dir + "' '" + tree + "' 3";
    std::printf("\nfull screen against batch quiet (purgatex in an 80 x 25 tmux pane):\n");
    std::fflush(stdout);
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char line[256];
      while (std::fgets(line, sizeof line, p)) std::printf("  %s", line);
      pclose(p);
    }
  }

  // Peak memory beside a run over a tenth of the tree: it follows the depth
  // and the widest directory, not the number of files.
  result part = run_scan(db_dir, tree + "/t0", log);
  std::printf("\npeak memory (max RSS): whole tree %ld KiB, one tenth of it %ld KiB, ratio %.2f\n", rss,
              part.max_rss_kib, part.max_rss_kib > 0 ? static_cast<double>(rss) / part.max_rss_kib : 0.0);

  // Cold: every run after the page cache, dentries and inodes are dropped,
  // as a real scan meets the disk. Root only, since only root may drop them.
  if (geteuid() == 0 && drop_caches()) {
    std::string fd = program_on_path("fdfind");
    const std::vector<std::string> fd_args = {fd, "--no-ignore", "--hidden", "--one-file-system", "-t", "f",
                                              "-e", "exe", "-e", "com", ".", tree};
    std::printf("\ncold cache (caches dropped before each run, the programs in turn):\n");
    std::vector<timed> cold = {program("find -xdev -type f", find_args, {})};
    if (!fd.empty()) cold.push_back(program("fdfind -t f -e exe -e com", fd_args, {}));
    size_t first_purgatex = cold.size();
    if (have_purgatex) {
      cold.push_back(program("purgatex -b -l -q (read-ahead as it comes)", purgatex_args, {"PURGATEX_READAHEAD"}));
      cold.push_back(program("purgatex -b -l -q, PURGATEX_READAHEAD=0", purgatex_args, {"PURGATEX_READAHEAD=0"}));
      cold.push_back(program("purgatex -b -l -q, PURGATEX_READAHEAD=2", purgatex_args, {"PURGATEX_READAHEAD=2"}));
      for (const std::string& w : s.workers)
        cold.push_back(program("purgatex -b -l -q, PURGATEX_READAHEAD=" + w, purgatex_args, {"PURGATEX_READAHEAD=" + w}));
    }
    time_rounds(&cold, s.runs, true);
    double c_find = median(cold[0].times);
    double fd_base = fd.empty() ? 0 : median(cold[1].times);
    for (size_t i = 0; i < cold.size(); ++i) {
      if (fd_base > 0 && i >= first_purgatex)
        print_row(cold[i].name, cold[i].times, fd_base, "fdfind");
      else
        print_row(cold[i].name, cold[i].times, i == 0 ? 0 : c_find);
    }
    if (fd.empty()) std::printf("  (fdfind not installed: install fd-find for the comparison)\n");
    if (have_purgatex) {
      std::printf("  without read-ahead / with it, cold: %.2f x\n",
                  median(cold[first_purgatex + 1].times) / median(cold[first_purgatex].times));
      std::printf("  peak memory (max RSS):");
      for (size_t i = first_purgatex; i < cold.size(); ++i)
        std::printf("%s %s %ld KiB", i == first_purgatex ? "" : ",",
                    cold[i].env[0].find('=') == std::string::npos ? "default" : cold[i].env[0].c_str(), cold[i].peak_kib);
      if (!fd.empty()) std::printf(", fdfind %ld KiB", cold[1].peak_kib);
      std::printf("\n");
    }
  } else {
    std::printf("\ncold cache: skipped (needs root to drop the page cache)\n");
  }

  std::error_code ec;
  if (s.tree.empty()) fs::remove_all(tree, ec);
  fs::remove_all(scratch, ec);
  return 0;
}
