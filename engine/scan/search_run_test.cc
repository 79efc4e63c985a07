// Whole search runs over small trees, checked through the log text, the
// front-end calls and the files left on disk.
#include "engine/scan/exclusion.h"
#include "engine/scan/names.h"
#include "engine/scan/report.h"
#include "engine/scan/scan_test_fixture.h"
#include "platform/os.h"

namespace scan_test {
namespace {

// Filled by position in brace lists, so the field order is part of the tests: {4, 8, 2, ...} means
// 4 checked, 8 listed, 2 found. Moving a field would silently change what the expected blocks say.
struct totals {
  long long checked, listed, found, size, files, games_deleted, files_deleted, bytes_deleted;
};

// Builds the closing block of the log as exact text, padding included, because the tests compare
// the log as a whole string. The labels are padded to 22 columns here and to 18 in the fixture's
// block(), so the "Files deleted" lines of the two blocks never match each other in a search.
std::string results_block(const std::string& search_path, const totals& t) {
  std::string r = "\n  SEARCH FINAL RESULTS\n\n";
  r += "Search Path           : " + search_path + "\n";
  r += "Total files checked   : " + std::to_string(t.checked) + "\n";
  r += "Total files           : " + std::to_string(t.listed) + "\n";
  r += "Games found           : " + std::to_string(t.found) + "\n";
  r += "Total games size      : " + std::to_string(t.size) + " Bytes\n";
  r += "Total games files     : " + std::to_string(t.files) + "\n";
  r += "Games deleted         : " + std::to_string(t.games_deleted) + "\n";
  r += "Files deleted         : " + std::to_string(t.files_deleted) + "\n";
  r += "Total bytes deleted   : " + std::to_string(t.bytes_deleted) + "\n";
  return r + std::string(72, '*') + "\n";
}

// The "<time>" is what log_without_time() puts in place of the date and time. It leaves the blank
// line after them alone, so the two newlines belong here.
const std::string header = "Purgatex Log File.    <time>\n\n";

// The two games differ in number, and so in stamps, and in main program length (3000 and 4000
// bytes), which lets a test tell their log blocks and MIF rows apart.
struct run_test : scan_fixture {
  db_game maze = make_game(1, "Mossy Marble Maze", "maze.exe", {"maze.exe", "maze.dat", "levels.mmz"});
  db_game rally = make_game(2, "Brass Badger Rally", "rally.exe", {"rally.exe", "tracks.dat", "setup.exe"}, 4000);

  // Has to run before a search that deletes: file_size() gives -1 for a missing file, which would
  // go into the sum unnoticed.
  long long sum_sizes(const std::string& dir, const std::vector<std::string>& names) {
    long long s = 0;
    for (const std::string& n : names) s += file_size(dir + os_sep + n);
    return s;
  }
  // The game's files in the order the directory lists them.
  std::vector<std::string> files_in_order(const std::string& dir, const db_game& g) {
    std::vector<std::string> out;
    // The listing drives the outer loop, so the result follows the directory's order and not that
    // of g.files. The log names the files in that order, and block() needs the same one.
    for (const std::string& n : listed_names(dir, false))
      for (const std::string& f : g.files)
        if (same_name(n.c_str(), f.c_str())) {
          out.push_back(n);
          // One match is enough; going on could add the same listed name twice if g.files held two
          // spellings of it.
          break;
        }
    return out;
  }
};

TEST_F(run_test, search_and_log_of_two_games_writes_the_exact_log) {
  games = {maze, rally};
  load_database();
  std::string a = place(maze, "a");
  std::string b = place(rally, "b");
  tmp.write("tree/readme.txt", "not a game\n");
  tmp.write("tree/tool.exe", std::string(2000, 'x'));  // a program of no game
  open_log();
  run(mode_log, tree);

  std::vector<std::string> fa = files_in_order(a, maze), fb = files_in_order(b, rally);
  long long sa = sum_sizes(a, fa), sb = sum_sizes(b, fb);
  std::string expect = header;
  // Which game is logged first depends on the order in which the file system lists a and b, so the
  // expected blocks are put together in that order.
  for (const std::string& sub : listed_names(tree, true)) {
    if (sub == "a") expect += block(maze, a, fa, sa);
    if (sub == "b") expect += block(rally, b, fb, sb);
  }
  // tool.exe, maze.exe, rally.exe and setup.exe were candidates; 8 files listed.
  expect += results_block(tree, {4, 8, 2, sa + sb, 6, 0, 0, 0});
  // The log is still open here. Reading it works because the engine flushes what it writes.
  EXPECT_EQ(log_without_time(), expect);
  EXPECT_EQ(scan_totals.files_checked, 4);
  EXPECT_EQ(scan_totals.files_listed, 8);
  EXPECT_TRUE(exists(a + os_sep + "maze.exe"));
  EXPECT_TRUE(exists(b + os_sep + "setup.exe"));
  // Search and Log asks nothing and deletes nothing.
  EXPECT_TRUE(fe().matching("ask_").empty());
  // The end of the run, in order.
  std::vector<std::string> tail(fe().calls.end() - 11, fe().calls.end());
  EXPECT_EQ(tail[0], "clear_activity");
  EXPECT_EQ(tail[1], "add_line|   Search Complete !");
  EXPECT_EQ(tail[2], "bell");
  EXPECT_EQ(tail[3], "show_status|status|Displaying search results");
  EXPECT_EQ(tail[4], "show_labels|results");
  // Entries 5 to 9, between the results labels and the wait for a key, are left unchecked here.
  EXPECT_EQ(tail[10], "wait_key");
}

// Runs the same search twice, once for each answer. The log and the totals must come out alike
// except for the deletion figures.
TEST_F(run_test, search_answered_no_keeps_the_game_and_yes_deletes_it) {
  struct answer_case {
    int answer;
    bool deleted;
  } cases[] = {{'n', false}, {'y', true}};
  // Each round builds its own database, game directory and log. The expected totals start from
  // zero both times, so this also needs run_search() to drop the counts of the round before.
  for (const answer_case& c : cases) {
    SCOPED_TRACE(static_cast<char>(c.answer));
    games = {maze};
    load_database();
    std::string a = place(maze, "a");
    std::vector<std::string> fa = files_in_order(a, maze);
    long long sa = sum_sizes(a, fa);
    // Without this the searches below would find the panel and the question of the first round.
    fe().calls.clear();
    fe().delete_answers = {c.answer};
    open_log();
    run(mode_search, tree);

    for (const std::string& f : maze.files) EXPECT_EQ(exists(a + os_sep + f), !c.deleted) << f;
    // The panel, then the question, while the game labels stand.
    std::vector<std::string> calls = fe().calls;
    auto q = std::find(calls.begin(), calls.end(), "ask_delete_game|Delete game files [y/n] ?");
    ASSERT_NE(q, calls.end());
    auto panel = std::find(calls.begin(), calls.end(), "show_labels|game");
    // This also fails when the panel was never shown, since end() lies behind q, and so guards the
    // steps from panel below.
    ASSERT_LT(panel, q);
    EXPECT_EQ(*(panel + 1), "show_field|1|" + lower_if_folding("maze.exe"));
    EXPECT_EQ(*(panel + 2), "show_field|2|Mossy Marble Maze");
    EXPECT_EQ(*(panel + 3), "show_field|3|3000 Bytes");
    EXPECT_EQ(*(panel + 4), "show_field|4|3");
    EXPECT_EQ(*(panel + 5), "show_field|5|" + std::to_string(sa) + " Bytes");
    EXPECT_EQ(*(q - 1), "clear_activity");
    // After "n" the activity is cleared at once. After "y" four calls come in between, which fits
    // the "Deleting:" label and one line for each of the three files.
    EXPECT_EQ(*(q + (c.deleted ? 5 : 1)), "clear_activity");

    std::string expect = header + block(maze, a, fa, sa, c.deleted ? 3 : 0, c.deleted ? sa : 0);
    expect += results_block(tree, {1, 3, 1, sa, 3, c.deleted ? 1 : 0, c.deleted ? 3 : 0, c.deleted ? sa : 0});
    EXPECT_EQ(log_without_time(), expect);
    // The next round opens the same path again and would overwrite the stream pointer while the
    // old stream was still open.
    close_report_file(log_path.c_str(), &run_options.log_file);
    std::error_code ec;
    // After "n" the files are still there; the directory goes so that the next round starts from a
    // fresh copy.
    fs::remove_all(fs::u8path(a), ec);
  }
}

// Both games sit in one directory and share common.dat. Either may be found first, so the expected
// figures are worked out from the listing order.
TEST_F(run_test, clean_deletes_a_shared_file_once_with_the_first_game) {
  db_game one = make_game(1, "Teapot Tempest", "teapot.exe", {"teapot.exe", "common.dat", "storm.dat"});
  db_game two = make_game(2, "Cardigan Commando", "knit.exe", {"knit.exe", "common.dat"}, 3500);
  games = {one, two};
  load_database();
  place(one, "");
  place(two, "");
  // Sizes are taken once both games are in place and before the run, which deletes the files.
  long long common = file_size(tree + os_sep + "common.dat");
  long long s1 = file_size(tree + os_sep + "teapot.exe") + file_size(tree + os_sep + "storm.dat") + common;
  long long s2 = file_size(tree + os_sep + "knit.exe") + common;
  // Taken before the run for the same reason: afterwards the listing is empty.
  std::vector<std::string> order = listed_names(tree, false);
  bool teapot_first = std::find(order.begin(), order.end(), "teapot.exe") < std::find(order.begin(), order.end(), "knit.exe");
  open_log();
  EXPECT_EQ(run_batch(mode_clean, tree), 0);

  EXPECT_TRUE(listed_names(tree, false).empty());
  // The game found first takes the shared file; the second's fresh listing
  // no longer holds it.
  long long first = teapot_first ? s1 : s2, second = teapot_first ? s2 - common : s1 - common;
  // With teapot first it takes 3 files and leaves knit.exe, 3 + 1; with knit first it takes 2 and
  // leaves teapot.exe and storm.dat, 2 + 2. The total is 4 either way.
  long long first_files = teapot_first ? 3 : 2, second_files = teapot_first ? 1 : 2;
  EXPECT_EQ(scan_totals.games_found, 2);
  EXPECT_EQ(scan_totals.games_deleted, 2);
  EXPECT_EQ(scan_totals.files_deleted, first_files + second_files);
  EXPECT_EQ(scan_totals.game_files_total, 4);
  EXPECT_EQ(scan_totals.game_bytes_total, first + second);
  EXPECT_EQ(scan_totals.bytes_deleted, first + second);
  std::string log = log_without_time();
  // When knit.exe comes first both games delete 2 files, so the count alone would not tell them
  // apart; the byte figure on the next line does.
  EXPECT_NE(log.find("Files deleted     : " + std::to_string(first_files) + "\nFiles deleted size: " +
                     std::to_string(first) + " Bytes\n"),
            std::string::npos)
      << log;
  // Batch Search and Clean asks nothing and shows each deleted path, but
  // no activity label for the walk.
  EXPECT_TRUE(fe().matching("ask_").empty());
  EXPECT_EQ(fe().matching("show_status|activity|Deleting:").size(), 2u);
  EXPECT_TRUE(fe().matching("show_status|activity|Now checking:").empty());
  EXPECT_EQ(fe().matching("add_line|" + prefix_of(tree) + "common.dat").size(), 1u);
  EXPECT_EQ(fe().calls.back(), "exit_program|0");
  EXPECT_EQ(run_options.log_file, nullptr);  // closed by the batch end
}

// The counterpart of the cleaning test: nothing is deleted, so common.dat is still there for the
// second game and the count is 2 + 2 = 4, though the directory holds 3 files.
TEST_F(run_test, log_of_shared_file_counts_it_with_both_games) {
  db_game one = make_game(1, "Teapot Tempest", "teapot.exe", {"teapot.exe", "common.dat"});
  db_game two = make_game(2, "Cardigan Commando", "knit.exe", {"knit.exe", "common.dat"}, 3500);
  games = {one, two};
  load_database();
  place(one, "");
  place(two, "");
  run(mode_log, tree);
  EXPECT_EQ(scan_totals.game_files_total, 4);
  EXPECT_EQ(scan_totals.files_deleted, 0);
}

TEST_F(run_test, an_excluded_main_program_leaves_no_trace_but_files_checked) {
  games = {maze};
  load_database();
  std::string a = place(maze, "a");
  // Blanks around a name, an empty line and different case are all in here on purpose. Two names
  // must be left, and MAZE.EXE must still match maze.exe.
  tmp.write("exclude.txt", "  other.exe\n\nMAZE.EXE  \t\n");
  EXPECT_EQ(load_exclusion_list(tmp.file("exclude.txt").c_str()), 2u);
  open_log();
  run(mode_clean, tree);
  // The excluded program still counts as checked, and the results block below still has 3 files
  // listed; only what follows from a found game stays at zero.
  EXPECT_EQ(scan_totals.files_checked, 1);
  EXPECT_EQ(scan_totals.games_found, 0);
  EXPECT_EQ(scan_totals.game_files_total, 0);
  EXPECT_EQ(scan_totals.files_deleted, 0);
  for (const std::string& f : maze.files) EXPECT_TRUE(exists(a + os_sep + f)) << f;
  EXPECT_EQ(log_without_time(), header + results_block(tree, {1, 3, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(fe().matching("show_labels|game").empty());
  EXPECT_TRUE(fe().matching("show_status|activity|Deleting:").empty());
}

TEST_F(run_test, an_excluded_data_file_is_kept_and_still_listed) {
  games = {maze};
  load_database();
  std::string a = place(maze, "a");
  std::vector<std::string> fa = files_in_order(a, maze);
  long long sa = sum_sizes(a, fa);
  long long kept = file_size(a + os_sep + "maze.dat");
  // Mixed case again, and no line break at the end, so the last line must count without one.
  tmp.write("exclude.txt", "Maze.Dat");
  load_exclusion_list(tmp.file("exclude.txt").c_str());
  open_log();
  run(mode_clean, tree);
  EXPECT_TRUE(exists(a + os_sep + "maze.dat"));
  EXPECT_FALSE(exists(a + os_sep + "maze.exe"));
  EXPECT_FALSE(exists(a + os_sep + "levels.mmz"));
  // Kept without a question or a message, and not counted as deleted.
  EXPECT_TRUE(fe().matching("ask_").empty());
  EXPECT_TRUE(fe().messages().empty());
  // Not even shown as being deleted.
  auto del = std::find(fe().calls.begin(), fe().calls.end(), "show_status|activity|Deleting:");
  ASSERT_NE(del, fe().calls.end());
  // The first clear_activity after the label ends the stretch in which deletions are shown. The
  // search stays inside it because this is not a batch run, and the walk may show the same paths
  // elsewhere.
  auto done = std::find(del, fe().calls.end(), "clear_activity");
  EXPECT_EQ(std::find(del, done, "add_line|" + prefix_of(a) + "maze.dat"), done);
  EXPECT_NE(std::find(del, done, "add_line|" + prefix_of(a) + "maze.exe"), done);
  // The kept file stays in the game's 3 files and full size sa; only the deletion figures leave it
  // out, 2 files and sa - kept bytes.
  std::string expect = header + block(maze, a, fa, sa, 2, sa - kept);
  expect += results_block(tree, {1, 3, 1, sa, 3, 1, 2, sa - kept});
  EXPECT_EQ(log_without_time(), expect);
}

TEST_F(run_test, log_only_if_found_without_a_game_leaves_no_log_file) {
  games = {maze};
  load_database();
  tmp.write("tree/plain.exe", std::string(1500, 'p'));
  open_log();
  run_options.log_only_if_found = 1;
  run(mode_log, tree);
  // A second run without a game must neither clear the option nor write a header.
  run(mode_log, tree);
  EXPECT_EQ(run_options.log_only_if_found, 1);
  EXPECT_EQ(log_text(), "");
  // Closing a log that stayed empty under this option also removes the file. The second close
  // below finds no open stream and returns 0.
  EXPECT_EQ(close_report_file(log_path.c_str(), &run_options.log_file), 1);
  EXPECT_FALSE(exists(log_path));
  EXPECT_EQ(close_report_file(log_path.c_str(), &run_options.log_file), 0);
}

TEST_F(run_test, log_only_if_found_starts_the_log_at_the_game_of_the_second_run) {
  games = {maze};
  load_database();
  // Empty of games, not of files: plain.exe gives the first run a program to check without a
  // match.
  std::string empty_dir = tmp.make_dir("nothing");
  tmp.write("nothing/plain.exe", std::string(1500, 'p'));
  std::string a = place(maze, "a");
  std::vector<std::string> fa = files_in_order(a, maze);
  long long sa = sum_sizes(a, fa);
  open_log();
  run_options.log_only_if_found = 1;
  run(mode_log, empty_dir);
  EXPECT_EQ(log_text(), "");
  run(mode_log, tree);
  // The first game found clears the option, and from there on the log is written as usual. The
  // expected text has a single header and a single results block, so the first run has left
  // nothing in it.
  EXPECT_EQ(run_options.log_only_if_found, 0);
  std::string expect = header + block(maze, a, fa, sa) + results_block(tree, {1, 3, 1, sa, 3, 0, 0, 0});
  EXPECT_EQ(log_without_time(), expect);
  EXPECT_EQ(close_report_file(log_path.c_str(), &run_options.log_file), 1);
  EXPECT_TRUE(exists(log_path));
}

TEST_F(run_test, batch_summary_and_spinner) {
  games = {maze};
  load_database();
  place(maze, "a");
  subdir("empty/deeper");
  tmp.write("tree/top.com", std::string(700, 'c'));
  open_log();
  EXPECT_EQ(run_batch(mode_log, tree), 0);
  // One spinner step per directory with files: tree and tree/a.
  EXPECT_EQ(fe().matching("spin").size(), 2u);
  // No activity lines per file, no activity label, no panels, no waiting in
  // batch mode.
  EXPECT_TRUE(fe().matching("add_line|" + prefix_of(tree) + "top.com").empty());
  EXPECT_TRUE(fe().matching("show_status|activity").empty());
  EXPECT_TRUE(fe().matching("show_labels").empty());
  EXPECT_TRUE(fe().matching("wait_key").empty());
  // Taken from the engine's own total, so the size line below is checked for form and agreement,
  // not for the size itself.
  long long sa = scan_totals.game_bytes_total;
  // The 2 files searched are the candidates maze.exe and top.com, not the 4 files listed. The
  // whole list is compared, so an extra printed line would fail too.
  std::vector<std::string> expect = {"print|Total files searched: 2\n",
                                     "print|Games found         : 1\n",
                                     "print|Total games size    : " + std::to_string(sa) + " Bytes\n",
                                     "print|Total games files   : 3\n",
                                     "print|Games deleted       : 0\n",
                                     "print|Files deleted       : 0\n"};
  EXPECT_EQ(fe().matching("print|"), expect);
}

TEST_F(run_test, quiet_batch_prints_nothing) {
  games = {maze};
  load_database();
  place(maze, "a");
  run_options.quiet = 1;
  EXPECT_EQ(run_batch(mode_log, tree), 0);
  EXPECT_TRUE(fe().matching("print|").empty());
  EXPECT_TRUE(fe().matching("spin").empty());
  EXPECT_TRUE(fe().matching("show_status|status").empty());
  EXPECT_TRUE(fe().matching("add_line|   Search Complete !").empty());
  // Shows that the search did take place; otherwise the empty results above would prove nothing.
  EXPECT_EQ(scan_totals.games_found, 1);
}

TEST_F(run_test, a_run_that_finds_nothing_logs_header_and_results) {
  games = {maze};
  load_database();
  // The added separator must come back unchanged in the results block and on the screen.
  std::string trailing = tree + os_sep;
  open_log();
  run(mode_log, trailing);
  // The search path is reported as it was given.
  EXPECT_EQ(log_without_time(), header + results_block(trailing, {0, 0, 0, 0, 0, 0, 0, 0}));
  // The calls are not cleared first, so these ten count from the start of the test: setting up and
  // opening the log must record nothing. Entries 1 to 4 are not checked.
  std::vector<std::string> start(fe().calls.begin(), fe().calls.begin() + 10);
  EXPECT_EQ(start[0], "show_labels|totals");
  EXPECT_EQ(start[5], "show_field|5|" + trailing);
  EXPECT_EQ(start[6], "clear_activity");
  EXPECT_EQ(start[7], "show_status|activity|Now checking:");
  EXPECT_EQ(start[8], "show_status|status|Searching...");
  EXPECT_EQ(start[9], "poll_stop");
}

TEST_F(run_test, mif_rows_are_written_for_games_that_the_run_deletes) {
  games = {maze, rally};
  load_database();
  std::string a = place(maze, "a");
  std::string b = place(rally, "b");
  open_mif();
  EXPECT_EQ(run_batch(mode_clean, tree), 0);
  EXPECT_FALSE(exists(a + os_sep + "maze.exe"));
  // The end of the batch run closes the MIF file, so it can be read in full from here on.
  EXPECT_EQ(run_options.mif_file, nullptr);
  std::string rows = read_text(mif_path);
  // One line break per row, so two rows. Their order depends on the directory listing, which is
  // why each is searched for below instead of comparing the whole text.
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 2) << rows;
  // The row carries the path as shown and the program's length, 3000, though maze.exe is gone by
  // now: it has to be made before the deletion.
  EXPECT_NE(rows.find("{\"" + prefix_of(a) + "maze.exe\", 3000, \""), std::string::npos) << rows;
  EXPECT_NE(rows.find("{\"" + prefix_of(b) + "rally.exe\", 4000, \""), std::string::npos) << rows;
  EXPECT_TRUE(fe().messages().empty());
}

}  // namespace
}  // namespace scan_test
