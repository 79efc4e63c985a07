// The walk's read-ahead: a pool of workers sharing one plan of the
// directories still to be listed, keyed by position, so that the one the
// walk reaches first is always taken first.
//
// The workers allocate from the standard heap, never from mymalloc, whose
// running total belongs to the walk's thread.
#include "engine/scan/readahead.h"

#include <algorithm>
#include <cstdint>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include "base/text.h"
#include "engine/database/identify.h"
#include "engine/scan/archive.h"
#include "engine/scan/scan.h"
#include "platform/readahead.h"

// Chosen with the cold run of the scan benchmark (bench/scan_bench.cc).
const int default_readahead_workers = 8;
int readahead_workers = default_readahead_workers;

namespace {

const int64_t max_readahead_workers = 64;

typedef std::vector<uint32_t> position;

// a is b or one of the directories above it.
bool leads_to(const position& a, const position& b) {
  return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// A directory the workers listed, kept open while subdirectories of it
// wait to be opened.
struct ra_node {
  void* dir;
  size_t refs;       // its waiting subdirectories and the opens under way below it
  int given_up = 0;  // its waiting subdirectories were dropped
};

struct ra_task {
  ra_node* parent;  // null: the search path itself
  std::string name;
};

int is_candidate(const char* name, int all_files) {
  if (all_files) return 1;
  const char* ext = name_extension(name);
  return same_ascii_text(ext, ".exe") || same_ascii_text(ext, ".com");
}

}  // namespace

struct readahead_plan {
  readahead_source* source;
  void* root;
  int all_files;
  readahead_limits limits;
  std::mutex lock;
  std::condition_variable wake;  // workers wait for work here
  std::condition_variable idle;  // a hold waits here for the busy workers
  std::atomic<bool> stopping{false};
  std::atomic<bool> holding{false};
  position walk;                         // where the walk is, as last taken from the mail
  // The walk tells where it is through a mail slot of its own, under a
  // spin the workers hold only to copy it, so that the walk never waits
  // for the workers' lock nor wakes one of them at every directory.
  std::atomic<bool> mail_busy{false};
  position mail;
  std::atomic<uint64_t> entered{0};     // directories the walk has entered
  uint64_t seen = 0;                    // `entered` when `walk` was taken
  // Under the mail's spin too: once the walk reaches wake_at, half the
  // directories ahead are behind it, and it wakes the workers.
  bool wake_armed = false;
  position wake_at;
  // Quiet: the files come from the cache, so one directory is listed now
  // and then, as a probe, instead of everything ahead.
  bool quiet = false;
  size_t hits = 0;           // files found in the cache one after another
  bool probing = false;
  uint64_t last_probe = 0;   // `entered` at the last probe
  std::atomic<uint64_t> wake_entered{UINT64_MAX};  // the walk wakes the workers here
  std::map<position, ra_task> waiting;   // known, not listed yet
  std::set<position> ahead;              // listed (or being listed) after the walk
  size_t held = 0;     // nodes open
  size_t closing = 0;  // of them, given up and waiting only for opens under way
  size_t busy = 0;
  size_t sleeping = 0;  // workers waiting for work
  readahead_figures figures;
  std::vector<std::thread> threads;
};

namespace {

void lock_mail(readahead_plan* ra) {
  while (ra->mail_busy.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
}

void unlock_mail(readahead_plan* ra) { ra->mail_busy.store(false, std::memory_order_release); }

// Called with the lock held, as everything below that touches the plan
// (walk_reached alone goes without).
void take_mail(readahead_plan* ra) {
  uint64_t e = ra->entered.load();
  if (e == ra->seen) return;
  lock_mail(ra);
  ra->walk = ra->mail;
  unlock_mail(ra);
  ra->seen = e;
  ra->ahead.erase(ra->ahead.begin(), ra->ahead.upper_bound(ra->walk));
}

// Whether the walk has entered the directory at `at` (or gone past it);
// the workers' own copy of its place may be older. Without the lock.
bool walk_reached(readahead_plan* ra, const position& at, uint64_t* seen) {
  uint64_t e = ra->entered.load();
  if (e == *seen) return false;
  *seen = e;
  lock_mail(ra);
  bool reached = !(ra->mail < at);
  unlock_mail(ra);
  return reached;
}

void release(readahead_plan* ra, ra_node* n) {
  if (!n || --n->refs > 0) return;
  ra->source->close(n->dir);
  if (n->given_up) --ra->closing;
  delete n;
  --ra->held;
}

std::map<position, ra_task>::iterator drop(readahead_plan* ra, std::map<position, ra_task>::iterator it) {
  release(ra, it->second.parent);
  return ra->waiting.erase(it);
}

// The directory to list next, or the end: what the walk has passed is
// dropped; what lies after it waits while the read-ahead is far enough
// ahead. The directory the walk is in, or one above it, is still listed,
// for the subdirectories the walk has yet to reach.
std::map<position, ra_task>::iterator next_task(readahead_plan* ra) {
  auto it = ra->waiting.begin();
  while (it != ra->waiting.end() && it->first < ra->walk) {
    if (leads_to(it->first, ra->walk)) return it;
    it = drop(ra, it);
  }
  if (it == ra->waiting.end()) return it;
  if (!leads_to(it->first, ra->walk) && ra->ahead.size() >= ra->limits.dirs_ahead) return ra->waiting.end();
  return it;
}

// Over the budget of open directories, the ones whose subdirectories come
// last in the walk's order give theirs up first: the walk needs them last.
void keep_held_bound(readahead_plan* ra) {
  while (ra->held - ra->closing > ra->limits.held_dirs && !ra->waiting.empty()) {
    ra_node* last = std::prev(ra->waiting.end())->second.parent;
    if (!last) return;
    // Counted as gone now: an open under way below it closes it after.
    last->given_up = 1;
    ++ra->closing;
    for (auto it = ra->waiting.begin(); it != ra->waiting.end();)
      it = it->second.parent == last ? drop(ra, it) : std::next(it);
  }
}

// Wakes up to n sleeping workers. Waking costs the waker a system call,
// so it is done only where there is work for them.
void wake_some(readahead_plan* ra, size_t n) {
  n = std::min(n, ra->sleeping);
  if (n >= ra->sleeping) {
    if (n) ra->wake.notify_all();
    return;
  }
  while (n--) ra->wake.notify_one();
}

// What the files just read tell of the disk: found in the cache again and
// again, the read-ahead goes quiet; one that was not wakes it all again.
void note_cache(readahead_plan* ra, size_t hits, bool missed) {
  ra->hits = missed ? hits : ra->hits + hits;
  if (missed && ra->quiet) {
    ra->quiet = false;
    ra->figures.quiet = 0;
    ra->wake.notify_all();
  } else if (!ra->quiet && ra->hits >= ra->limits.quiet_after) {
    ra->quiet = true;
    ra->figures.quiet = 1;
    ++ra->figures.times_quiet;
    ra->last_probe = ra->seen;
  }
}

struct listed {
  readahead_plan* ra;
  std::vector<std::string> dirs;
  std::vector<std::string> files;
};

int collect(void* ctx, const char* name, int kind) {
  listed* l = static_cast<listed*>(ctx);
  if (kind == kind_dir && l->dirs.size() < l->ra->limits.waiting_max) l->dirs.push_back(name);
  else if (kind == kind_file && l->files.size() < l->ra->limits.files_per_dir && is_candidate(name, l->ra->all_files))
    l->files.push_back(name);
  return l->ra->stopping ? 1 : 0;
}

void work(readahead_plan* ra) {
  ra->source->worker_begins();
  std::unique_lock<std::mutex> guard(ra->lock);
  for (;;) {
    if (ra->stopping) return;
    take_mail(ra);
    auto it = ra->holding ? ra->waiting.end() : next_task(ra);
    bool probe = false;
    if (it != ra->waiting.end() && ra->quiet) {
      uint64_t due = ra->last_probe + ra->limits.probe_every;
      if (ra->probing || ra->seen < due) {
        if (!ra->probing && due < ra->wake_entered.load()) ra->wake_entered.store(due);
        it = ra->waiting.end();
      } else {
        // A probe reads where the walk has yet to come: above the walk it
        // would read no files and tell nothing.
        auto after = ra->waiting.upper_bound(ra->walk);
        if (after != ra->waiting.end()) it = after;
        if (!leads_to(it->first, ra->walk) && ra->ahead.size() >= ra->limits.dirs_ahead) {
          it = ra->waiting.end();  // far enough ahead all the same
        } else {
          probe = true;
          ra->probing = true;
          ra->last_probe = ra->seen;
        }
      }
    }
    if (it == ra->waiting.end()) {
      if (!ra->holding && ra->ahead.size() >= ra->limits.dirs_ahead) {
        // Far enough ahead: woken once the walk has passed half of them.
        auto half = ra->ahead.begin();
        std::advance(half, (ra->ahead.size() - ra->limits.dirs_ahead / 2) - 1);
        lock_mail(ra);
        if (!ra->wake_armed || *half < ra->wake_at) ra->wake_at = *half;
        ra->wake_armed = true;
        unlock_mail(ra);
      }
      ++ra->sleeping;
      ra->wake.wait(guard);
      --ra->sleeping;
      continue;
    }
    position at = it->first;
    ra_task task = std::move(it->second);
    ra->waiting.erase(it);
    if (!leads_to(at, ra->walk)) {
      ra->ahead.insert(at);
      ra->figures.most_ahead = std::max(ra->figures.most_ahead, ra->ahead.size());
    }
    ++ra->busy;
    // The files of a directory the walk is in are the walk's to read: a
    // worker holding one open there (on Windows) would keep a file another
    // program deletes just then in sight of the walk.
    bool walk_there = leads_to(at, ra->walk);
    uint64_t seen = ra->seen;
    guard.unlock();

    void* dir = task.parent ? ra->source->open_below(task.parent->dir, task.name.c_str()) : ra->root;
    listed l;
    l.ra = ra;
    size_t warmed = 0, hits = 0;
    bool missed = false;
    if (dir) {
      ra->source->list(dir, collect, &l);
      for (const std::string& f : l.files) {
        if (walk_there || ra->stopping || ra->holding || walk_reached(ra, at, &seen)) break;
        int cached = ra->source->warm(dir, f.c_str());
        ++warmed;
        if (cached == 1) ++hits;
        if (cached == 0) {
          missed = true;
          hits = 0;
        }
      }
    }

    // The subdirectories' entries are made before the lock is taken again.
    std::map<position, ra_task> subs;
    ra_node* n = dir && !l.dirs.empty() ? new ra_node{dir, l.dirs.size()} : nullptr;
    for (size_t i = 0; n && i < l.dirs.size(); ++i) {
      position sub = at;
      sub.push_back(static_cast<uint32_t>(i));
      subs.emplace_hint(subs.end(), std::move(sub), ra_task{n, std::move(l.dirs[i])});
    }

    guard.lock();
    --ra->busy;
    release(ra, task.parent);
    if (probe) ra->probing = false;
    note_cache(ra, hits, missed);
    if (dir) {
      ++ra->figures.dirs_listed;
      ra->figures.files_warmed += warmed;
      // The plan's size is bounded: subdirectories past what it may hold
      // are left to the walk alone.
      size_t room = ra->limits.waiting_max - std::min(ra->limits.waiting_max, ra->waiting.size());
      while (n && subs.size() > room) {
        subs.erase(std::prev(subs.end()));
        --n->refs;
      }
      if (!n || !n->refs || ra->stopping) {
        ra->source->close(dir);
        delete n;
      } else {
        ++ra->held;
        ra->figures.most_held = std::max(ra->figures.most_held, ra->held - ra->closing);
        size_t added = subs.size();
        ra->waiting.merge(subs);
        ra->figures.most_waiting = std::max(ra->figures.most_waiting, ra->waiting.size());
        keep_held_bound(ra);
        // This worker takes one of them itself; others are woken for the rest.
        wake_some(ra, added - 1);
      }
    }
    if (ra->busy == 0 && ra->holding) ra->idle.notify_all();
  }
}

}  // namespace

readahead_plan* readahead_start(readahead_source* source, void* root, int workers, int all_files,
                           const readahead_limits& limits) {
  if (workers <= 0 || !root) {
    if (root) source->close(root);
    return nullptr;
  }
  readahead_plan* ra = new readahead_plan;
  ra->source = source;
  ra->root = root;
  ra->all_files = all_files;
  ra->limits = limits;
  ra->waiting.emplace(position(), ra_task{nullptr, std::string()});
  for (int i = 0; i < workers; ++i) {
    try {
      ra->threads.emplace_back(work, ra);
    } catch (const std::system_error&) {
      break;  // fewer workers: the system has no room for more threads
    }
  }
  return ra;
}

void readahead_walk_at(readahead_plan* ra, const uint32_t* at, size_t depth) {
  if (!ra) return;
  lock_mail(ra);
  ra->mail.assign(at, at + depth);
  bool passed_half = ra->wake_armed && !(ra->mail < ra->wake_at);
  if (passed_half) ra->wake_armed = false;
  unlock_mail(ra);
  uint64_t e = ra->entered.fetch_add(1) + 1;
  bool probe_due = e >= ra->wake_entered.load();
  if (!passed_half && !probe_due && !ra->holding) return;
  std::lock_guard<std::mutex> guard(ra->lock);
  ra->wake_entered.store(UINT64_MAX);
  // A probe is one worker's: waking them all would cost the walk more
  // than reading ahead saves on a warm disk.
  if (passed_half || ra->holding) ra->wake.notify_all();
  else ra->wake.notify_one();
  ra->holding = false;
}

void readahead_hold(readahead_plan* ra) {
  if (!ra) return;
  std::unique_lock<std::mutex> guard(ra->lock);
  ra->holding = true;
  ra->idle.wait(guard, [ra] { return ra->busy == 0; });
}

void readahead_stop(readahead_plan* ra) {
  if (!ra) return;
  {
    std::lock_guard<std::mutex> guard(ra->lock);
    ra->stopping = true;
    ra->wake.notify_all();
  }
  for (std::thread& t : ra->threads) t.join();
  // The workers are gone: what they kept open is closed here.
  int root_waiting = 0;
  for (auto it = ra->waiting.begin(); it != ra->waiting.end();) {
    if (!it->second.parent) root_waiting = 1;
    it = drop(ra, it);
  }
  if (root_waiting) ra->source->close(ra->root);
  delete ra;
}

readahead_figures readahead_figures_of(readahead_plan* ra) {
  if (!ra) return readahead_figures();
  std::lock_guard<std::mutex> guard(ra->lock);
  readahead_figures f = ra->figures;
  f.busy = ra->busy;
  return f;
}

void read_readahead_setting() {
  readahead_workers = default_readahead_workers;
  const char* s = os_getenv("PURGATEX_READAHEAD");
  if (!s) return;
  int64_t v = 0;
  if (!parse_unpack_limit(s, 0, &v) || v > max_readahead_workers)
    fe_fatal(mysprintf("Bad value of PURGATEX_READAHEAD: %s", s).c_str(), nullptr);
  readahead_workers = static_cast<int>(v);
}

namespace {

// The disk as the platform's worker calls reach it.
struct system_source : readahead_source {
  void* open_below(void* dir, const char* name) override {
    return os_ra_dir_below(static_cast<os_ra_dir*>(dir), name);
  }
  void list(void* dir, int (*fn)(void*, const char*, int), void* ctx) override {
    os_ra_dir_list(static_cast<os_ra_dir*>(dir), fn, ctx);
  }
  int warm(void* dir, const char* name) override {
    return os_ra_warm_file(static_cast<os_ra_dir*>(dir), name, identify_head_bytes);
  }
  void close(void* dir) override { os_ra_dir_close(static_cast<os_ra_dir*>(dir)); }
  void worker_begins() override { os_ra_worker_begins(); }
};

system_source the_system;
readahead_plan* walk_ra = nullptr;

}  // namespace

void walk_readahead_start(os_dir* root) {
  if (walk_ra || readahead_workers <= 0) return;
  os_ra_dir* r = os_ra_dir_of(root);
  if (!r) return;
  walk_ra = readahead_start(&the_system, r, readahead_workers, run_options.all_files, readahead_limits());
}

void walk_readahead_at(const uint32_t* at, size_t depth) { readahead_walk_at(walk_ra, at, depth); }

void walk_readahead_hold() { readahead_hold(walk_ra); }

void walk_readahead_stop() {
  readahead_plan* ra = walk_ra;
  walk_ra = nullptr;
  readahead_stop(ra);
}
