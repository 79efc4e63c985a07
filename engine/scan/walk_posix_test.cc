// The walk where POSIX file systems differ from DOS: links, FIFOs, trees
// deeper than any path buffer, names with line breaks and bytes that are not
// UTF-8. Skipped where the separator is the backslash.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "engine/scan/readahead.h"
#include "engine/scan/scan_test_fixture.h"
#include "engine/scan/walk.h"
#include "platform/os.h"

namespace scan_test {
namespace {

struct cwd_guard {
  fs::path old = fs::current_path();
  ~cwd_guard() { fs::current_path(old); }
};

// Open descriptors of this process, or -1 where that cannot be seen.
long open_descriptors() {
  std::error_code ec;
  long n = 0;
  for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++n;
  return ec || n == 0 ? -1 : n;
}

struct posix_walk_test : scan_fixture {
  db_game game = make_game(1, "Starfall Raiders", "game.exe", {"game.exe", "game.dat"});
  void SetUp() override {
    if (os_sep != '/') GTEST_SKIP() << "POSIX file systems only";
    scan_fixture::SetUp();
    games = {game};
    load_database();
  }
};

TEST_F(posix_walk_test, links_are_never_followed) {
  std::string real = place(game, "real");
  std::string outside = tmp.make_dir("outside");
  ASSERT_EQ(fake_game_dir(game, outside), "");
  fs::create_directory_symlink(fs::u8path(tree), fs::u8path(tree + "/loop"));           // a loop
  fs::create_directory_symlink(fs::u8path(outside), fs::u8path(tree + "/elsewhere"));   // a tree outside
  fs::create_symlink(fs::u8path(real + "/game.exe"), fs::u8path(tree + "/link.exe"));  // a game program
  fs::create_symlink(fs::u8path(real + "/game.dat"), fs::u8path(real + "/copy.dat"));
  run_options.all_files = 1;
  run(mode_clean, tree);
  EXPECT_EQ(scan_totals.games_found, 1);
  EXPECT_EQ(scan_totals.files_listed, 2);  // game.exe and game.dat of real/
  EXPECT_EQ(scan_totals.files_deleted, 2);
  EXPECT_FALSE(exists(real + "/game.exe"));
  // The links stay (now dangling), and what they point at outside is untouched.
  EXPECT_TRUE(exists(tree + "/link.exe"));
  EXPECT_TRUE(exists(real + "/copy.dat"));
  EXPECT_TRUE(exists(outside + "/game.exe"));
  EXPECT_TRUE(exists(outside + "/game.dat"));
  for (const std::string& line : fe().matching("add_line|")) {
    EXPECT_EQ(line.find("/loop/"), std::string::npos) << line;
    EXPECT_EQ(line.find("/elsewhere/"), std::string::npos) << line;
    EXPECT_EQ(line.find("link.exe"), std::string::npos) << line;
  }
}

TEST_F(posix_walk_test, fifos_are_neither_listed_nor_opened) {
  std::string fifo = tree + "/pipe.exe";
  std::string cmd = "mkfifo '" + fifo + "'";
  if (std::system(cmd.c_str()) != 0 || !exists(fifo)) GTEST_SKIP() << "no mkfifo";
  place(game, "g");
  run_options.all_files = 1;  // would be a candidate by any rule
  run(mode_log, tree);        // opening it would block for ever
  EXPECT_EQ(scan_totals.files_listed, 2);
  EXPECT_EQ(scan_totals.games_found, 1);
  EXPECT_TRUE(exists(fifo));
}

TEST_F(posix_walk_test, a_tree_3000_levels_deep_is_walked_logged_and_cleaned) {
  const int depth = 3000;
  // Made step by step relative to the current directory: the paths grow
  // far past PATH_MAX. Every level holds the next level "d" and a side
  // directory "s" with one file, so that each level is come back to.
  {
    cwd_guard cwd;
    fs::current_path(fs::u8path(tree));
    for (int i = 0; i < depth; ++i) {
      fs::create_directory("s");
      std::FILE* f = std::fopen("s/f.txt", "wb");
      ASSERT_NE(f, nullptr);
      std::fclose(f);
      fs::create_directory("d");
      fs::current_path("d");
    }
    ASSERT_EQ(fake_game_dir(game, "."), "");
  }
  std::string deep = prefix_of(tree);
  for (int i = 0; i < depth; ++i) deep += "d/";
  hooked_front_end hooked;
  program_settings.fe = &hooked;
  long fds_before = open_descriptors();
  long fds_at_bottom = -1;
  hooked.on_line = [&](const std::string& line) {
    if (line == deep + "game.exe" && fds_at_bottom < 0) fds_at_bottom = open_descriptors();
  };
  open_log();
  open_mif();
  run(mode_clean, tree);

  EXPECT_EQ(scan_totals.files_listed, depth + 2);  // every side directory was reached
  EXPECT_EQ(scan_totals.games_found, 1);
  EXPECT_EQ(scan_totals.files_deleted, 2);
  EXPECT_NE(log_text().find("Game found        : " + deep + "game.exe\n"), std::string::npos);
  std::string row = read_text(mif_path);
  EXPECT_EQ(row.compare(0, deep.size() + 10, "{\"" + deep + "game.exe"), 0);
  // The walk holds a bounded number of directories open, whatever the depth.
  if (fds_before > 0) {
    EXPECT_GT(fds_at_bottom, fds_before);
    EXPECT_LT(fds_at_bottom - fds_before, 100);
  }
  {
    cwd_guard cwd;
    fs::current_path(fs::u8path(tree));
    for (int i = 0; i < depth; ++i) fs::current_path("d");
    EXPECT_FALSE(fs::exists("game.exe"));
    EXPECT_FALSE(fs::exists("game.dat"));
    // Taken down from the bottom, so that no path is ever long.
    for (int i = 0; i < depth; ++i) {
      fs::current_path("..");
      fs::remove_all("d");
      fs::remove_all("s");
    }
  }
}

TEST_F(posix_walk_test, awkward_names_are_escaped_in_every_report_and_still_deleted) {
  const std::string names[] = {
      "evil\nGame found        : forged.exe",  // would forge a log line
      "latin1-\xe9t\xe9.exe",                 // not UTF-8
      "q\"uote\\n.exe",                        // would break the MIF row
  };
  const std::string shown[] = {
      "evil\\nGame found        : forged.exe",
      "latin1-\\xE9t\\xE9.exe",
      "q\"uote\\\\n.exe",
  };
  std::string dir = subdir("w");
  for (const std::string& n : names) ASSERT_EQ(fake_program(game, dir + "/" + n), "");
  open_log();
  open_mif();
  run(mode_clean, tree);
  EXPECT_EQ(scan_totals.games_found, 3);
  EXPECT_TRUE(listed_names(dir, false).empty());  // each deleted by its real name
  std::string log = log_text();
  std::string mif = read_text(mif_path);
  EXPECT_EQ(std::count(mif.begin(), mif.end(), '\n'), 3);
  for (const std::string& s : shown) {
    std::string path = prefix_of(dir) + s;
    EXPECT_NE(log.find("Game found        : " + path + "\n"), std::string::npos) << s;
    EXPECT_EQ(fe().matching("add_line|" + path).size(), 2u) << s;  // examined, then deleted
    std::string quoted = path;
    for (size_t at = quoted.find('"'); at != std::string::npos; at = quoted.find('"', at + 2)) quoted.insert(at, "\\");
    EXPECT_NE(mif.find("{\"" + quoted + "\", 3000, "), std::string::npos) << quoted << "\n" << mif;
  }
  // Not one line of the log starts with the forged text.
  EXPECT_EQ(log.find("\nGame found        : forged.exe"), std::string::npos);
}

TEST_F(posix_walk_test, a_bind_mount_of_the_same_file_system_is_not_entered) {
  if (std::system("test \"$(id -u)\" = 0") != 0) GTEST_SKIP() << "bind mounts need root";
  std::string elsewhere = tmp.make_dir("elsewhere");
  ASSERT_EQ(fake_game_dir(game, elsewhere), "");
  std::string bound = subdir("bound");
  std::string cmd = "mount --bind '" + elsewhere + "' '" + bound + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "mount --bind is not allowed here";
  struct unmount {
    std::string at;
    ~unmount() { std::system(("umount '" + at + "'").c_str()); }
  } unmount_at_end{bound};
  ASSERT_TRUE(exists(bound + "/game.exe"));
  // The same device on both sides: only the mount itself tells them apart.
  ASSERT_EQ(fs::status(bound).type(), fs::file_type::directory);
  os_dir* top = nullptr;
  os_dir* below = nullptr;
  ASSERT_EQ(os_dir_open(nullptr, tree.c_str(), &top), 0);
  EXPECT_EQ(os_dir_open(top, "bound", &below), 2);
  os_dir_close(below);
  os_dir_close(top);
  run(mode_clean, tree);
  EXPECT_EQ(scan_totals.games_found, 0);
  EXPECT_TRUE(exists(elsewhere + "/game.exe"));
  EXPECT_TRUE(exists(elsewhere + "/game.dat"));
}

TEST_F(posix_walk_test, a_directory_swapped_for_a_link_during_the_scan_is_not_entered) {
  std::string outside = tmp.make_dir("outside");
  ASSERT_EQ(fake_game_dir(game, outside), "");
  std::string sub = subdir("a/sub");
  tmp.write("tree/a/first.txt", "listed before sub is entered");
  hooked_front_end hooked;
  program_settings.fe = &hooked;
  hooked.on_line = [&](const std::string& line) {
    if (line != prefix_of(tree) + "a/first.txt") return;
    fs::remove_all(fs::u8path(sub));
    fs::create_directory_symlink(fs::u8path(outside), fs::u8path(sub));
  };
  run(mode_clean, tree);
  EXPECT_EQ(hooked.matching("add_line|" + prefix_of(tree) + "a/first.txt").size(), 1u);
  EXPECT_EQ(scan_totals.games_found, 0);
  EXPECT_TRUE(exists(outside + "/game.exe"));
  EXPECT_TRUE(exists(outside + "/game.dat"));
}

TEST_F(posix_walk_test, an_unreadable_directory_is_passed_over) {
  place(game, "b");
  std::string locked = subdir("a");
  tmp.write("tree/a/inside.exe", std::string(900, 'i'));
  fs::permissions(fs::u8path(locked), fs::perms::none);
  os_dir* probe = nullptr;
  if (os_dir_open(nullptr, locked.c_str(), &probe) == 0) {
    dir_listing l;
    size_t n = list_files(probe, &l);
    os_dir_close(probe);
    if (n > 0) {
      fs::permissions(fs::u8path(locked), fs::perms::owner_all);
      GTEST_SKIP() << "this user reads every directory";
    }
  }
  open_log();
  run(mode_log, tree);
  fs::permissions(fs::u8path(locked), fs::perms::owner_all);
  EXPECT_EQ(scan_totals.games_found, 1);
  EXPECT_EQ(scan_totals.files_listed, 2);
  EXPECT_TRUE(fe().messages().empty());
}

TEST_F(posix_walk_test, names_keep_their_letter_case) {
  std::string dir = subdir("Mixed");
  db_game g = game;
  g.exe_name = "Game.EXE";
  g.files = {"GAME.EXE", "Game.Dat"};
  ASSERT_EQ(fake_game_dir(g, dir), "");
  open_log();
  run(mode_clean, tree);
  EXPECT_EQ(scan_totals.files_deleted, 2);
  EXPECT_NE(log_text().find("Game found        : " + tree + "/Mixed/Game.EXE\n"), std::string::npos) << log_text();
  EXPECT_NE(log_text().find(" Game.Dat"), std::string::npos);
}

#ifndef _WIN32
// On a warm disk no read-ahead worker is started: the walk stays the one
// thread there is, for as long as it reads nothing from the disk.
TEST_F(posix_walk_test, a_warm_disk_starts_no_worker) {
  if (!fs::is_directory("/proc/self/task")) GTEST_SKIP() << "no /proc here to count the threads";
  {
    os_dir* d = nullptr;
    ASSERT_EQ(os_dir_open(nullptr, tree.c_str(), &d), 0);
    int counted = os_ra_counts_reads(d);
    os_dir_close(d);
    if (!counted) GTEST_SKIP() << "the system keeps no count of a thread's reads on this file system";
  }
  for (int i = 0; i < 20; ++i) place(game, "d" + std::to_string(i));
  run(mode_log, tree);  // everything read once: in the cache now
  size_t most = 0;
  hooked_front_end hooked;
  program_settings.fe = &hooked;
  hooked.on_line = [&](const std::string&) {
    size_t n = 0;
    for (const auto& t : fs::directory_iterator("/proc/self/task")) n += t.is_directory() ? 1 : 0;
    most = std::max(most, n);
  };
  run(mode_log, tree);
  program_settings.fe = &fe();
  EXPECT_EQ(scan_totals.games_found, 20);
  EXPECT_EQ(most, 1u);
}

// A worker's listing stands in for the walk's own only while the directory
// is unchanged: a game put into a directory after a worker listed it, before
// the walk comes there, is found. The workers start once the walk has had to
// read from the disk: a program of the first directory is put out of the
// cache for that.
TEST_F(posix_walk_test, a_directory_changed_after_a_worker_listed_it_is_listed_again) {
  for (const char* d : {"a", "b", "c", "d"}) {
    subdir(d);
    for (int i = 0; i < 3; ++i) tmp.write(std::string("tree/") + d + "/x" + std::to_string(i) + ".dat", "x");
  }
  // The walk enters them in the order they are listed.
  std::vector<std::string> order = listed_names(tree, true);
  ASSERT_EQ(order.size(), 4u);
  std::string cold = tmp.write("tree/" + order[0] + "/cold.exe", std::string(20000, 'c'));
  int fd = open(cold.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  fdatasync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
  place(game, order[3]);
  std::string later = tmp.make_dir("later");
  ASSERT_EQ(fake_game_dir(game, later), "");
  hooked_front_end hooked;
  program_settings.fe = &hooked;
  bool waited = false, kept = false;
  hooked.on_line = [&](const std::string& line) {
    if (waited || line.find("/" + order[1] + "/") == std::string::npos) return;
    waited = true;
    // Once the workers have kept listings ahead of the walk, the third
    // directory changes.
    for (int i = 0; i < 500 && walk_readahead_figures().listings_kept < 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    kept = walk_readahead_figures().listings_kept >= 2;
    for (const auto& e : fs::directory_iterator(later))
      fs::copy_file(e.path(), tree + "/" + order[2] + "/" + e.path().filename().string());
  };
  readahead_workers = 2;
  run(mode_log, tree);
  readahead_workers = default_readahead_workers;
  program_settings.fe = &fe();
  if (!kept) GTEST_SKIP() << "no worker kept a listing in time (the file system here may keep everything in memory)";
  EXPECT_EQ(scan_totals.games_found, 2) << "the game put in after the listing is found, and the other one";
  EXPECT_EQ(scan_totals.files_listed, 3 * 4 + 1 + 2 * 2);
}

// Ctrl-Break and the stop signals belong to the walk's thread: its key wait
// lets them in only inside its ppoll, and would sleep through one taken by
// a read-ahead worker. Every worker blocks them, as /proc tells (on this
// warm tree the first worker may stay the only one; the others are started
// by it, with its mask).
TEST_F(posix_walk_test, readahead_workers_never_take_a_signal) {
  if (!fs::is_directory("/proc/self/task")) GTEST_SKIP() << "no /proc here to read the threads' signal masks";
  for (int i = 0; i < 8; ++i) place(game, "d" + std::to_string(i));
  os_dir* root = nullptr;
  ASSERT_EQ(0, os_dir_open(nullptr, tree.c_str(), &root));
  std::string main_task = std::to_string(gettid());
  readahead_workers = 3;
  walk_readahead_start(root, 1);
  // The workers' masks, read until each has begun (or the time is up).
  std::vector<std::string> masks;
  for (int tries = 0; tries < 500; ++tries) {
    masks.clear();
    bool all_blocked = true;
    for (const auto& t : fs::directory_iterator("/proc/self/task")) {
      if (t.path().filename() == main_task) continue;
      std::ifstream status(t.path() / "status");
      std::string line, mask;
      while (std::getline(status, line))
        if (line.rfind("SigBlk:", 0) == 0) mask = line.substr(7);
      unsigned long long bits = std::strtoull(mask.c_str(), nullptr, 16);
      masks.push_back(mask);
      all_blocked = all_blocked && (bits & (1ull << (SIGINT - 1))) && (bits & (1ull << (SIGTERM - 1))) &&
                    (bits & (1ull << (SIGHUP - 1)));
    }
    if (!masks.empty() && all_blocked) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  walk_readahead_stop();
  os_dir_close(root);
  readahead_workers = default_readahead_workers;
  ASSERT_GE(masks.size(), 1u);
  ASSERT_LE(masks.size(), 3u);
  for (const std::string& m : masks) {
    unsigned long long bits = std::strtoull(m.c_str(), nullptr, 16);
    EXPECT_TRUE(bits & (1ull << (SIGINT - 1))) << m;
    EXPECT_TRUE(bits & (1ull << (SIGTERM - 1))) << m;
  }
}

#endif

}  // namespace
}  // namespace scan_test
