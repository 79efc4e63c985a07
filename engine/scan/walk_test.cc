// The walk: its order, the candidates, the stop question, prefixes and
// listings.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/scan/archive.h"
#include "engine/scan/readahead.h"
#include "engine/scan/report.h"
#include "engine/scan/scan_test_fixture.h"
#include "engine/scan/walk.h"
#include "platform/os.h"
#include "platform/test_faults.h"

namespace scan_test {
namespace {

// The files of a tree in the walk's order, worked out with the standard
// library's directory listing: a directory's files, then each subdirectory
// completely, in listing order.
void reference_walk(const std::string& dir, const std::string& shown_prefix, std::vector<std::string>* out) {
  for (const std::string& f : listed_names(dir, false)) out->push_back(shown_prefix + lower_if_folding(f));
  for (const std::string& d : listed_names(dir, true))
    reference_walk(dir + os_sep + d, shown_prefix + lower_if_folding(d) + os_sep, out);
}

std::vector<std::string> lines_shown(const recording_front_end& fe) {
  std::vector<std::string> out;
  for (const std::string& c : fe.matching("add_line|")) {
    std::string t = c.substr(9);
    if (t != "   Search Complete !") out.push_back(t);
  }
  return out;
}

struct walk_test : scan_fixture {};

TEST_F(walk_test, files_first_then_each_subdirectory_completely) {
  games = {make_game(1, "Maze", "maze.exe", {"maze.exe"})};
  load_database();
  const char* files[] = {"top1.txt", "top2.exe", "b/one.txt", "b/deep/two.txt", "b/deep/er/three.exe",
                         "a/four.com", "c/five.txt", "c/x/six.txt", "c/y/seven.txt"};
  for (const char* f : files) tmp.write(std::string("tree/") + f, f);
  subdir("only-dirs/inner");
  run(mode_log, tree);
  std::vector<std::string> expect;
  reference_walk(tree, prefix_of(tree), &expect);
  EXPECT_EQ(lines_shown(fe()), expect);
  EXPECT_EQ(scan_totals.files_listed, 9);
  EXPECT_EQ(scan_totals.files_checked, 3);
  // One stop poll per directory and one per file.
  EXPECT_EQ(fe().matching("poll_stop").size(), 9u + 10u);
}

TEST_F(walk_test, a_directory_with_only_subdirectories_is_not_checked_itself) {
  games = {make_game(1, "Maze", "maze.exe", {"maze.exe"})};
  load_database();
  subdir("x/y/z");
  subdir("w");
  tmp.write("tree/x/y/z/last.exe", std::string(900, 'l'));
  EXPECT_EQ(run_batch(mode_log, tree), 0);
  EXPECT_EQ(fe().matching("spin").size(), 1u);  // only z has files
  EXPECT_EQ(scan_totals.files_listed, 1);
  EXPECT_EQ(scan_totals.files_checked, 1);
}

TEST_F(walk_test, candidates_by_extension_and_with_all_files) {
  // Each file is the main program of its own game, whatever it is called.
  struct candidate {
    const char* name;
    bool without_all_files;
  } cases[] = {
      {"GAME.EXE", true},   {"other.Exe", true}, {"tool.com", true},  {"MY.GAME.EXE", true},
      {"noext", false},     {"prog.ex_", false}, {"data.exe.txt", false}, {".exe", true},
  };
  for (int all = 0; all <= 1; ++all) {
    SCOPED_TRACE(all);
    games.clear();
    unsigned n = 1;
    std::string sub = "set" + std::to_string(all);
    std::string dir = subdir(sub);
    for (const candidate& c : cases) {
      db_game g = make_game(n, "Game " + std::to_string(n), "g" + std::to_string(n) + ".exe", {}, 2000 + n);
      ++n;
      games.push_back(g);
      ASSERT_EQ(fake_program(g, dir + os_sep + c.name), "");
    }
    load_database();
    fe().calls.clear();
    open_log();
    run_options.all_files = static_cast<int16_t>(all);
    run(mode_log, dir);
    std::string log = log_text();
    size_t expected = 0;
    for (const candidate& c : cases) {
      bool found = all || c.without_all_files;
      expected += found;
      std::string line = "Game found        : " + prefix_of(dir) + lower_if_folding(c.name) + "\n";
      EXPECT_EQ(log.find(line) != std::string::npos, found) << c.name;
    }
    close_report_file(log_path.c_str(), &run_options.log_file);
    EXPECT_EQ(scan_totals.games_found, static_cast<int64_t>(expected));
    EXPECT_EQ(scan_totals.files_checked, static_cast<int64_t>(expected));
    EXPECT_EQ(scan_totals.files_listed, static_cast<int64_t>(sizeof cases / sizeof cases[0]));
  }
}

TEST_F(walk_test, hidden_files_and_directories_are_walked) {
  db_game g = make_game(1, "Maze", "maze.exe", {"maze.exe"});
  games = {g};
  load_database();
  // A leading dot hides a name on POSIX; on Windows it is an ordinary name.
  std::string dir = subdir(".hidden");
  ASSERT_EQ(fake_program(g, dir + os_sep + ".maze.exe"), "");
  run(mode_log, tree);
  EXPECT_EQ(scan_totals.games_found, 1);
}

TEST_F(walk_test, esc_answered_no_goes_on_and_yes_stops_at_once) {
  db_game g = make_game(1, "Maze", "maze.exe", {"maze.exe"});
  games = {g};
  load_database();
  place(g, "a");
  place(g, "b");
  struct stop_case {
    int answer;
    long long found;
  } cases[] = {{'n', 2}, {'y', 0}};
  for (const stop_case& c : cases) {
    SCOPED_TRACE(static_cast<char>(c.answer));
    fe().calls.clear();
    // The first poll is the search path's, the second the first subdirectory's.
    fe().stop_answers = {0, 27};
    fe().yes_no_answers = {c.answer};
    open_log();
    run(mode_log, tree);
    EXPECT_EQ(scan_totals.games_found, c.found);
    EXPECT_EQ(fe().matching("ask_yes_no|"), std::vector<std::string>{"ask_yes_no|Stop searching ? [y/n]"});
    // A stopped run still ends as a finished one, with the totals so far.
    EXPECT_EQ(fe().matching("add_line|   Search Complete !").size(), 1u);
    EXPECT_EQ(fe().matching("show_labels|results").size(), 1u);
    EXPECT_NE(log_text().find("Games found           : " + std::to_string(c.found) + "\n"), std::string::npos);
    close_report_file(log_path.c_str(), &run_options.log_file);
  }
  // Another key than Esc is dropped.
  fe().calls.clear();
  fe().stop_answers = {'x', 'q', 13};
  run(mode_log, tree);
  EXPECT_TRUE(fe().matching("ask_yes_no|").empty());
  EXPECT_EQ(scan_totals.games_found, 2);
}

TEST_F(walk_test, a_stop_among_the_files_counts_what_was_listed_and_enters_nothing) {
  db_game g = make_game(1, "Maze", "maze.exe", {"maze.exe"});
  games = {g};
  load_database();
  place(g, "a");
  for (int i = 0; i < 3; ++i) tmp.write("tree/f" + std::to_string(i) + ".exe", std::string(800, 'f'));
  // Polls: the search path, file 1, file 2 (Esc).
  fe().stop_answers = {0, 0, 27};
  fe().yes_no_answers = {'y'};
  program_settings.stop_question = "Stop searching ?";  // purgatew's question
  run(mode_log, tree);
  EXPECT_EQ(fe().matching("ask_yes_no|"), std::vector<std::string>{"ask_yes_no|Stop searching ?"});
  EXPECT_EQ(scan_totals.files_checked, 1);
  EXPECT_EQ(scan_totals.files_listed, 3);
  EXPECT_EQ(scan_totals.games_found, 0);
  EXPECT_EQ(lines_shown(fe()).size(), 1u);
}

TEST_F(walk_test, a_file_that_vanishes_during_the_scan_is_passed_over) {
  db_game g = make_game(1, "Maze", "maze.exe", {"maze.exe", "maze.dat"});
  db_game h = make_game(2, "Rally", "rally.exe", {"rally.exe"});
  games = {g, h};
  load_database();
  std::string a = place(g, "a");
  place(h, "b");
  hooked_front_end hooked;
  program_settings.fe = &hooked;
  // The main program goes between its listing and its examination.
  hooked.on_line = [&](const std::string& line) {
    if (line == prefix_of(a) + "maze.exe") std::remove((a + os_sep + "maze.exe").c_str());
  };
  // Without read-ahead: on Windows a file deleted while any handle has it
  // open stays in its directory until that handle is closed, and a worker
  // may be reading maze.exe at the very moment it is removed here.
  struct readahead_off {
    int was = readahead_workers;
    readahead_off() { readahead_workers = 0; }
    ~readahead_off() { readahead_workers = was; }
  } off;
  run(mode_clean, tree);
  EXPECT_FALSE(exists(a + os_sep + "maze.exe"));
  EXPECT_TRUE(exists(a + os_sep + "maze.dat"));
  EXPECT_EQ(scan_totals.games_found, 1);  // the other game
  EXPECT_EQ(scan_totals.files_listed, 3);
  EXPECT_TRUE(hooked.messages().empty());
}

TEST_F(walk_test, a_search_path_that_cannot_be_opened_is_an_empty_tree) {
  games = {make_game(1, "Maze", "maze.exe", {"maze.exe"})};
  load_database();
  open_log();
  run(mode_log, tmp.file("no-such-dir"));
  EXPECT_EQ(scan_totals.files_listed, 0);
  EXPECT_TRUE(fe().messages().empty());
  EXPECT_NE(log_text().find("Total files           : 0\n"), std::string::npos);
}

TEST_F(walk_test, an_archive_with_its_unpacker_is_checked_once_and_never_identified) {
  db_game g = make_game(1, "Maze", "maze.exe", {"maze.exe"});
  games = {g};
  load_database();
  // A game's main program that happens to end in .zip.
  ASSERT_EQ(fake_program(g, tree + os_sep + "maze.zip"), "");
  run_options.all_files = 1;
  run_options.check_archives = 1;
  // Without an unpacker it is a file like any other.
  int kind = 0;
  if (!is_archive("maze.zip", &kind)) {
    run(mode_log, tree);
    EXPECT_EQ(scan_totals.games_found, 1);
    EXPECT_EQ(scan_totals.files_checked, 1);
  }
  if (!setup_archive_check() || !is_archive("maze.zip", &kind)) {
    remove_scratch_dir();
    GTEST_SKIP() << "no unpacker for .zip";
  }
  run(mode_log, tree);
  remove_scratch_dir();
  EXPECT_EQ(scan_totals.games_found, 0);
  EXPECT_EQ(scan_totals.files_checked, 1);
  EXPECT_TRUE(exists(tree + os_sep + "maze.zip"));
}

TEST(prefix, the_prefix_ends_in_one_separator) {
  struct {
    const char* path;
    const char* posix;
    const char* windows;
  } cases[] = {
      {"/games", "/games/", nullptr},
      {"/games/", "/games/", nullptr},
      {"/", "/", nullptr},
      {"/Games/Mixed Case", "/Games/Mixed Case/", nullptr},
      {"c:\\games", nullptr, "c:\\games\\"},
      {"C:\\GAMES\\", nullptr, "c:\\games\\"},
      {"c:/games/", nullptr, "c:/games/"},
  };
  for (const auto& c : cases) {
    const char* want = os_sep == '/' ? c.posix : c.windows;
    if (!want) continue;
    mystring p;
    EXPECT_EQ(make_dir_prefix(c.path, &p), std::strlen(want));
    EXPECT_EQ(std::string(p.c_str()), want) << c.path;
  }
  mystring none = "old";
  EXPECT_EQ(make_dir_prefix(nullptr, &none), 0u);
  EXPECT_TRUE(none.empty());
}

TEST_F(walk_test, listings_hold_files_or_directories_and_stat_on_demand) {
  tmp.write("tree/f.exe", std::string(1234, 'f'));
  tmp.write("tree/g.dat", "g");
  subdir("d1");
  subdir("d2");
  os_dir* d = nullptr;
  ASSERT_EQ(os_dir_open(nullptr, tree.c_str(), &d), 0);
  dir_listing files, dirs;
  EXPECT_EQ(list_files(d, &files), 2u);
  EXPECT_EQ(list_subdirs(d, &dirs), 2u);
  std::vector<std::string> names;
  for (dir_entry& e : files) {
    names.push_back(e.name.c_str());
    EXPECT_FALSE(e.attrib & attr_dir);
    EXPECT_EQ(e.stat_done, 0);
    EXPECT_EQ(entry_stat(d, &e), 0);
    EXPECT_EQ(e.stat_done, 1);
    EXPECT_EQ(e.size, file_size(tree + os_sep + e.name.c_str()));
    // Just written, and its DOS date and time packed from the local time.
    EXPECT_LT(std::llabs(static_cast<long long>(os_now() - e.mtime)), 3600);
    struct tm tm;
    os_localtime(e.mtime, &tm);
    EXPECT_EQ(e.date >> 9, tm.tm_year + 1900 - 1980);
    EXPECT_EQ((e.date >> 5) & 15, tm.tm_mon + 1);
    EXPECT_EQ(e.date & 31, tm.tm_mday);
    EXPECT_EQ(e.time >> 11, tm.tm_hour);
    EXPECT_EQ((e.time >> 5) & 63, tm.tm_min);
    EXPECT_EQ((e.time & 31) * 2, tm.tm_sec / 2 * 2);
  }
  EXPECT_EQ(names, listed_names(tree, false));
  for (const dir_entry& e : dirs) EXPECT_TRUE(e.attrib & attr_dir);
  os_dir_close(d);
}

}  // namespace
// A directory whose listing fails partway gives no entries at all: nothing
// half-listed is checked, and so nothing in it is removed.
TEST_F(walk_test, a_listing_that_fails_midway_is_passed_over_whole) {
  db_game g = make_game(1, "Maze", "maze.exe", {"maze.exe", "maze.dat"});
  games = {g};
  load_database();
  std::string dir = place(g, "g");
  for (int i = 0; i < 30; ++i) tmp.write("tree/g/other" + std::to_string(i) + ".exe", "x");
  // The walk's own listing fails: no worker's listing may stand in for it.
  struct readahead_off {
    int was = readahead_workers;
    readahead_off() { readahead_workers = 0; }
    ~readahead_off() { readahead_workers = was; }
  } off;
  {
    os_fault fault(fault_list);
    run(mode_clean, tree);
    EXPECT_GT(fault.calls(), 0);
  }
  EXPECT_EQ(scan_totals.files_listed, 0);
  EXPECT_EQ(scan_totals.games_found, 0);
  EXPECT_TRUE(fe().messages().empty());
  EXPECT_TRUE(exists(dir + os_sep + "maze.exe"));
  EXPECT_TRUE(exists(dir + os_sep + "maze.dat"));
  // Readable again, the same tree gives the game.
  run(mode_clean, tree);
  EXPECT_EQ(scan_totals.games_found, 1);
  EXPECT_FALSE(exists(dir + os_sep + "maze.exe"));
}

}  // namespace scan_test
