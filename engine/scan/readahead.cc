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
#include "engine/scan/names.h"
#include "platform/readahead.h"

namespace {

typedef std::vector<uint32_t> position;

// a is b or one of the directories above it.
bool leads_to(const position& a, const position& b) {
  return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// A directory that came wholly from the cache, listing and files, tells as
// much of the disk as this many files found there one by one: a few such
// directories in a row make the read-ahead quiet.
const size_t dir_hit_weight = 8;

// A directory the workers listed, kept open while subdirectories of it
// wait to be opened.
struct ra_node {
  void* dir;
  size_t refs;       // its waiting subdirectories and the opens under way below it
  int given_up = 0;  // its waiting subdirectories were dropped
};

struct ra_task {
  ra_node* parent;  // null: `opened` is the directory itself
  std::string name;
  void* opened;     // the search path, or a directory the walk lent
};

struct kept_listing {
  os_ra_stamp stamp;
  std::vector<std::pair<std::string, int>> entries;  // name and kind, as listed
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
  size_t workers = 0;
  bool all_started = false;  // the others than the first, once the disk showed it is not warm
  size_t spawning = 0;       // workers being started outside the lock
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
  // Listings of directories ahead, kept for the walk to take when it
  // comes there, under a lock of their own: the walk takes it once per
  // directory, and only while some are kept.
  std::mutex kept_lock;
  std::map<position, kept_listing> kept;
  size_t kept_entries = 0;
  size_t kept_total = 0;
  std::atomic<size_t> kept_count{0};
  std::atomic<size_t> kept_taken{0};
  std::map<position, ra_task> waiting;   // known, not listed yet
  // Listed (or being listed) after the walk: the nearest ones, at most
  // dirs_ahead. A nearer directory found later takes the farthest one's
  // place, which moves to `far`, so that workers that started far ahead
  // (more of them than the walk's next directories were known) never keep
  // the near ones waiting; `far` holds at most far_budget.
  std::set<position> ahead;
  std::set<position> far;
  // Directories whose waiting subdirectories were given up to keep the
  // number held open within bounds: when the walk comes to one, it lends
  // the read-ahead its own handle, and the subtree is read ahead again.
  std::set<position> lost;
  std::atomic<size_t> lost_count{0};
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
  ra->far.erase(ra->far.begin(), ra->far.upper_bound(ra->walk));
  // What the walk has gone past it will not lend again.
  for (auto it = ra->lost.begin(); it != ra->lost.end() && *it < ra->walk;)
    it = leads_to(*it, ra->walk) ? std::next(it) : ra->lost.erase(it);
  ra->lost_count.store(ra->lost.size());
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
  if (!it->second.parent && it->second.opened) ra->source->close(it->second.opened);
  return ra->waiting.erase(it);
}

// The directory to list next, or the end: what the walk has passed is
// dropped; what lies after it waits while the read-ahead is far enough
// ahead. The directory the walk is in, or one above it, is still listed,
// for the subdirectories the walk has yet to reach.
// How many directories listed far ahead may be kept apart: what every
// worker may have begun, twice over, before nearer ones were known.
size_t far_budget(readahead_plan* ra) { return ra->limits.dirs_ahead + 2 * ra->workers; }

// Whether the farthest directory ahead may give its place to one at `at`.
bool can_move_far(readahead_plan* ra, const position& at) {
  return !ra->ahead.empty() && at < *ra->ahead.rbegin() && ra->far.size() < far_budget(ra);
}

std::map<position, ra_task>::iterator next_task(readahead_plan* ra) {
  auto it = ra->waiting.begin();
  while (it != ra->waiting.end() && it->first < ra->walk) {
    if (leads_to(it->first, ra->walk)) return it;
    it = drop(ra, it);
  }
  if (it == ra->waiting.end()) return it;
  // Far enough ahead, unless this one is nearer than the farthest listed.
  if (!leads_to(it->first, ra->walk) && ra->ahead.size() >= ra->limits.dirs_ahead && !can_move_far(ra, it->first))
    return ra->waiting.end();
  return it;
}

// Counts, up to limit, the directories workers could take now: what waking
// that many costs is work done, not a wait for the lock.
size_t work_available(readahead_plan* ra, size_t limit) {
  size_t n = 0, room = ra->ahead.size() < ra->limits.dirs_ahead ? ra->limits.dirs_ahead - ra->ahead.size() : 0;
  size_t moves = ra->far.size() < far_budget(ra) ? far_budget(ra) - ra->far.size() : 0;
  auto far = ra->ahead.rbegin();
  for (auto it = ra->waiting.begin(); it != ra->waiting.end() && n < limit; ++it) {
    if (it->first < ra->walk && !leads_to(it->first, ra->walk)) continue;  // passed: dropped when met
    if (leads_to(it->first, ra->walk)) {
      ++n;
    } else if (room > 0) {
      --room, ++n;
    } else if (moves > 0 && far != ra->ahead.rend() && it->first < *far) {
      ++far, ++n, --moves;
    } else {
      break;  // the rest lie further still
    }
  }
  return n;
}

// Over the budget of open directories, the ones whose subdirectories come
// last in the walk's order give theirs up first: the walk needs them last.
void keep_held_bound(readahead_plan* ra) {
  while (ra->held - ra->closing > ra->limits.held_dirs && !ra->waiting.empty()) {
    const position& last_at = std::prev(ra->waiting.end())->first;
    ra_node* last = std::prev(ra->waiting.end())->second.parent;
    if (!last) return;
    // Counted as gone now: an open under way below it closes it after.
    last->given_up = 1;
    ++ra->closing;
    // The walk lends its own handle when it comes there.
    ra->lost.insert(position(last_at.begin(), last_at.end() - 1));
    ra->lost_count.store(ra->lost.size());
    for (auto it = ra->waiting.begin(); it != ra->waiting.end();)
      it = it->second.parent == last ? drop(ra, it) : std::next(it);
  }
}

// Wakes up to n sleeping workers. Waking costs the waker a system call,
// so it is done only where there is work for them.
void wake_some(readahead_plan* ra, size_t n) {
  n = std::min(n, ra->sleeping);
  if (n) n = work_available(ra, n);
  if (n >= ra->sleeping) {
    if (n) ra->wake.notify_all();
    return;
  }
  while (n--) ra->wake.notify_one();
}

// What the files just read tell of the disk: found in the cache again and
// again, the read-ahead goes quiet; one that was not wakes it all again.
void work(readahead_plan* ra);

// The workers beyond the first, started once the disk needs them: on a
// warm disk one worker tells so without the cost of the others. Called with
// the lock held.
void start_the_rest(readahead_plan* ra, std::unique_lock<std::mutex>& guard) {
  if (ra->all_started || ra->stopping) return;
  ra->all_started = true;
  // Started without the lock, which the others need at once; a stop waits
  // until they are in the list it joins.
  ++ra->spawning;
  guard.unlock();
  std::vector<std::thread> more;
  for (size_t i = 1; i < ra->workers; ++i) {
    try {
      more.emplace_back(work, ra);
    } catch (const std::system_error&) {
      break;  // fewer workers: the system has no room for more threads
    }
  }
  guard.lock();
  for (std::thread& t : more) ra->threads.push_back(std::move(t));
  --ra->spawning;
  ra->figures.started = ra->threads.size();
  if (ra->stopping) ra->idle.notify_all();
}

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
  // Every entry, for the walk, while the directory is small enough.
  std::vector<std::pair<std::string, int>> all;
  bool keep = true;
  bool stopped = false;
};

int collect(void* ctx, const char* name, int kind) {
  listed* l = static_cast<listed*>(ctx);
  if (kind == kind_dir && l->dirs.size() < l->ra->limits.waiting_max) l->dirs.push_back(name);
  else if (kind == kind_file && l->files.size() < l->ra->limits.files_per_dir && is_candidate(name, l->ra->all_files))
    l->files.push_back(name);
  if (l->keep) {
    if (l->all.size() < l->ra->limits.kept_per_dir) l->all.emplace_back(name, kind);
    else l->keep = false, l->all.clear();
  }
  if (l->ra->stopping) l->stopped = true;
  return l->stopped ? 1 : 0;
}

// Keeps a worker's listing for the walk, when the walk has yet to come
// there and there is room.
void keep_listing(readahead_plan* ra, const position& at, listed& l, const os_ra_stamp& stamp) {
  if (!l.keep || l.stopped || stamp.c == 0) return;
  std::lock_guard<std::mutex> guard(ra->kept_lock);
  if (ra->kept_entries + l.all.size() > ra->limits.kept_entries) return;
  ra->kept_entries += l.all.size();
  ++ra->kept_total;
  kept_listing& k = ra->kept[at];
  k.stamp = stamp;
  k.entries.swap(l.all);
  ra->kept_count.store(ra->kept.size());
}

void work(readahead_plan* ra) {
  ra->source->worker_begins();
  int64_t blocks = -1;  // this thread's count of blocks read, as last asked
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
      if (ra->ahead.size() >= ra->limits.dirs_ahead) {
        auto last = std::prev(ra->ahead.end());
        ra->far.insert(*last);
        ra->ahead.erase(last);
      }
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

    // What this directory cost the disk: the blocks this thread read, from
    // before its open to after its files were warmed. Between two
    // directories a worker reads nothing, so the count after one is the
    // count before the next.
    int64_t before = blocks >= 0 ? blocks : ra->source->blocks_read(task.parent ? task.parent->dir : task.opened);
    void* dir = task.parent ? ra->source->open_below(task.parent->dir, task.name.c_str()) : task.opened;
    listed l;
    l.ra = ra;
    size_t warmed = 0, hits = 0;
    bool missed = false, told = false;
    if (dir) {
      if (ra->source->list(dir, collect, &l) != 0) l.keep = false;
      // The walk's own directory, or one above it, it has listed already.
      if (!walk_there && !walk_reached(ra, at, &seen)) keep_listing(ra, at, l, ra->source->stamp_of(dir));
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
      // Where the system counts what a thread reads, the directory as a
      // whole tells: its listing and its files all came from the cache, or
      // something had to be read. A tree with few programs shows a warm
      // disk this way too.
      int64_t after = before >= 0 ? ra->source->blocks_read(dir) : -1;
      blocks = after;
      if (after >= 0) {
        missed = after != before;
        hits = missed ? 0 : dir_hit_weight + warmed;
      }
      told = after >= 0 || hits > 0 || missed;
    }

    // The subdirectories' entries are made before the lock is taken again.
    std::map<position, ra_task> subs;
    ra_node* n = dir && !l.dirs.empty() ? new ra_node{dir, l.dirs.size()} : nullptr;
    for (size_t i = 0; n && i < l.dirs.size(); ++i) {
      position sub = at;
      sub.push_back(static_cast<uint32_t>(i));
      subs.emplace_hint(subs.end(), std::move(sub), ra_task{n, std::move(l.dirs[i]), nullptr});
    }

    guard.lock();
    --ra->busy;
    release(ra, task.parent);
    if (probe) ra->probing = false;
    note_cache(ra, hits, missed);
    // A miss, or a directory that told nothing of the cache, needs them all.
    if (missed || (dir && !told)) start_the_rest(ra, guard);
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
  ra->workers = static_cast<size_t>(workers);
  ra->waiting.emplace(position(), ra_task{nullptr, std::string(), root});
  std::lock_guard<std::mutex> guard(ra->lock);
  try {
    ra->threads.emplace_back(work, ra);
  } catch (const std::system_error&) {
    ra->all_started = true;  // none at all: the plan only waits to be stopped
  }
  ra->figures.started = ra->threads.size();
  if (workers == 1) ra->all_started = true;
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
  bool was_holding = ra->holding;
  ra->holding = false;
  // A probe is one worker's: waking them all would cost the walk more
  // than reading ahead saves on a warm disk. Otherwise as many are woken
  // as have a directory to take: the rest would only queue for the lock
  // the walk holds now.
  take_mail(ra);
  size_t n = passed_half || was_holding ? std::max<size_t>(1, work_available(ra, ra->sleeping)) : 1;
  if (n >= ra->sleeping) ra->wake.notify_all();
  else
    while (n--) ra->wake.notify_one();
}

int readahead_wants(readahead_plan* ra, const uint32_t* at, size_t depth) {
  if (!ra || ra->lost_count.load(std::memory_order_relaxed) == 0) return 0;
  std::lock_guard<std::mutex> guard(ra->lock);
  position p(at, at + depth);
  // The directory itself lost its subdirectories, or its parent did (then
  // each of the parent's subdirectories the walk enters is lent in turn).
  bool own = ra->lost.erase(p) > 0;
  bool parents = depth > 0 && ra->lost.count(position(at, at + depth - 1)) > 0;
  if (!own && !parents) return 0;
  // Unless the plan knows it still, or what lies below it.
  auto it = ra->waiting.lower_bound(p);
  if (it != ra->waiting.end() && leads_to(p, it->first)) return 0;
  return 1;
}

void readahead_lend(readahead_plan* ra, const uint32_t* at, size_t depth, void* dir) {
  if (!ra) return;
  std::lock_guard<std::mutex> guard(ra->lock);
  ra->lost_count.store(ra->lost.size());
  position p(at, at + depth);
  if (ra->stopping || ra->waiting.count(p)) {
    ra->source->close(dir);
    return;
  }
  ra->waiting.emplace(std::move(p), ra_task{nullptr, std::string(), dir});
  if (ra->sleeping) ra->wake.notify_one();
}

int readahead_take_listing(readahead_plan* ra, const uint32_t* at, size_t depth, void* here, readahead_same_fn same,
                           void (*fn)(void* ctx, const char* name, int kind), void* ctx) {
  if (!ra || ra->kept_count.load(std::memory_order_relaxed) == 0) return 0;
  position p(at, at + depth);
  kept_listing got;
  bool found = false;
  {
    std::lock_guard<std::mutex> guard(ra->kept_lock);
    // What the walk has passed it will not take.
    for (auto it = ra->kept.begin(); it != ra->kept.end() && it->first < p;) {
      if (leads_to(it->first, p)) {
        ++it;
        continue;
      }
      ra->kept_entries -= it->second.entries.size();
      it = ra->kept.erase(it);
    }
    auto it = ra->kept.find(p);
    if (it != ra->kept.end()) {
      got = std::move(it->second);
      ra->kept_entries -= got.entries.size();
      ra->kept.erase(it);
      found = true;
    }
    ra->kept_count.store(ra->kept.size());
  }
  if (!found || !same(got.stamp, here)) return 0;
  for (const auto& e : got.entries) fn(ctx, e.first.c_str(), e.second);
  ra->kept_taken.fetch_add(1, std::memory_order_relaxed);
  return 1;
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
    std::unique_lock<std::mutex> guard(ra->lock);
    ra->stopping = true;
    ra->wake.notify_all();
    ra->idle.wait(guard, [ra] { return ra->spawning == 0; });
  }
  // No worker starts another once stopping is set: the list stays as it is.
  for (std::thread& t : ra->threads) t.join();
  // The workers are gone: what they kept open is closed here.
  for (auto it = ra->waiting.begin(); it != ra->waiting.end();) it = drop(ra, it);
  delete ra;
}

readahead_figures readahead_figures_of(readahead_plan* ra) {
  if (!ra) return readahead_figures();
  std::lock_guard<std::mutex> guard(ra->lock);
  readahead_figures f = ra->figures;
  f.busy = ra->busy;
  std::lock_guard<std::mutex> kept(ra->kept_lock);
  f.listings_kept = ra->kept_total;
  f.listings_taken = ra->kept_taken.load();
  return f;
}

namespace {

// The disk as the platform's worker calls reach it.
struct system_source : readahead_source {
  void* open_below(void* dir, const char* name) override {
    return os_ra_dir_below(static_cast<os_ra_dir*>(dir), name);
  }
  int list(void* dir, int (*fn)(void*, const char*, int), void* ctx) override {
    return os_ra_dir_list(static_cast<os_ra_dir*>(dir), fn, ctx);
  }
  os_ra_stamp stamp_of(void* dir) override { return os_ra_stamp_of(static_cast<os_ra_dir*>(dir)); }
  int warm(void* dir, const char* name) override {
    return os_ra_warm_file(static_cast<os_ra_dir*>(dir), name, identify_head_bytes);
  }
  int64_t blocks_read(void* dir) override { return os_ra_blocks_read(static_cast<os_ra_dir*>(dir)); }
  void close(void* dir) override { os_ra_dir_close(static_cast<os_ra_dir*>(dir)); }
  void worker_begins() override { os_ra_worker_begins(); }
};

system_source the_system;
readahead_plan* walk_ra = nullptr;

// Where the system counts what the walk's thread reads, the read-ahead
// waits until the walk has had to read from the disk: on a warm disk no
// worker is ever started, and the walk runs as the one thread it is.
struct waiting_walk {
  os_dir* root = nullptr;  // the search path, held open by the walk
  int64_t blocks = -1;     // the walk's count of blocks read at its start
  unsigned entered = 0;
};
waiting_walk pending;

void start_plan(os_dir* root) {
  os_ra_dir* r = os_ra_dir_of(root);
  if (!r) return;
  walk_ra = readahead_start(&the_system, r, readahead_workers, run_options.all_files, readahead_limits());
}

}  // namespace

void walk_readahead_start(os_dir* root, int at_once) {
  // The workers end before the program's exit clean-up runs.
  the_run.stop_before_exit = walk_readahead_stop;
  if (walk_ra || pending.root || readahead_workers <= 0) return;
  int64_t blocks = !at_once && os_ra_counts_reads(root) ? os_ra_thread_blocks() : -1;
  if (blocks < 0) {
    start_plan(root);
    return;
  }
  pending = waiting_walk();
  pending.root = root;
  pending.blocks = blocks;
}

void walk_readahead_at(const uint32_t* at, size_t depth, os_dir* here) {
  // Asked at every directory at first, then at every eighth: a cold disk
  // shows at once, and a warm one costs the walk next to nothing.
  if (pending.root && (pending.entered++ < 64 || (pending.entered & 7) == 0) &&
      os_ra_thread_blocks() != pending.blocks) {
    os_dir* root = pending.root;
    pending = waiting_walk();
    start_plan(root);
  }
  readahead_walk_at(walk_ra, at, depth);
  // A subtree the read-ahead had to give up is taken up again from here.
  if (here && readahead_wants(walk_ra, at, depth)) {
    os_ra_dir* r = os_ra_dir_of(here);
    if (r) readahead_lend(walk_ra, at, depth, r);
  }
}

namespace {

int same_as_walks(const os_ra_stamp& stamp, void* here) { return os_ra_stamp_matches(stamp, static_cast<os_dir*>(here)); }

}  // namespace

int walk_readahead_listing(const uint32_t* at, size_t depth, os_dir* here,
                           void (*fn)(void* ctx, const char* name, int kind), void* ctx) {
  return readahead_take_listing(walk_ra, at, depth, here, same_as_walks, fn, ctx);
}

void walk_readahead_hold() { readahead_hold(walk_ra); }

readahead_figures walk_readahead_figures() { return readahead_figures_of(walk_ra); }

void walk_readahead_stop() {
  pending = waiting_walk();
  readahead_plan* ra = walk_ra;
  walk_ra = nullptr;
  readahead_stop(ra);
}
