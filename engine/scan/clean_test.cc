// Cleaning: the wipe, read-only files, files that cannot be deleted, game
// file lists, games inside archives, and emptying a directory.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "engine/database/identify.h"

#include "engine/scan/clean.h"
#include "engine/scan/exclusion.h"
#include "engine/scan/scan_test_fixture.h"
#include "engine/scan/walk.h"
#include "platform/os.h"
#include "platform/test_faults.h"

namespace scan_test {
namespace {

std::vector<uint8_t> notice_program() {
  std::vector<uint8_t> b(1234);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  b[0] = 'M', b[1] = 'Z';
  return b;
}

// A second name for the file, so that what the wipe wrote into it can be
// read after the engine has deleted the first name.
bool keep_a_link(const std::string& file, const std::string& link) {
  std::error_code ec;
  fs::create_hard_link(fs::u8path(file), fs::u8path(link), ec);
  return !ec;
}

// A file held open for reading, so that what the wipe wrote into it can be
// read after the engine has deleted its name. (A second hard link would not
// do: a file with another link is deleted without being wiped.)
struct held_file {
#ifdef _WIN32
  HANDLE h = INVALID_HANDLE_VALUE;
  explicit held_file(const std::string& path) {
    std::wstring w = fs::u8path(path).wstring();
    h = CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
  }
  ~held_file() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  bool ok() const { return h != INVALID_HANDLE_VALUE; }
  std::vector<uint8_t> content() const {
    std::vector<uint8_t> out;
    SetFilePointer(h, 0, nullptr, FILE_BEGIN);
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.insert(out.end(), buf, buf + n);
    return out;
  }
#else
  int fd = -1;
  explicit held_file(const std::string& path) { fd = open(path.c_str(), O_RDONLY | O_CLOEXEC); }
  ~held_file() {
    if (fd >= 0) close(fd);
  }
  bool ok() const { return fd >= 0; }
  std::vector<uint8_t> content() const {
    std::vector<uint8_t> out;
    char buf[4096];
    ssize_t n;
    for (off_t at = 0; (n = pread(fd, buf, sizeof buf, at)) > 0; at += n) out.insert(out.end(), buf, buf + n);
    return out;
  }
#endif
  held_file(const held_file&) = delete;
  held_file& operator=(const held_file&) = delete;
};

struct clean_test : scan_fixture {
  std::string keep_dir;
  std::map<std::string, std::unique_ptr<held_file>> held;
  void SetUp() override {
    scan_fixture::SetUp();
    keep_dir = tmp.make_dir("kept");
  }
  // Holds every named file of dir open.
  bool hold_all(const std::string& dir, const std::vector<std::string>& names) {
    for (const std::string& n : names) {
      held[n].reset(new held_file(dir + os_sep + n));
      if (!held[n]->ok()) return false;
    }
    return true;
  }
  std::vector<uint8_t> kept(const std::string& name) { return held.at(name)->content(); }
  // Closes the held files: on Windows a deleted name stays listed until the
  // last handle of the file is closed.
  void let_go() { held.clear(); }
  // Whether the file can be made read-only for this user.
  bool make_read_only(const std::string& path) {
    fs::permissions(fs::u8path(path), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    os_stat_info st;
    return os_stat(nullptr, path.c_str(), &st) == 0 && (st.attrib & attr_readonly);
  }
};

TEST_F(clean_test, the_wipe_overwrites_each_exe_and_only_deletes_the_rest) {
  db_game g = make_game(1, "Starfall Raiders", "game.exe", {"game.exe", "game.dat", "setup.exe"});
  games = {g};
  load_database();
  std::vector<uint8_t> notice = notice_program();
  tmp.write("db/wipenote.dat", notice);
  std::string dir = place(g, "g");
  std::vector<uint8_t> dat = read_whole_file(dir + os_sep + "game.dat");
  ASSERT_TRUE(hold_all(dir, g.files));
  run_options.wipe = 1;
  run(mode_clean, tree);

  EXPECT_EQ(kept("game.exe"), notice);
  EXPECT_EQ(kept("setup.exe"), notice);
  EXPECT_EQ(kept("game.dat"), dat);
  let_go();
  EXPECT_TRUE(listed_names(dir, false).empty());
  EXPECT_EQ(scan_totals.files_deleted, 3);
  EXPECT_TRUE(fe().messages().empty());
  // The notice program itself is left as it was.
  EXPECT_EQ(read_whole_file(db_dir + os_sep + "wipenote.dat"), notice);
}

TEST_F(clean_test, a_wiped_program_runs_as_the_notice_program) {
  if (os_sep != '\\') GTEST_SKIP() << "the notice program is a Windows program";
  std::string notice_exe = std::string(os_program_dir(nullptr).c_str()) + "wipenote.exe";
  std::vector<uint8_t> notice = read_whole_file(notice_exe);
  if (notice.empty()) GTEST_SKIP() << "no wipenote.exe beside the tests";
  db_game g = make_game(1, "Starfall Raiders", "game.exe", {"game.exe", "game.dat"});
  games = {g};
  load_database();
  tmp.write("db/wipenote.dat", notice);
  std::string dir = place(g, "g");
  ASSERT_TRUE(hold_all(dir, {"game.exe"}));
  run_options.wipe = 1;
  run(mode_clean, tree);
  std::vector<uint8_t> wiped = kept("game.exe");
  ASSERT_EQ(wiped, notice);
  let_go();
  EXPECT_FALSE(exists(dir + os_sep + "game.exe"));
  // What an undelete tool would bring back, under the game's name.
  std::string again = tmp.make_dir("undeleted") + os_sep + "game.exe";
  tmp.write("undeleted/game.exe", wiped);
  std::string out = tmp.file("notice.txt");
  std::string command = again + " /s > " + out;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::string text = read_text(out);
  EXPECT_NE(text.find("This program was deleted by the Purgatex software "), std::string::npos) << text;
  EXPECT_NE(text.find("It can not be undeleted "), std::string::npos) << text;
}

TEST_F(clean_test, the_wipe_leaves_com_programs_and_needs_the_wipe_flag) {
  db_game g = make_game(1, "Quibble Quest", "quibble.com", {"quibble.com", "quibble.hlp"});
  db_game h = make_game(2, "Teapot Tempest", "teapot.exe", {"teapot.exe"});
  games = {g, h};
  load_database();
  tmp.write("db/wipenote.dat", notice_program());
  std::string a = place(g, "a");
  std::string b = place(h, "b");
  std::vector<uint8_t> com = read_whole_file(a + os_sep + "quibble.com");
  std::vector<uint8_t> exe = read_whole_file(b + os_sep + "teapot.exe");
  ASSERT_TRUE(hold_all(a, {"quibble.com"}) && hold_all(b, {"teapot.exe"}));
  // With the wipe: the .com is only deleted. Without it (game b below): the
  // .exe is only deleted too.
  run_options.wipe = 1;
  run(mode_clean, a);
  run_options.wipe = 0;
  run(mode_clean, b);
  EXPECT_EQ(kept("quibble.com"), com);
  EXPECT_EQ(kept("teapot.exe"), exe);
  let_go();
  EXPECT_FALSE(exists(a + os_sep + "quibble.com"));
  EXPECT_FALSE(exists(b + os_sep + "teapot.exe"));
}

TEST_F(clean_test, without_the_notice_program_a_wiped_file_is_emptied_and_deleted) {
  db_game g = make_game(1, "Starfall Raiders", "game.exe", {"game.exe"});
  games = {g};
  load_database();  // no wipenote.dat beside the data files
  std::string dir = place(g, "");
  ASSERT_TRUE(hold_all(dir, {"game.exe"}));
  run_options.wipe = 1;
  run(mode_clean, tree);
  EXPECT_TRUE(kept("game.exe").empty());
  let_go();
  EXPECT_FALSE(exists(dir + os_sep + "game.exe"));
  EXPECT_EQ(scan_totals.files_deleted, 1);
  EXPECT_TRUE(fe().messages().empty());
}

TEST_F(clean_test, a_program_with_another_hard_link_is_deleted_without_being_wiped) {
  db_game g = make_game(1, "Badger Bash", "badger.exe", {"badger.exe", "setup.exe"});
  games = {g};
  load_database();
  std::vector<uint8_t> notice = notice_program();
  tmp.write("db/wipenote.dat", notice);
  std::string dir = place(g, "g");
  std::vector<uint8_t> exe = read_whole_file(dir + os_sep + "badger.exe");
  if (!keep_a_link(dir + os_sep + "badger.exe", keep_dir + os_sep + "backup.exe")) GTEST_SKIP() << "no hard links here";
  ASSERT_TRUE(hold_all(dir, {"setup.exe"}));
  run_options.wipe = 1;
  run(mode_clean, tree);
  EXPECT_EQ(kept("setup.exe"), notice);  // the file with one name is wiped as before
  let_go();
  EXPECT_TRUE(listed_names(dir, false).empty());  // nothing left under another name either
  EXPECT_EQ(read_whole_file(keep_dir + os_sep + "backup.exe"), exe);
  EXPECT_EQ(scan_totals.files_deleted, 2);
  EXPECT_TRUE(fe().messages().empty());
}

#ifndef _WIN32
// Where the directory does not let this user delete, the program keeps its
// content: it is wiped only once it is sure to go.
TEST_F(clean_test, a_program_this_run_cannot_delete_is_not_wiped) {
  db_game g = make_game(1, "Locked Lemur", "lemur.exe", {"lemur.exe"});
  games = {g};
  load_database();
  tmp.write("db/wipenote.dat", notice_program());
  std::string dir = place(g, "locked");
  std::string exe_path = dir + os_sep + "lemur.exe";
  std::vector<uint8_t> exe = read_whole_file(exe_path);
  // The program is the user's own and writable; only its directory is not.
  if (geteuid() == 0) {
    ASSERT_EQ(0, chown(exe_path.c_str(), 65534, 65534));
  }
  ASSERT_EQ(0, chmod(dir.c_str(), 0555));
  run_options.wipe = 1;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(30);
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
    int r = 0;
    try {
      run(mode_clean, tree);
    } catch (...) {
      r |= 64;
    }
    if (fe().messages() != std::vector<std::string>{"Cannot delete lemur.exe"}) r |= 1;
    if (scan_totals.files_deleted != 0) r |= 2;
    _exit(r);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  chmod(dir.c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_whole_file(exe_path), exe);
  EXPECT_EQ(listed_names(dir, false), std::vector<std::string>{"lemur.exe"});
}
#endif

TEST_F(clean_test, a_read_only_file_is_asked_about) {
  struct answer_case {
    int answer;
    bool deleted;
  } cases[] = {{'n', false}, {'y', true}};
  for (const answer_case& c : cases) {
    SCOPED_TRACE(static_cast<char>(c.answer));
    db_game g = make_game(1, "Velvet Volcano", "volcano.exe", {"volcano.exe", "lava.dat"});
    games = {g};
    load_database();
    std::string dir = place(g, "v");
    if (!make_read_only(dir + os_sep + "lava.dat")) GTEST_SKIP() << "this user may write every file";
    fe().calls.clear();
    fe().yes_no_answers = {c.answer};
    reset_totals();
    run(mode_clean, tree);
    EXPECT_FALSE(exists(dir + os_sep + "volcano.exe"));
    EXPECT_EQ(exists(dir + os_sep + "lava.dat"), !c.deleted);
    EXPECT_EQ(fe().matching("ask_yes_no|"), std::vector<std::string>{"ask_yes_no|lava.dat is read only, delete ? [y/n]"});
    EXPECT_TRUE(fe().messages().empty());  // declining is not an error
    EXPECT_EQ(scan_totals.files_deleted, c.deleted ? 2 : 1);
    EXPECT_EQ(scan_totals.games_deleted, 1);
    std::error_code ec;
    fs::permissions(fs::u8path(dir + os_sep + "lava.dat"), fs::perms::owner_write, fs::perm_options::add, ec);
    fs::remove_all(fs::u8path(dir), ec);
  }
}

TEST_F(clean_test, a_file_that_cannot_be_deleted_is_reported_and_the_rest_go) {
  db_game g = make_game(1, "Cardigan Commando", "knit.exe", {"knit.exe", "missions.dat", "knit.cfg"});
  games = {g};
  load_database();
  std::string dir = place(g, "k");
  long long cfg = file_size(dir + os_sep + "knit.cfg");
  long long exe = file_size(dir + os_sep + "knit.exe");
  hooked_front_end hooked;
  program_settings.fe = &hooked;
  // Where a directory does not pass the write test, the question that
  // follows is answered yes: the deletion fails all the same.
  hooked.yes_no_answers = {'y'};
  // Just before it is deleted, missions.dat is replaced by a directory of
  // the same name, which no file deletion removes.
  std::string victim = prefix_of(dir) + "missions.dat";
  hooked.on_line = [&](const std::string& line) {
    if (line != victim || !hooked.matching("show_status|activity|Deleting:").size()) return;
    std::error_code ec;
    fs::remove(fs::u8path(dir + os_sep + "missions.dat"), ec);
    fs::create_directory(fs::u8path(dir + os_sep + "missions.dat"), ec);
  };
  open_log();
  run(mode_clean, tree);
  EXPECT_EQ(hooked.messages(), std::vector<std::string>{"Cannot delete missions.dat"});
  EXPECT_EQ(hooked.matching("bell").size(), 2u);  // the error's and the run's end
  EXPECT_FALSE(exists(dir + os_sep + "knit.exe"));
  EXPECT_FALSE(exists(dir + os_sep + "knit.cfg"));
  EXPECT_EQ(scan_totals.files_deleted, 2);
  EXPECT_EQ(scan_totals.bytes_deleted, cfg + exe);
  EXPECT_EQ(scan_totals.games_deleted, 1);
  EXPECT_NE(log_text().find("Files deleted     : 2\nFiles deleted size: " + std::to_string(cfg + exe) + " Bytes\n"),
            std::string::npos);
}

TEST_F(clean_test, a_name_given_twice_is_listed_and_deleted_once) {
  db_game g = make_game(1, "Mossy Marble Maze", "maze.exe", {"maze.exe", "maze.dat", "MAZE.DAT", "maze.exe"});
  games = {g};
  load_database();
  std::string dir = subdir("m");
  db_game plain = g;
  plain.files = {"maze.exe", "maze.dat"};
  ASSERT_EQ(fake_game_dir(plain, dir), "");
  tmp.write("tree/m/other.dat", "not the game's");
  dir_listing list;
  int64_t total = 0;
  os_dir* d = nullptr;
  ASSERT_EQ(os_dir_open(nullptr, dir.c_str(), &d), 0);
  identified_game found;
  ASSERT_EQ(identify_game(d, "maze.exe", &found), match_found);
  EXPECT_EQ(find_game_files(d, prefix_of(dir).c_str(), "maze.exe", found.record, &total, &list), 2u);
  EXPECT_EQ(total, file_size(dir + os_sep + "maze.exe") + file_size(dir + os_sep + "maze.dat"));
  std::vector<std::string> names;
  for (const dir_entry& e : list) names.push_back(e.name.c_str());
  std::vector<std::string> order;
  for (const std::string& n : listed_names(dir, false))
    if (n != "other.dat") order.push_back(n);
  EXPECT_EQ(names, order);  // listing order, each once
  os_dir_close(d);
  run(mode_clean, tree);
  EXPECT_EQ(scan_totals.files_deleted, 2);
  EXPECT_EQ(listed_names(dir, false), std::vector<std::string>{"other.dat"});
}

// Where the file system keeps names that differ only in case apart, the
// game is the file found by its own name: its twin in another case is
// neither taken for it nor deleted with it, whichever of the two is the game.
TEST_F(clean_test, a_name_that_differs_from_the_game_s_only_in_case_is_another_file) {
  db_game g = make_game(1, "Mossy Marble Maze", "marble.exe", {"marble.exe", "marble.dat"});
  games = {g};
  load_database();
  for (int capitals = 0; capitals < 2; ++capitals) {
    db_game named = g;
    named.exe_name = capitals ? "MARBLE.EXE" : "marble.exe";
    named.files = {named.exe_name, "marble.dat"};
    std::string dir = place(named, capitals ? "caps" : "lower");
    tmp.write(std::string("tree/") + (capitals ? "caps/marble.exe" : "lower/MARBLE.EXE"), "a text file");
    if (listed_names(dir, false).size() != 3) GTEST_SKIP() << "this file system takes both names for one file";
  }
  open_log();
  run(mode_clean, tree);
  EXPECT_EQ(scan_totals.games_found, 2);
  EXPECT_EQ(scan_totals.files_deleted, 4);
  EXPECT_EQ(listed_names(tree + os_sep + "lower", false), std::vector<std::string>{"MARBLE.EXE"});
  EXPECT_EQ(listed_names(tree + os_sep + "caps", false), std::vector<std::string>{"marble.exe"});
  EXPECT_EQ(read_text(tree + os_sep + "caps" + os_sep + "marble.exe"), "a text file");
  std::string log = log_text();
  EXPECT_NE(log.find("Game found        : " + prefix_of(tree + os_sep + "caps") + "MARBLE.EXE\n"), std::string::npos)
      << log;
}

TEST_F(clean_test, only_the_main_programs_directory_is_searched_for_its_files) {
  db_game g = make_game(1, "Brass Badger Rally", "rally.exe", {"rally.exe", "tracks.dat"});
  games = {g};
  load_database();
  std::string dir = place(g, "r");
  tmp.write("tree/r/sub/tracks.dat", "the game's name in a subdirectory");
  tmp.write("tree/tracks.dat", "and one above");
  run(mode_clean, dir);
  EXPECT_EQ(scan_totals.files_deleted, 2);
  EXPECT_TRUE(exists(dir + os_sep + "sub" + os_sep + "tracks.dat"));
  EXPECT_TRUE(exists(tree + os_sep + "tracks.dat"));
}

TEST_F(clean_test, a_game_in_an_archive_is_removed_by_deleting_the_archive) {
  db_game g1 = make_game(1, "Starfall Raiders", "star.exe", {"star.exe", "star.dat"});
  db_game g2 = make_game(2, "Teapot Tempest", "teapot.exe", {"teapot.exe"});
  games = {g1, g2};
  load_database();
  tmp.write("db/wipenote.dat", notice_program());
  std::string scratch = tmp.make_dir("scratch");
  ASSERT_EQ(fake_game_dir(g1, scratch), "");
  ASSERT_EQ(fake_game_dir(g2, scratch), "");
  std::string arc = tmp.write("tree/games.zip", std::string(5000, 'z'));
  std::vector<uint8_t> arc_bytes = read_whole_file(arc);
  bool linked = keep_a_link(arc, keep_dir + os_sep + "games.zip");

  os_dir* tree_dir = nullptr;
  os_dir* scratch_dir = nullptr;
  ASSERT_EQ(os_dir_open(nullptr, tree.c_str(), &tree_dir), 0);
  ASSERT_EQ(os_dir_open(nullptr, scratch.c_str(), &scratch_dir), 0);
  dir_listing in_tree;
  list_files(tree_dir, &in_tree);
  ASSERT_EQ(in_tree.size(), 1u);
  dir_listing unpacked;
  size_t n = list_files(scratch_dir, &unpacked);
  std::string arc_path = prefix_of(tree) + "games.zip";
  archive_context ctx = {tree_dir, &in_tree[0], arc_path.c_str()};
  open_log();
  open_mif();
  run_options.log_only_if_found = 1;  // the archive's game writes the held-back header
  run_options.mode = mode_search;
  run_options.wipe = 1;
  run_options.search_path = tree.c_str();
  fe().delete_answers = {'y'};
  int64_t counter = 0;
  EXPECT_EQ(check_directory(scratch_dir, n, &counter, (scratch + os_sep).c_str(), unpacked, &ctx), 0);
  os_dir_close(scratch_dir);
  os_dir_close(tree_dir);

  // The first game ends the look into the archive: one game, not two.
  EXPECT_EQ(scan_totals.games_found, 1);
  EXPECT_EQ(fe().matching("ask_delete_game|"), std::vector<std::string>{"ask_delete_game|Delete games.zip [y/n] ?"});
  EXPECT_FALSE(exists(arc));
  if (linked) {
    EXPECT_EQ(read_whole_file(keep_dir + os_sep + "games.zip"), arc_bytes);  // never wiped
  }
  EXPECT_EQ(listed_names(scratch, false).size(), 3u);  // the unpacked files are left to the archive check
  EXPECT_EQ(scan_totals.files_deleted, 1);
  EXPECT_EQ(scan_totals.bytes_deleted, 5000);
  EXPECT_EQ(scan_totals.game_files_total, 1);
  EXPECT_EQ(scan_totals.game_bytes_total, 5000);
  // No stop polls and no activity lines for the unpacked files.
  EXPECT_TRUE(fe().matching("poll_stop").empty());
  EXPECT_TRUE(fe().matching("add_line|" + prefix_of(scratch)).empty());
  std::string log = log_without_time();
  std::string head = "Purgatex Log File.    <time>\n\nGame found in     : " + arc_path + "\n";
  EXPECT_EQ(log.compare(0, head.size(), head), 0) << log;
  EXPECT_EQ(run_options.log_only_if_found, 0);
  // The archive's row, made before the archive was deleted.
  std::string row = "{\"" + arc_path + "\", 5000, \"";
  EXPECT_EQ(read_text(mif_path).compare(0, row.size(), row), 0) << read_text(mif_path);
  EXPECT_NE(log.find("File size         : 5000 Bytes\nFiles deleted     : 1\nFiles deleted size: 5000 Bytes\n\n"),
            std::string::npos)
      << log;
}

TEST_F(clean_test, an_archive_is_excluded_by_its_full_path_only) {
  // The shown path is short enough to stand on the list; the archive itself
  // is reached through its directory.
  const std::string shown = std::string("x") + os_sep + "games.zip";
  struct exclusion_case {
    std::string listed;
    bool kept;
  } cases[] = {{"X" + std::string(1, os_sep) + "GAMES.ZIP", true}, {"games.zip", false}};
  for (const exclusion_case& c : cases) {
    SCOPED_TRACE(c.listed);
    std::string arc = tmp.write("tree/games.zip", std::string(700, 'z'));
    tmp.write("ex.lst", c.listed);
    ASSERT_EQ(load_exclusion_list(tmp.file("ex.lst").c_str()), 1u);
    os_dir* d = nullptr;
    ASSERT_EQ(os_dir_open(nullptr, tree.c_str(), &d), 0);
    dir_listing in_tree;
    ASSERT_EQ(list_files(d, &in_tree), 1u);
    archive_context ctx = {d, &in_tree[0], shown.c_str()};
    dir_entry unpacked;
    unpacked.name = "star.exe";
    identified_game game;
    run_options.mode = mode_clean;
    reset_totals();
    handle_archive_game(unpacked, game, ctx);
    os_dir_close(d);
    EXPECT_EQ(exists(arc), c.kept);
    EXPECT_EQ(scan_totals.games_found, 1);
    EXPECT_EQ(scan_totals.files_deleted, c.kept ? 0 : 1);
  }
}

TEST_F(clean_test, empty_directory_removes_every_file_without_asking) {
  tmp.write("scratch/a.exe", "a");
  tmp.write("scratch/b.dat", "b");
  tmp.write("scratch/keep/c.dat", "c");
  std::string ro = tmp.write("scratch/ro.exe", "r");
  make_read_only(ro);
  tmp.write("ex.lst", "a.exe");
  load_exclusion_list(tmp.file("ex.lst").c_str());  // no exclusion test here
  std::string scratch = tmp.file("scratch") + os_sep;
  EXPECT_EQ(empty_directory(scratch.c_str()), 1);
  EXPECT_TRUE(listed_names(tmp.file("scratch"), false).empty());
  EXPECT_TRUE(exists(tmp.file("scratch/keep/c.dat")));
  EXPECT_TRUE(fe().calls.empty());
  EXPECT_EQ(scan_totals.files_deleted, 0);
}

}  // namespace
// A disk that fills halfway through the wipe: the file is still deleted,
// as asked, and nothing is said about it, as of any wipe that fails.
TEST_F(clean_test, a_wipe_whose_write_fails_halfway_still_deletes_the_file) {
  db_game g = make_game(1, "Starfall Raiders", "game.exe", {"game.exe", "game.dat"});
  games = {g};
  load_database();
  std::vector<uint8_t> notice = notice_program();
  ASSERT_GT(notice.size(), 2u);
  tmp.write("db/wipenote.dat", notice);
  std::string dir = place(g, "g");
  ASSERT_TRUE(hold_all(dir, {"game.exe"}));
  run_options.wipe = 1;
  {
    os_fault fault(fault_write, notice.size() / 2);
    run(mode_clean, tree);
    EXPECT_GT(fault.calls(), 1) << "the write never failed";
  }
  std::vector<uint8_t> half(notice.begin(), notice.begin() + static_cast<long>(notice.size() / 2));
  EXPECT_EQ(kept("game.exe"), half);
  let_go();
  EXPECT_TRUE(listed_names(dir, false).empty());
  EXPECT_EQ(scan_totals.files_deleted, 2);
  EXPECT_TRUE(fe().messages().empty());
  EXPECT_EQ(read_whole_file(db_dir + os_sep + "wipenote.dat"), notice);
}

// Deletion refused by the system: each file is reported, none is counted,
// and every file stays, with the wipe or without it.
TEST_F(clean_test, a_delete_that_fails_is_reported_and_counts_nothing) {
  db_game g = make_game(1, "Cardigan Commando", "knit.exe", {"knit.exe", "knit.cfg"});
  games = {g};
  load_database();
  tmp.write("db/wipenote.dat", notice_program());
  for (int wipe : {0, 1}) {
    SCOPED_TRACE(wipe);
    std::string dir = place(g, "k" + std::to_string(wipe));
    std::vector<uint8_t> cfg = read_whole_file(dir + os_sep + "knit.cfg");
    run_options.wipe = wipe;
    size_t said = fe().messages().size();
    {
      os_fault fault(fault_delete);
      run(mode_clean, tree);
      EXPECT_GT(fault.calls(), 0);
    }
    std::vector<std::string> messages = fe().messages();
    messages.erase(messages.begin(), messages.begin() + static_cast<long>(said));
    std::sort(messages.begin(), messages.end());
    EXPECT_EQ(messages, (std::vector<std::string>{"Cannot delete knit.cfg", "Cannot delete knit.exe"}));
    EXPECT_EQ(scan_totals.files_deleted, 0);
    EXPECT_EQ(scan_totals.bytes_deleted, 0);
    EXPECT_EQ(listed_names(dir, false).size(), 2u);
    // The data file is never wiped: it is there as it was.
    EXPECT_EQ(read_whole_file(dir + os_sep + "knit.cfg"), cfg);
    if (!wipe) {
      EXPECT_TRUE(exists(dir + os_sep + "knit.exe"));
    }
    fs::remove_all(fs::u8path(dir));
  }
}

}  // namespace scan_test
