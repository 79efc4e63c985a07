// The fleet benchmark: nights of generated reports loaded one after the
// other into one fleet database by the purgafleet program, each load on one
// core; then summary, check and page on the whole history. Prints for each
// night the time (wall and CPU) and the peak memory, and how the night
// compares with the first. Not a test; run it by hand:
//   fleet_bench [--nights N] [--pcs N] [--games N] [--dir DIR] [--keep]
// With --generate N it only writes night N's reports into DIR/nightN, for
// timing or profiling a load by hand.
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tools/fleet/fleet_sql.h"

namespace {

namespace fs = std::filesystem;

struct options {
  int nights = 10, pcs = 10000, games = 50;
  std::string dir;
  bool keep = false;
  int generate = 0;
};

struct figures {
  double wall = 0, cpu = 0, peak_mib = 0;
  int rc = -1;
};

// Runs argv on one core, its output to out_file; wall and CPU time, peak
// memory.
figures run(const std::vector<std::string>& argv, const std::string& out_file) {
  figures f;
  auto start = std::chrono::steady_clock::now();
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
      for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &allowed)) {
          CPU_SET(c, &one);
          break;
        }
      sched_setaffinity(0, sizeof one, &one);
    }
    if (!freopen(out_file.c_str(), "w", stdout)) _exit(127);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage ru;
  wait4(pid, &status, 0, &ru);
  f.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.cpu = ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  f.peak_mib = ru.ru_maxrss / 1024.0;
  f.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return f;
}

std::string hex(std::mt19937_64& rng, int digits) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < digits; ++i) s += d[rng() % 16];
  return s;
}

// One night's reports: every PC a run of the whole disk with its games, a
// few of which a clean deletes; one in fifty runs cut short.
std::vector<std::string> make_night(const options& o, int night, const std::string& dir) {
  fs::create_directories(dir);
  std::mt19937_64 rng(1000003ull * night);  // each night's run ids and outcomes its own
  std::vector<std::string> files;
  // The last night ends a few minutes before now; the others a day apart.
  std::string start = fleet_time_text(static_cast<int64_t>(time(nullptr)) - (o.nights - night) * 86400 - 900);
  std::uniform_int_distribution<int> game_of(1, 600), files_of(1, 4);
  char buf[1024];
  for (int pc = 0; pc < o.pcs; ++pc) {
    std::string path = dir + "/pc" + std::to_string(pc) + ".json";
    FILE* f = fopen(path.c_str(), "w");
    if (!f) {
      perror(path.c_str());
      exit(1);
    }
    std::mt19937_64 pc_rng(pc);  // a PC's machine id and games stay from night to night
    std::string machine = hex(pc_rng, 32), run_id = hex(rng, 32);
    std::string head = "\"host\":\"pc" + std::to_string(pc) + ".school.example\",\"machine_id\":\"" + machine +
                       "\",\"run_id\":\"" + run_id + "\",\"start_time\":\"" + start + "\",\"search_path\":\"/\"";
    bool cut = rng() % 50 == 0;
    int games = cut ? o.games / 5 : o.games, deleted = 0;
    for (int g = 0; g < games; ++g) {
      int number = game_of(pc_rng);
      int n = files_of(rng);
      bool gone = rng() % 25 == 0;
      deleted += gone;
      std::string list;
      long long total = 0;
      for (int k = 0; k < n; ++k) {
        long long size = 1000 + static_cast<long long>(rng() % 900000);
        total += size;
        std::snprintf(buf, sizeof buf, "%s{\"name\":\"FILE%d.DAT\",\"size\":%lld,\"deleted\":%s}", k ? "," : "", k,
                      size, gone ? "true" : "false");
        list += buf;
      }
      std::fprintf(f,
                   "{\"kind\":\"game\",%s,\"game_number\":%d,\"description\":\"Generated game number %d\","
                   "\"exe_size\":%lld,\"in_archive\":false,\"program\":\"/home/user%d/games/g%d/GAME%d.EXE\","
                   "\"files\":[%s],\"file_count\":%d,\"total_size\":%lld,\"outcome\":\"%s\",\"files_deleted\":%d,"
                   "\"bytes_deleted\":%lld}\n",
                   head.c_str(), number, number, 100000LL + number, pc % 40, g, number, list.c_str(), n, total,
                   gone ? "deleted" : "found", gone ? n : 0, gone ? total : 0LL);
    }
    if (!cut)
      std::fprintf(f,
                   "{\"kind\":\"results\",%s,\"end_time\":\"%s\",\"mode\":\"clean\",\"files_checked\":%d,"
                   "\"games_found\":%d,\"game_bytes\":0,\"game_files\":0,\"games_deleted\":%d,\"files_deleted\":0,"
                   "\"bytes_deleted\":0}\n",
                   head.c_str(), start.c_str(), 20000 + pc % 1000, games, deleted);
    fclose(f);
    files.push_back(path);
  }
  return files;
}

int usage() {
  std::fputs("usage: fleet_bench [--nights N] [--pcs N] [--games N] [--dir DIR] [--keep] [--generate N]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--keep") {
      o.keep = true;
      continue;
    }
    const char* v = value();
    if (!v) return usage();
    if (a == "--nights") o.nights = atoi(v);
    else if (a == "--pcs") o.pcs = atoi(v);
    else if (a == "--games") o.games = atoi(v);
    else if (a == "--dir") o.dir = v;
    else if (a == "--generate") o.generate = atoi(v);
    else return usage();
  }
  if (o.nights < 1 || o.pcs < 1 || o.games < 1) return usage();
  if (o.dir.empty()) {
    std::string t = (fs::temp_directory_path() / "fleet-bench-XXXXXX").string();
    if (!mkdtemp(t.data())) return 1;
    o.dir = t;
  }
  const std::string program = PURGAFLEET_PROGRAM, db = o.dir + "/fleet.db", out = o.dir + "/out.txt";
  if (o.generate > 0) {
    make_night(o, o.generate, o.dir + "/night" + std::to_string(o.generate));
    return 0;
  }
  std::printf("fleet_bench: %d nights of %d reports of %d games into %s (each load on one core)\n", o.nights, o.pcs,
              o.games, db.c_str());
  // The night's CPU time against the first night's: the wall time follows
  // whatever else the machine runs.
  std::printf("night  reports   wall s    cpu s  peak MiB  cpu vs night 1  database MiB\n");
  double first = 0;
  for (int night = 1; night <= o.nights; ++night) {
    std::string night_dir = o.dir + "/night" + std::to_string(night);
    std::vector<std::string> files = make_night(o, night, night_dir);
    std::vector<std::string> args = {program, "load", db};
    args.insert(args.end(), files.begin(), files.end());
    figures f = run(args, out);
    if (f.rc != 0) {
      std::fprintf(stderr, "fleet_bench: the load of night %d ended with %d\n", night, f.rc);
      return 1;
    }
    if (night == 1) first = f.cpu;
    struct stat st;
    double db_mib = stat(db.c_str(), &st) == 0 ? st.st_size / 1048576.0 : 0;
    std::printf("%5d  %7zu  %7.2f  %7.2f  %8.1f  %13.2fx  %12.1f\n", night, files.size(), f.wall, f.cpu, f.peak_mib,
                f.cpu / first, db_mib);
    std::fflush(stdout);
    if (!o.keep) fs::remove_all(night_dir);
  }
  struct {
    const char* what;
    std::vector<std::string> args;
  } queries[] = {
      {"summary", {program, "summary", db}},
      {"summary --json", {program, "summary", db, "--json"}},
      {"check", {program, "check", db}},
      {"page", {program, "page", db, "--output", o.dir + "/fleet.html"}},
  };
  for (const auto& q : queries) {
    figures f = run(q.args, out);
    std::printf("%-15s %7.2f s wall  %7.2f s cpu  %6.1f MiB peak  (exit %d)\n", q.what, f.wall, f.cpu, f.peak_mib,
                f.rc);
  }
  struct stat st;
  if (stat((o.dir + "/fleet.html").c_str(), &st) == 0)
    std::printf("page size       %7.2f MiB\n", st.st_size / 1048576.0);
  if (!o.keep) fs::remove_all(o.dir);
  return 0;
}
