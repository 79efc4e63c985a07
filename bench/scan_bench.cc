// The scan benchmark: builds trees of small files from the demo game list
// and prints paired timings of purgatex, each pair run in turn round after
// round so that a machine whose load changes weighs on both alike. It
// checks nothing but that the scans found the games they were given;
// `scan_bench --help` says what it runs.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/database/datafile.h"
#include "engine/database/stamp_index.h"
#include "engine/scan/archive.h"
#include "engine/scan/readahead.h"
#include "engine/scan/walk.h"
#include "tools/dbjson.h"
#include "tools/dbwrite.h"

namespace fs = std::filesystem;

namespace {

const char* const usage_text =
    "usage: scan_bench [--files N] [--dirs N] [--games N] [--runs N] [--tree DIR]\n"
    "                  [--zips N] [--cold] [--workers N,N,...] [--no-screen]\n"
    "\n"
    "Builds a tree of about N files (--files, 200000) in N directories (--dirs,\n"
    "10000), one file in ten a program and N of them (--games, 300) a game of\n"
    "the demo list; a second tree of the same size with one program in a\n"
    "thousand files; and N small .zip archives (--zips, 1000), half of them\n"
    "holding a game, beside the same files unpacked. Then it prints, as\n"
    "medians of --runs rounds (default 11), each pair run in turn every round:\n"
    "\n"
    "  warm cache: the engine's own Search and Log in this process against\n"
    "    `find -xdev -type f`; purgatex -b -q with its read-ahead against\n"
    "    PURGATEX_READAHEAD=0, wall and processor time, for Search and Log\n"
    "    (-l) and Search and Clean (-c -y, the games put back between runs)\n"
    "    on both trees; -z over the archives against the unpacked files\n"
    "    (and, where unzip is there, the archives by unzip as before);\n"
    "    the full screen against batch mode in a tmux pane (unless\n"
    "    --no-screen); peak memory. A round during which another program\n"
    "    drops the page cache is run again.\n"
    "  cold cache (--cold only, as root): before every run the page cache,\n"
    "    dentries and inodes of the whole machine are dropped (sync, then\n"
    "    3 into /proc/sys/vm/drop_caches); find, fdfind and purgatex with\n"
    "    the read-ahead as it comes, without it, and with 2, 8, 16, 32 and\n"
    "    64 workers (--workers replaces that list).\n"
    "\n"
    "--tree DIR keeps the trees below DIR (made there when missing) so that\n"
    "later runs skip building them; everything else goes into a private\n"
    "directory under /tmp that is removed at the end.\n";

struct settings {
  long files = 200000;
  long dirs = 10000;
  long games = 300;
  long zips = 1000;
  int runs = 11;
  bool cold = false;
  bool screen = true;
  std::string tree;
  std::vector<std::string> workers = {"2", "8", "16", "32", "64"};
};

struct result {
  double seconds = -1;
  double cpu = -1;  // user and system time of the child and its threads
  long max_rss_kib = 0;
  int status = -1;
};

// The private directory under /tmp, removed however the benchmark ends.
std::string scratch_to_remove;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "scan_bench: %s\n", why.c_str());
  std::error_code ec;
  if (!scratch_to_remove.empty()) fs::remove_all(scratch_to_remove, ec);
  std::exit(2);
}

double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double seconds_of(const struct timeval& tv) { return tv.tv_sec + tv.tv_usec / 1e6; }

// Runs fn in a child whose standard output goes to the null device: its
// wall and processor time and peak resident memory.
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
  r.cpu = seconds_of(ru.ru_utime) + seconds_of(ru.ru_stime);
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
// unpackers: -z with every kind handed to its outside unpacker, as before
// archives were read in the process.
[[noreturn]] void scan_child(const char* db_dir, const char* tree, const char* log, bool unpackers = false) {
  program_dir = (std::string(db_dir) + "/").c_str();
  read_environment();
  setup_data_paths();
  read_config(cfg_path.c_str(), &the_cfg);
  build_stamp_index();
  if (unpackers) {
    use_unpackers_only(1);
    run_options.check_archives = static_cast<int16_t>(setup_archive_check());
  }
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

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  if (n == 0) return 0;
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// How far the rounds spread: the largest and smallest as a share of the
// median.
std::string spread(const std::vector<double>& v) {
  if (v.empty()) return "";
  double m = median(v);
  auto mm = std::minmax_element(v.begin(), v.end());
  char b[64];
  std::snprintf(b, sizeof b, "-%2.0f%% +%2.0f%%", m > 0 ? 100 * (m - *mm.first) / m : 0,
                m > 0 ? 100 * (*mm.second - m) / m : 0);
  return b;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) die("cannot write " + path);
  if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    die("cannot write " + path);
  close(fd);
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A placed game: its directory and its index in the list of live games.
struct placed_game {
  std::string dir;
  size_t game;
};

// The tree: 100 top directories of `dirs / 100` leaf directories, the files
// spread over the leaves; one file in `program_every` a program (.exe or
// .com) of 2 to 6 KB that belongs to no game, the rest small data files.
// `games` leaf directories also get a game of the demo list.
std::vector<placed_game> make_tree(long files, long dirs, long games, long program_every, const std::string& tree,
                                   const std::vector<const db_game*>& live) {
  const long tops = 100;
  const long leaves_per_top = std::max(1L, dirs / tops);
  const long leaves = tops * leaves_per_top;
  const long per_leaf = std::max(1L, files / leaves);
  std::vector<uint8_t> program(4096);
  for (size_t i = 0; i < program.size(); ++i) program[i] = static_cast<uint8_t>(i * 131 + 7);
  std::vector<uint8_t> data(64, 'd');
  std::vector<placed_game> placed;
  const long every = games > 0 ? std::max(1L, leaves / games) : leaves + 1;
  long count = 0;
  for (long t = 0; t < tops; ++t) {
    std::string top = tree + "/t" + std::to_string(t);
    fs::create_directories(top);
    for (long l = 0; l < leaves_per_top; ++l) {
      long leaf = t * leaves_per_top + l;
      std::string dir = top + "/l" + std::to_string(l);
      fs::create_directory(dir);
      for (long f = 0; f < per_leaf; ++f, ++count) {
        std::string name = dir + "/f" + std::to_string(f);
        if (count % program_every == 0) {
          program.resize(2048 + static_cast<size_t>((leaf * 37 + f) % 4096));
          write_file(name + (count % (2 * program_every) == 0 ? ".exe" : ".com"), program);
        } else {
          write_file(name + ".dat", data);
        }
      }
      if (static_cast<long>(placed.size()) < games && leaf % every == 0) {
        placed.push_back({dir, placed.size() % live.size()});
        std::string err = fake_game_dir(*live[placed.back().game], dir);
        if (!err.empty()) die(err);
      }
    }
  }
  return placed;
}

// The games a tree holds, kept in a file of its own so that a kept tree
// can be put back after a Search and Clean.
void save_placed(const std::string& path, const std::vector<placed_game>& placed) {
  std::ofstream out(path);
  for (const placed_game& p : placed) out << p.game << " " << p.dir << "\n";
}

std::vector<placed_game> load_placed(const std::string& path) {
  std::vector<placed_game> out;
  std::ifstream in(path);
  placed_game p;
  while (in >> p.game && std::getline(in >> std::ws, p.dir)) out.push_back(p);
  return out;
}

void put_games_back(const std::vector<placed_game>& placed, const std::vector<const db_game*>& live) {
  for (const placed_game& p : placed) {
    std::string err = fake_game_dir(*live[p.game], p.dir);
    if (!err.empty()) die(err);
  }
}

// A kept tree is used as it is; a new one is built and its games noted.
std::vector<placed_game> tree_of(const std::string& tree, const std::string& what, long files, long dirs, long games,
                                 long program_every, const std::vector<const db_game*>& live) {
  std::string marker = tree + "/.scan-bench-games";
  if (fs::exists(marker)) {
    std::printf("%s: %s (kept from an earlier run)\n", what.c_str(), tree.c_str());
    // A run stopped amid a Search and Clean left games half deleted.
    std::vector<placed_game> placed = load_placed(marker);
    put_games_back(placed, live);
    return placed;
  }
  double t0 = now();
  std::vector<placed_game> placed = make_tree(files, dirs, games, program_every, tree, live);
  save_placed(marker, placed);
  std::printf("%s: %s built in %.1f s\n", what.c_str(), tree.c_str(), now() - t0);
  return placed;
}

// The archives: n small .zip files of a game's files (every other one) or
// of two programs that are no game and a text; and beside them the same
// files unpacked, each archive's files in a directory of their own.
void make_zips(const std::string& zips, const std::string& plain, long n, const std::vector<const db_game*>& live,
               const std::string& scratch) {
  fs::create_directories(zips);
  fs::create_directories(plain);
  std::string fakes = scratch + "/fakes";
  for (size_t g = 0; g < live.size(); ++g) {
    std::string d = fakes + "/" + std::to_string(g);
    fs::create_directories(d);
    std::string err = fake_game_dir(*live[g], d);
    if (!err.empty()) die(err);
  }
  std::vector<uint8_t> program(3000);
  for (long i = 0; i < n; ++i) {
    std::string name = "a" + std::to_string(i);
    std::string dir = plain + "/" + name;
    fs::create_directories(dir);
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    if (i % 2 == 0) {
      std::string src = fakes + "/" + std::to_string((i / 2) % live.size());
      for (const auto& e : fs::directory_iterator(src)) files.push_back({e.path().filename().string(), read_file(e.path())});
      std::sort(files.begin(), files.end());
    } else {
      for (int k = 0; k < 2; ++k) {
        for (size_t b = 0; b < program.size(); ++b) program[b] = static_cast<uint8_t>((b * 131 + i * 7 + k) ^ (b >> 3));
        files.push_back({"prog" + std::to_string(k) + ".exe", program});
      }
      files.push_back({"readme.txt", std::vector<uint8_t>(250, 'r')});
    }
    struct archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    if (archive_write_open_filename(a, (zips + "/" + name + ".zip").c_str()) != ARCHIVE_OK) die("cannot write a zip");
    for (const auto& f : files) {
      write_file(dir + "/" + f.first, f.second);
      struct archive_entry* e = archive_entry_new();
      archive_entry_set_pathname(e, f.first.c_str());
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_perm(e, 0644);
      archive_entry_set_size(e, static_cast<la_int64_t>(f.second.size()));
      archive_write_header(a, e);
      archive_write_data(a, f.second.data(), f.second.size());
      archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
  }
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

// One program run the same way each time, its times and peak memory.
// before: run ahead of every timed run (the games put back), not timed.
struct timed {
  std::string name;
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::string log;  // checked for `expect` games when not empty
  long expect = -1;
  std::vector<double> times, cpu;
  long peak_kib = 0;
  void (*before)(void*) = nullptr;
  void* before_ctx = nullptr;
};

timed prog(const std::string& name, const std::vector<std::string>& args, const std::vector<std::string>& env,
           const std::string& log = "", long expect = -1) {
  timed t;
  t.name = name;
  t.args = args;
  t.env = env;
  t.log = log;
  t.expect = expect;
  return t;
}

// How often the machine's page cache has been dropped since it started
// (/proc/vmstat), or -1.
long caches_dropped() {
  std::ifstream in("/proc/vmstat");
  std::string key;
  long value;
  while (in >> key >> value)
    if (key == "drop_pagecache") return value;
  return -1;
}

// Rounds thrown away because another program dropped the caches meanwhile.
int rounds_again = 0;

// Each round runs every program once, in turn. cold: the caches are
// dropped before every run. Warm, a round during which another program
// dropped the machine's caches (a benchmark of its own) is run again: its
// figures would be a cold run's.
void time_rounds(std::vector<timed>* programs, int runs, bool cold) {
  for (int r = 0, tries = 0; r < runs; ++r) {
    long dropped = cold ? -1 : caches_dropped();
    std::vector<result> round;
    for (timed& t : *programs) {
      if (t.before) t.before(t.before_ctx);
      if (cold && !drop_caches()) die("cannot drop the caches");
      result res = run_program(t.args, t.env);
      if (res.status != 0) die(t.name + " ended with " + std::to_string(res.status));
      if (!t.log.empty() && t.expect >= 0 && games_in_log(t.log) != t.expect)
        die(t.name + ": " + std::to_string(games_in_log(t.log)) + " games found, not " + std::to_string(t.expect));
      round.push_back(res);
    }
    if (dropped >= 0 && caches_dropped() != dropped && ++tries < 3 * runs) {
      ++rounds_again;
      --r;
      continue;
    }
    for (size_t i = 0; i < round.size(); ++i) {
      timed& t = (*programs)[i];
      t.times.push_back(round[i].seconds);
      t.cpu.push_back(round[i].cpu);
      t.peak_kib = std::max(t.peak_kib, round[i].max_rss_kib);
    }
  }
}

void print_row(const timed& t, const timed* base, const char* base_name) {
  double m = median(t.times);
  std::printf("  %-50s %7.3f s (%s) cpu %7.3f s", t.name.c_str(), m, spread(t.times).c_str(), median(t.cpu));
  if (base) std::printf("   %5.2f x %s", m / median(base->times), base_name);
  std::printf("\n");
}

// The pair's ratios, wall and processor time, first over second.
void print_pair(const char* what, const timed& a, const timed& b, double goal) {
  double wall = median(a.times) / median(b.times), cpu = median(a.cpu) / median(b.cpu);
  std::printf("  %-50s wall %.3f x, cpu %.3f x", what, wall, cpu);
  if (goal > 0) std::printf("   (goal: within %.2f x)", goal);
  std::printf("\n");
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

struct put_back_ctx {
  const std::vector<placed_game>* placed;
  const std::vector<const db_game*>* live;
};

void put_back(void* ctx) {
  put_back_ctx* p = static_cast<put_back_ctx*>(ctx);
  put_games_back(*p->placed, *p->live);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--scan-child") == 0) scan_child(argv[2], argv[3], argv[4]);
  if (argc == 5 && std::strcmp(argv[1], "--unpackers-child") == 0) scan_child(argv[2], argv[3], argv[4], true);
  settings s;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) die("missing value after " + a);
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::fputs(usage_text, stdout);
      return 0;
    }
    if (a == "--files") s.files = std::atol(value().c_str());
    else if (a == "--dirs") s.dirs = std::atol(value().c_str());
    else if (a == "--games") s.games = std::atol(value().c_str());
    else if (a == "--zips") s.zips = std::atol(value().c_str());
    else if (a == "--runs") s.runs = std::max(1, std::atoi(value().c_str()));
    else if (a == "--tree") s.tree = value();
    else if (a == "--cold") s.cold = true;
    else if (a == "--no-screen") s.screen = false;
    else if (a == "--workers") s.workers = split_commas(value());
    else die("unknown argument " + a + " (scan_bench --help lists them)");
  }
  if (s.cold && geteuid() != 0) die("--cold needs root: only root may drop the page cache");

  char scratch_template[] = "/tmp/scan-bench.XXXXXX";
  const char* scratch_dir = mkdtemp(scratch_template);
  if (!scratch_dir) die("cannot make a scratch directory");
  std::string scratch = scratch_dir;
  scratch_to_remove = scratch;
  std::string db_dir = scratch + "/db";
  fs::create_directories(db_dir);

  db_list list;
  std::string err = db_load_source(DEMO_SOURCE, &list);
  if (!err.empty()) die(err);
  err = db_build(list, db_dir);
  if (!err.empty()) die(err);
  std::vector<const db_game*> live;
  for (const db_game& g : list)
    if (!g.deleted) live.push_back(&g);
  if (live.empty()) die("the demo list has no games");
  // purgatex finds the same database through its environment variable.
  setenv("PURGATEX", db_dir.c_str(), 1);

  std::string base = s.tree.empty() ? scratch : s.tree;
  std::string tree = base + "/tree", few = base + "/few", zips = base + "/zips", plain = base + "/unpacked";
  std::vector<placed_game> many_games = tree_of(tree, "tree", s.files, s.dirs, s.games, 10, live);
  std::vector<placed_game> few_games = tree_of(few, "few", s.files, s.dirs, s.games / 10, 1000, live);
  if (!fs::exists(zips + "/.done")) {
    double t0 = now();
    make_zips(zips, plain, s.zips, live, scratch);
    std::ofstream(zips + "/.done") << s.zips << "\n";
    std::printf("archives: %s and %s built in %.1f s\n", zips.c_str(), plain.c_str(), now() - t0);
  }
  long zip_games = (s.zips + 1) / 2;
  std::printf("      about %ld files in %ld directories each: one in ten a program and %zu games, and one in a\n"
              "      thousand a program and %zu games; %ld archives, %ld of them with a game\n",
              s.files, s.dirs, many_games.size(), few_games.size(), s.zips, zip_games);

  const std::string log = scratch + "/bench.log";
  std::string purgatex = PURGATEX_PROGRAM;
  if (purgatex.empty() || access(purgatex.c_str(), X_OK) != 0) die("purgatex is not built: make purgatex");
  auto px = [&](const std::string& path, std::vector<std::string> more) {
    std::vector<std::string> args = {purgatex, path, "-b", "-q", "-f" + log};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const std::vector<std::string> on = {"PURGATEX_READAHEAD"}, off = {"PURGATEX_READAHEAD=0"};

  // Warm the caches, and check that the scans see the games.
  const std::vector<std::string> find_args = {"find", tree, "-xdev", "-type", "f"};
  run_program(find_args);
  for (const auto& t : {std::make_pair(tree, static_cast<long>(many_games.size())),
                        std::make_pair(few, static_cast<long>(few_games.size()))}) {
    result first = run_program(px(t.first, {"-l"}));
    if (first.status != 0 || games_in_log(log) != t.second) die("the scan of " + t.first + " did not find its games");
  }

  std::printf("\nwarm cache (medians of %d rounds; in brackets how far the rounds spread):\n", s.runs);
  {
    std::vector<timed> base_pair = {prog("find -xdev -type f", find_args, {}),
                                    prog("engine Search and Log in-process (batch, quiet)",
                                         {self_path(), "--scan-child", db_dir, tree, log}, {}, log,
                                         static_cast<long>(many_games.size()))};
    time_rounds(&base_pair, s.runs, false);
    print_row(base_pair[0], nullptr, "");
    print_row(base_pair[1], &base_pair[0], "find");
  }
  put_back_ctx many_ctx = {&many_games, &live}, few_ctx = {&few_games, &live};
  struct warm_case {
    const char* what;
    std::string path;
    std::vector<std::string> mode;
    long games;
    put_back_ctx* put;
  };
  const warm_case cases[] = {
      {"Search and Log, many programs", tree, {"-l"}, static_cast<long>(many_games.size()), nullptr},
      {"Search and Log, few programs", few, {"-l"}, static_cast<long>(few_games.size()), nullptr},
      {"Search and Clean, many programs", tree, {"-c", "-y"}, static_cast<long>(many_games.size()), &many_ctx},
      {"Search and Clean, few programs", few, {"-c", "-y"}, static_cast<long>(few_games.size()), &few_ctx},
  };
  std::vector<std::pair<std::string, std::vector<timed>>> pairs;
  for (const warm_case& c : cases) {
    std::vector<timed> p = {prog(std::string(c.what) + ", read-ahead on", px(c.path, c.mode), on, log, c.games),
                            prog(std::string(c.what) + ", read-ahead off", px(c.path, c.mode), off, log, c.games)};
    for (timed& t : p)
      if (c.put) t.before = put_back, t.before_ctx = c.put;
    time_rounds(&p, s.runs, false);
    for (const timed& t : p) print_row(t, nullptr, "");
    print_pair((std::string(c.what) + ": on / off").c_str(), p[0], p[1], 1.05);
    pairs.push_back({c.what, p});
  }
  put_games_back(many_games, live);
  put_games_back(few_games, live);
  {
    std::vector<timed> p = {prog("-z over the archives", px(zips, {"-l", "-z"}), {}, log, zip_games),
                            prog("the same files unpacked", px(plain, {"-l"}), {}, log, zip_games)};
    bool unzip = !program_on_path("unzip").empty();
    // The same with unzip run for each archive, as before they were read in
    // the process (three rounds: it is slow).
    std::vector<timed> before = {prog("-z over the archives by unzip (engine in-process)",
                                      {self_path(), "--unpackers-child", db_dir, zips, log}, {"TMP=" + scratch}, log,
                                      zip_games)};
    time_rounds(&p, s.runs, false);
    if (unzip) time_rounds(&before, std::min(s.runs, 3), false);
    for (const timed& t : p) print_row(t, nullptr, "");
    if (unzip) print_row(before[0], &p[1], "unpacked");
    print_pair("archives: -z over the .zip files / unpacked", p[0], p[1], 3);
  }
  std::printf("  peak memory (max RSS), Search and Log: read-ahead on %ld KiB, off %ld KiB\n",
              pairs[0].second[0].peak_kib, pairs[0].second[1].peak_kib);
  if (rounds_again)
    std::printf("  (%d rounds run again: another program dropped the page cache during them)\n", rounds_again);

  // The full screen drawn during the search, against the quiet batch run, in
  // a real terminal (tmux): drawing must not dominate the scan.
  if (s.screen && !program_on_path("tmux").empty()) {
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
  result whole = run_program({self_path(), "--scan-child", db_dir, tree, log});
  result part = run_program({self_path(), "--scan-child", db_dir, tree + "/t0", log});
  std::printf("\npeak memory (max RSS) of the engine: whole tree %ld KiB, one tenth of it %ld KiB, ratio %.2f\n",
              whole.max_rss_kib, part.max_rss_kib,
              part.max_rss_kib > 0 ? static_cast<double>(whole.max_rss_kib) / part.max_rss_kib : 0.0);

  if (!s.cold) {
    std::printf("\ncold cache: not run (--cold, as root, drops the whole machine's page cache before each run)\n");
  } else {
    std::printf("\ncold cache: dropping the whole machine's page cache, dentries and inodes before each run\n");
    std::fflush(stdout);
    std::string fd = program_on_path("fdfind");
    const std::vector<std::string> fd_args = {fd, "--no-ignore", "--hidden", "--one-file-system", "-t", "f",
                                              "-e", "exe", "-e", "com", ".", tree};
    long g = static_cast<long>(many_games.size());
    std::vector<timed> cold = {prog("find -xdev -type f", find_args, {})};
    if (!fd.empty()) cold.push_back(prog("fdfind -t f -e exe -e com", fd_args, {}));
    size_t first = cold.size();
    cold.push_back(prog("purgatex -b -l -q, read-ahead as it comes", px(tree, {"-l"}), on, log, g));
    cold.push_back(prog("purgatex -b -l -q, PURGATEX_READAHEAD=0", px(tree, {"-l"}), off, log, g));
    size_t eight = cold.size();
    for (const std::string& w : s.workers) {
      if (w == "8") eight = cold.size();
      cold.push_back(prog("purgatex -b -l -q, PURGATEX_READAHEAD=" + w, px(tree, {"-l"}),
                          {"PURGATEX_READAHEAD=" + w}, log, g));
    }
    time_rounds(&cold, s.runs, true);
    const timed* yard = fd.empty() ? &cold[0] : &cold[1];
    for (size_t i = 0; i < cold.size(); ++i) print_row(cold[i], i < first ? nullptr : yard, fd.empty() ? "find" : "fdfind");
    if (fd.empty()) std::printf("  (fdfind not installed: install fd-find for the comparison)\n");
    print_pair("read-ahead off / on, cold", cold[first + 1], cold[first], 0);
    if (eight < cold.size())
      for (size_t i = first + 2; i < cold.size(); ++i)
        print_pair((cold[i].name.substr(cold[i].name.find("=") + 1) + " workers / 8 workers, cold").c_str(), cold[i],
                   cold[eight], 0);
    std::printf("  peak memory (max RSS):");
    for (size_t i = first; i < cold.size(); ++i)
      std::printf("%s %s %ld KiB", i == first ? "" : ",",
                  cold[i].env[0].find('=') == std::string::npos ? "default" : cold[i].env[0].c_str(), cold[i].peak_kib);
    if (!fd.empty()) std::printf(", fdfind %ld KiB", cold[1].peak_kib);
    std::printf("\n");
  }

  std::error_code ec;
  fs::remove_all(scratch, ec);
  return 0;
}
