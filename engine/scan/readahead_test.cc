// The read-ahead's plan over a made-up tree: the walk's order, the bounds
// on directories ahead and directories held, the hold before deleting, the
// stop, and the setting.
#include "engine/scan/readahead.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "engine/scan/scan_test_fixture.h"

namespace scan_test {
namespace {

typedef std::vector<uint32_t> position;

// A tree that exists only here: every directory has `fanout` subdirectories
// down to `depth` levels (0: without end), and `programs` .exe files beside
// as many .dat files. A directory handle is its position. Every call is
// recorded; `delay` makes each one take that long, as on a slow disk.
struct made_up_tree : readahead_source {
  size_t fanout = 3;
  size_t depth = 0;
  size_t programs = 2;
  std::chrono::microseconds delay{0};

  std::mutex lock;
  std::vector<position> listed;          // in the order listed
  std::map<position, size_t> warmed;     // per directory
  std::set<std::string> warmed_names;
  size_t open = 0, most_open = 0;
  std::atomic<int> in_call{0};
  std::atomic<long> calls{0};
  std::atomic<bool> stopped{false};
  std::atomic<long> calls_after_stop{0};
  // What warm answers: -1 the cache cannot be asked, 1 in it, 0 not.
  std::atomic<int> in_cache{-1};
  // What the thread's count of blocks read tells: -1 nothing (no count),
  // 0 every listing came from the cache, 1 every listing read the disk.
  std::atomic<int> listings_read{-1};
  // While set, listing the search path waits until it is cleared.
  bool hold_root = false;
  std::condition_variable root_free;

  struct call_guard {
    made_up_tree* t;
    explicit call_guard(made_up_tree* tree) : t(tree) {
      ++t->in_call;
      ++t->calls;
      if (t->stopped) ++t->calls_after_stop;
      if (t->delay.count()) std::this_thread::sleep_for(t->delay);
    }
    ~call_guard() { --t->in_call; }
  };

  void* make(const position& p) {
    std::lock_guard<std::mutex> g(lock);
    most_open = std::max(most_open, ++open);
    return new position(p);
  }
  void* root() { return make(position()); }

  void* open_below(void* dir, const char* name) override {
    call_guard c(this);
    position p = *static_cast<position*>(dir);
    p.push_back(static_cast<uint32_t>(std::atoi(name + 1)));
    return make(p);
  }
  int list(void* dir, int (*fn)(void*, const char*, int), void* ctx) override {
    call_guard c(this);
    const position& p = *static_cast<position*>(dir);
    {
      std::unique_lock<std::mutex> g(lock);
      if (p.empty()) root_free.wait(g, [this] { return !hold_root; });
      listed.push_back(p);
    }
    if (listings_read == 1) ++blocks();
    for (size_t i = 0; i < programs; ++i) {
      if (fn(ctx, ("g" + std::to_string(i) + ".EXE").c_str(), kind_file)) return 0;
      if (fn(ctx, ("g" + std::to_string(i) + ".dat").c_str(), kind_file)) return 0;
    }
    if (depth && p.size() >= depth) return 0;
    for (size_t i = 0; i < fanout; ++i)
      if (fn(ctx, ("s" + std::to_string(i)).c_str(), kind_dir)) return 0;
    return 0;
  }
  static int64_t& blocks() {
    thread_local int64_t n = 0;
    return n;
  }
  int64_t blocks_read(void*) override { return listings_read < 0 ? -1 : blocks(); }
  int warm(void* dir, const char* name) override {
    call_guard c(this);
    std::lock_guard<std::mutex> g(lock);
    ++warmed[*static_cast<position*>(dir)];
    warmed_names.insert(name);
    return in_cache;
  }
  void close(void* dir) override {
    std::lock_guard<std::mutex> g(lock);
    --open;
    delete static_cast<position*>(dir);
  }

  size_t listed_count() {
    std::lock_guard<std::mutex> g(lock);
    return listed.size();
  }
  size_t open_count() {
    std::lock_guard<std::mutex> g(lock);
    return open;
  }
  void free_root() {
    std::lock_guard<std::mutex> g(lock);
    hold_root = false;
    root_free.notify_all();
  }
};

// Waits until the workers have stopped listing: the count stays the same
// for a while (they are bound), or reaches `until`.
size_t settle(made_up_tree& t, size_t until = SIZE_MAX) {
  size_t last = t.listed_count();
  for (int quiet = 0, rounds = 0; quiet < 10 && rounds < 2000; ++rounds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    size_t now = t.listed_count();
    if (now >= until) return now;
    quiet = now == last ? quiet + 1 : 0;
    last = now;
  }
  return last;
}

// The directories of a finite tree in the walk's order.
void walk_order(const made_up_tree& t, const position& at, std::vector<position>* out) {
  out->push_back(at);
  if (t.depth && at.size() >= t.depth) return;
  for (uint32_t i = 0; i < t.fanout; ++i) {
    position sub = at;
    sub.push_back(i);
    walk_order(t, sub, out);
  }
}

TEST(readahead, one_worker_lists_the_next_directories_in_the_walks_order) {
  made_up_tree t;
  t.depth = 3;
  readahead_limits limits;
  limits.dirs_ahead = 7;
  readahead_plan* ra = readahead_start(&t, t.root(), 1, 0, limits);
  position root;
  readahead_walk_at(ra, root.data(), 0);
  settle(t);
  std::vector<position> order;
  walk_order(t, root, &order);
  // The search path, which the walk is in, and the seven directories after it.
  std::vector<position> expect(order.begin(), order.begin() + 8);
  {
    std::lock_guard<std::mutex> g(t.lock);
    EXPECT_EQ(t.listed, expect);
  }
  // Walking on, the read-ahead follows: never a directory out of order, and
  // never more than seven ahead of the walk.
  for (size_t i = 1; i < order.size(); ++i) {
    readahead_walk_at(ra, order[i].data(), order[i].size());
    settle(t, std::min(order.size(), i + 8));
    std::lock_guard<std::mutex> g(t.lock);
    ASSERT_LE(t.listed.size(), i + 8);
    for (size_t k = 1; k < t.listed.size(); ++k) ASSERT_LT(t.listed[k - 1], t.listed[k]);
  }
  EXPECT_LE(readahead_figures_of(ra).most_ahead, 7u);
  readahead_stop(ra);
  EXPECT_EQ(t.listed_count(), order.size());
  EXPECT_EQ(t.open_count(), 0u);
}

TEST(readahead, bounds_hold_on_an_endless_tree_and_stop_closes_everything) {
  made_up_tree t;
  t.fanout = 4;
  t.programs = 10;
  readahead_limits limits;
  limits.dirs_ahead = 16;
  limits.held_dirs = 5;
  limits.files_per_dir = 3;
  const int workers = 8;
  readahead_plan* ra = readahead_start(&t, t.root(), workers, 0, limits);
  position root;
  readahead_walk_at(ra, root.data(), 0);
  size_t listed = settle(t);
  // The search path, sixteen ahead of the walk, and what workers began
  // before nearer ones were known: at most sixteen more.
  EXPECT_GE(listed, 17u);
  EXPECT_LE(listed, 17u + 16u + 2 * workers);
  readahead_figures f = readahead_figures_of(ra);
  EXPECT_LE(f.most_ahead, 16u);
  EXPECT_LE(f.most_held, limits.held_dirs + 1);
  {
    std::lock_guard<std::mutex> g(t.lock);
    EXPECT_LE(t.most_open, limits.held_dirs + 1 + 2 * workers);
    for (const auto& w : t.warmed) EXPECT_LE(w.second, 3u);
    // Only the programs are candidates, whatever the case of their extension.
    for (const std::string& n : t.warmed_names) EXPECT_NE(n.find(".EXE"), std::string::npos) << n;
  }
  // The walk goes down into the tree: the read-ahead may follow it (that it
  // does is shown with one worker above), but never further than the bound.
  position deep;
  for (int i = 0; i < 40; ++i) {
    deep.push_back(0);
    readahead_walk_at(ra, deep.data(), deep.size());
  }
  listed = settle(t);
  EXPECT_LE(listed, 17u + 2 * (16u + 2 * workers) + 40u);
  EXPECT_LE(readahead_figures_of(ra).most_ahead, 16u);
  readahead_stop(ra);
  EXPECT_EQ(t.open_count(), 0u);
  EXPECT_EQ(t.in_call, 0);
}

// The walk's next directories are listed whatever the number of workers:
// those that began on the search path's far subdirectories, with nothing
// nearer known yet, give their places to the nearer ones found after.
TEST(readahead, more_workers_still_list_the_walks_next_directories_first) {
  for (int workers : {1, 8, 24}) {
    SCOPED_TRACE(workers);
    made_up_tree t;
    t.fanout = 20;
    t.depth = 2;
    t.programs = 0;
    t.delay = std::chrono::microseconds(200);
    readahead_limits limits;
    limits.dirs_ahead = 12;
    limits.held_dirs = 64;
    readahead_plan* ra = readahead_start(&t, t.root(), workers, 0, limits);
    position at = {0};
    readahead_walk_at(ra, at.data(), at.size());
    settle(t);
    std::vector<position> order;
    walk_order(t, position(), &order);
    {
      std::lock_guard<std::mutex> g(t.lock);
      // The walk is in [0]: the twelve after it are [0, 0] to [0, 11].
      for (size_t i = 2; i < 2 + 12; ++i)
        EXPECT_NE(std::find(t.listed.begin(), t.listed.end(), order[i]), t.listed.end()) << i;
    }
    EXPECT_LE(readahead_figures_of(ra).most_ahead, 12u);
    readahead_stop(ra);
    EXPECT_EQ(t.open_count(), 0u);
  }
}

// A subtree whose waiting directories were given up to keep few open is
// read ahead again from the walk's own handle once the walk comes there.
TEST(readahead, a_subtree_given_up_is_taken_up_from_the_walk) {
  made_up_tree t;
  t.fanout = 6;
  t.depth = 2;
  t.programs = 0;
  readahead_limits limits;
  limits.dirs_ahead = 100;
  limits.held_dirs = 1;  // the search path and one more
  readahead_plan* ra = readahead_start(&t, t.root(), 4, 0, limits);
  position root;
  readahead_walk_at(ra, root.data(), 0);
  settle(t);
  // Some directories lost what they knew of their subdirectories.
  std::vector<position> wanted;
  for (uint32_t i = 0; i < 6; ++i) {
    position p = {i};
    readahead_walk_at(ra, p.data(), p.size());
    if (readahead_wants(ra, p.data(), p.size())) {
      wanted.push_back(p);
      readahead_lend(ra, p.data(), p.size(), t.make(p));
      settle(t);
      std::lock_guard<std::mutex> g(t.lock);
      for (uint32_t k = 0; k < 6; ++k) {
        position sub = {i, k};
        EXPECT_NE(std::find(t.listed.begin(), t.listed.end(), sub), t.listed.end()) << i << "/" << k;
      }
    }
  }
  EXPECT_FALSE(wanted.empty());
  readahead_stop(ra);
  EXPECT_EQ(t.open_count(), 0u);
}

TEST(readahead, every_file_is_warmed_with_all_files) {
  made_up_tree t;
  t.depth = 1;
  readahead_plan* ra = readahead_start(&t, t.root(), 2, 1, readahead_limits());
  settle(t, 1 + t.fanout);
  readahead_stop(ra);
  std::lock_guard<std::mutex> g(t.lock);
  EXPECT_EQ(t.warmed_names, (std::set<std::string>{"g0.EXE", "g0.dat", "g1.EXE", "g1.dat"}));
}

TEST(readahead, stop_does_not_wait_for_the_plan) {
  // Bounds far beyond what the test could list: only a stop ends the work.
  made_up_tree t;
  t.fanout = 6;
  t.delay = std::chrono::microseconds(500);
  readahead_limits limits;
  limits.dirs_ahead = 1u << 30;
  limits.held_dirs = 1u << 30;
  readahead_plan* ra = readahead_start(&t, t.root(), 4, 0, limits);
  settle(t, 20);
  readahead_stop(ra);
  t.stopped = true;
  long calls = t.calls;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(t.calls, calls);
  EXPECT_EQ(t.calls_after_stop, 0);
  EXPECT_EQ(t.open_count(), 0u);
}

TEST(readahead, a_hold_waits_for_the_busy_workers_and_lasts_until_the_walk_moves) {
  made_up_tree t;
  t.fanout = 5;
  t.delay = std::chrono::microseconds(2000);
  readahead_limits limits;
  limits.dirs_ahead = 1u << 30;
  readahead_plan* ra = readahead_start(&t, t.root(), 4, 0, limits);
  settle(t, 5);
  readahead_hold(ra);
  EXPECT_EQ(t.in_call, 0);
  long calls = t.calls;
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(t.calls, calls);
  EXPECT_EQ(readahead_figures_of(ra).busy, 0u);
  position next = {0};
  readahead_walk_at(ra, next.data(), next.size());
  for (int i = 0; i < 2000 && t.calls == calls; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GT(t.calls, calls);
  readahead_stop(ra);
  EXPECT_EQ(t.open_count(), 0u);
}

TEST(readahead, what_the_walk_has_passed_is_not_listed) {
  made_up_tree t;
  t.depth = 3;
  t.hold_root = true;
  readahead_plan* ra = readahead_start(&t, t.root(), 1, 0, readahead_limits());
  position at = {2, 1};
  readahead_walk_at(ra, at.data(), at.size());
  t.free_root();
  settle(t);
  readahead_stop(ra);
  std::lock_guard<std::mutex> g(t.lock);
  ASSERT_FALSE(t.listed.empty());
  for (const position& p : t.listed) {
    bool above = p.size() <= at.size() && std::equal(p.begin(), p.end(), at.begin());
    // Only the walk's own directories above it, and what comes after it.
    EXPECT_TRUE(above || p >= at) << p.size();
  }
  // [2] still has its subdirectory [2, 2] ahead of the walk: listed.
  EXPECT_NE(std::find(t.listed.begin(), t.listed.end(), position({2, 2})), t.listed.end());
}

TEST(readahead, files_where_the_walk_is_are_left_to_the_walk) {
  made_up_tree t;
  t.depth = 1;
  t.hold_root = true;
  readahead_plan* ra = readahead_start(&t, t.root(), 2, 0, readahead_limits());
  position at = {1};
  readahead_walk_at(ra, at.data(), at.size());
  t.free_root();
  settle(t);
  readahead_stop(ra);
  std::lock_guard<std::mutex> g(t.lock);
  // Listed, for what lies below it, but its files not read: the search
  // path above the walk and the walk's own directory.
  EXPECT_EQ(std::set<position>(t.listed.begin(), t.listed.end()), (std::set<position>{{}, {1}, {2}}));
  EXPECT_EQ(t.warmed, (std::map<position, size_t>{{{2}, 2}}));
}

TEST(readahead, held_directories_stay_within_their_budget_on_a_deep_wide_tree) {
  made_up_tree t;
  t.fanout = 3;
  readahead_limits limits;
  limits.dirs_ahead = 200;
  limits.held_dirs = 4;
  readahead_plan* ra = readahead_start(&t, t.root(), 3, 0, limits);
  settle(t);
  readahead_figures f = readahead_figures_of(ra);
  readahead_stop(ra);
  EXPECT_GE(f.dirs_listed, 201u);
  EXPECT_LE(f.dirs_listed, 201u + 200u + 2 * 3u);
  EXPECT_LE(f.most_held, limits.held_dirs + 1);
  EXPECT_LE(t.most_open, limits.held_dirs + 1 + 2 * 3u);
  EXPECT_EQ(t.open_count(), 0u);
}

TEST(readahead, the_plan_of_a_wide_tree_stays_within_its_budget) {
  made_up_tree t;
  t.fanout = 300;
  t.depth = 2;
  readahead_limits limits;
  limits.dirs_ahead = 1u << 30;
  limits.waiting_max = 100;
  readahead_plan* ra = readahead_start(&t, t.root(), 4, 0, limits);
  settle(t);
  readahead_figures f = readahead_figures_of(ra);
  readahead_stop(ra);
  EXPECT_LE(f.most_waiting, 100u);
  EXPECT_GT(f.dirs_listed, 100u);  // what the budget held was listed, and what followed it
  EXPECT_EQ(t.open_count(), 0u);
}

TEST(readahead, files_found_in_the_cache_make_it_quiet_and_a_miss_wakes_it) {
  made_up_tree t;
  t.fanout = 2;
  t.in_cache = 1;
  readahead_limits limits;
  limits.dirs_ahead = 1000;
  limits.quiet_after = 6;  // three directories of two programs
  limits.probe_every = 4;
  readahead_plan* ra = readahead_start(&t, t.root(), 1, 0, limits);
  position at;
  readahead_walk_at(ra, at.data(), at.size());
  size_t quiet_listed = settle(t);
  readahead_figures f = readahead_figures_of(ra);
  EXPECT_EQ(f.quiet, 1);
  EXPECT_LE(quiet_listed, 1u + 3u + 1u);  // the search path, three directories, one under way
  // Quiet, a directory is listed every fourth one the walk enters.
  for (int i = 0; i < 8; ++i) {
    at.push_back(0);
    readahead_walk_at(ra, at.data(), at.size());
  }
  size_t probed = settle(t);
  EXPECT_GT(probed, quiet_listed);
  EXPECT_LE(probed, quiet_listed + 2u);
  // A file that was not in the cache: the read-ahead goes on as far as it may.
  t.in_cache = 0;
  for (int i = 0; i < 4; ++i) {
    at.push_back(0);
    readahead_walk_at(ra, at.data(), at.size());
  }
  size_t woken = settle(t);
  f = readahead_figures_of(ra);
  readahead_stop(ra);
  EXPECT_EQ(f.quiet, 0);
  EXPECT_GT(woken, probed + 100u);
}

// Where the system counts a thread's reads, directories that came from
// the cache make the read-ahead quiet though they hold no program at all,
// and one that had to be read wakes it. On the warm disk one worker alone
// finds that out; the others start with the first miss.
TEST(readahead, listings_from_the_cache_make_it_quiet_without_any_program) {
  made_up_tree t;
  t.fanout = 2;
  t.programs = 0;
  t.listings_read = 0;
  readahead_limits limits;
  limits.dirs_ahead = 1000;
  limits.quiet_after = 24;  // three directories
  limits.probe_every = 4;
  readahead_plan* ra = readahead_start(&t, t.root(), 4, 0, limits);
  position at;
  readahead_walk_at(ra, at.data(), at.size());
  size_t quiet_listed = settle(t);
  EXPECT_EQ(readahead_figures_of(ra).quiet, 1);
  EXPECT_EQ(readahead_figures_of(ra).started, 1u);
  EXPECT_LE(quiet_listed, 3u + 1u);
  t.listings_read = 1;
  for (int i = 0; i < 8; ++i) {
    at.push_back(0);
    readahead_walk_at(ra, at.data(), at.size());
  }
  size_t woken = settle(t);
  readahead_figures f = readahead_figures_of(ra);
  readahead_stop(ra);
  EXPECT_EQ(f.quiet, 0);
  EXPECT_EQ(f.started, 4u);
  EXPECT_GT(woken, quiet_listed + 100u);
}

}  // namespace
}  // namespace scan_test
