// The archive check with the real unpackers: which files are archives, the
// scratch directory, a game inside an archive in each mode, awkward archive
// names, failing and runaway unpackers, and the clean-up. The unpackers and
// the stand-ins made here are POSIX programs: skipped where the separator is
// the backslash.
#include "engine/scan/archive.h"

#include <cstdlib>

#include "engine/scan/scan_test_fixture.h"
#include "platform/test_faults.h"

namespace scan_test {
namespace {

// Puts the working directory back when its scope ends, also when a failed ASSERT leaves the test
// early. The working directory belongs to the whole process, so a test that moved it and did not
// return would change what relative paths mean for the tests after it.
struct cwd_guard {
  fs::path old = fs::current_path();
  ~cwd_guard() { fs::current_path(old); }
};

// A test first fills bin with links or scripts, then sets the archive check up while PATH is bin
// alone, then opens the log and runs the walk. The scratch parent lies beside the searched tree,
// not in it; the one test that wants it inside passes its own TMP.
struct archive_test : scan_fixture {
  db_game maze = make_game(1, "Mossy Marble Maze", "MAZE.EXE", {"MAZE.EXE", "MAZE.DAT"});
  db_game rally = make_game(2, "Brass Badger Rally", "rally.com", {"rally.com", "tracks.dat"}, 2500);
  std::string bin, scratch_parent;

  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so on a backslash system no directory is made and the test
    // body does not run.
    if (os_sep != '/') GTEST_SKIP() << "POSIX unpackers only";
    scan_fixture::SetUp();
    bin = tmp.make_dir("bin");
    scratch_parent = tmp.make_dir("scratch");
  }
  void TearDown() override {
    // The scratch directory is state of the whole process, and setting up again keeps one that is
    // there. Given up here, it cannot carry over into the next test, whose scratch_parent is
    // another.
    remove_scratch_dir();
    scan_fixture::TearDown();
  }

  // Searches PATH as it stands at the call, so it has to be called outside the blocks that narrow
  // PATH to bin. An empty string means the program is not installed.
  static std::string real_program(const char* name) { return std::string(os_find_program(name).c_str()); }

  // Makes the named programs the only ones along PATH (the real ones, or a
  // script), then sets the archive check up with the scratch directory
  // below scratch_parent.
  int setup_with(const std::vector<std::string>& programs) {
    for (const std::string& p : programs) {
      std::string real = real_program(p.c_str());
      // -1 tells the caller to skip the test, apart from the 0 and 1 that setup_archive_check()
      // returns for no usable unpacker and for at least one.
      if (real.empty()) return -1;
      // Throws when the name is already in bin, so a test that sets up in a loop removes its links
      // between rounds.
      fs::create_symlink(real, bin + "/" + p);
    }
    // The narrow PATH is wanted for the set-up only: make_archive() looks for zip and arj
    // afterwards and would not find them in bin.
    env_setting path("PATH", bin);
    env_setting t("TMP", scratch_parent);
    return setup_archive_check();
  }

  // A program of our own along PATH. A link to the real program that stood
  // there goes first: writing through it would replace the real program.
  void script(const std::string& name, const std::string& body) {
    std::string p = bin + "/" + name;
    std::error_code ec;
    fs::remove(p, ec);
    // The x in the mode makes fopen fail if the name still exists, for instance when the removal
    // above did not work, instead of writing through a link.
    std::FILE* f = std::fopen(p.c_str(), "wx");
    // A failed ASSERT returns from this helper only; the calling test goes on and fails later.
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "#!/bin/sh\n%s\n", body.c_str());
    std::fclose(f);
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }

  // Runs a program found on the real PATH with an argument vector.
  static int run_tool(std::vector<std::string> args) {
    // The vector was passed by value, so the caller's copy keeps the short name. This must come
    // before argv is built, because argv holds pointers into these strings.
    args[0] = real_program(args[0].c_str());
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    return os_run(argv.data(), nullptr, nullptr, nullptr);
  }

  // An archive of the given files (flat), made under a plain name and then
  // given its real one, which may be anything.
  std::string make_archive(const std::string& kind, const std::string& name, const std::vector<std::string>& files) {
    std::string plain = tmp.file("plain." + kind);
    // zip and arj both add to an archive that already exists, so a leftover here would mix another
    // game's files into the new one.
    std::remove(plain.c_str());
    std::vector<std::string> args;
    // The files come with their directories in front; -j for zip and -e for arj drop these, so
    // that the files lie at the top of the archive. arj's -y answers its questions, which nobody
    // is there to do.
    if (kind == "zip")
      args = {"zip", "-q", "-j", plain};
    else
      args = {"arj", "a", "-e", "-y", plain};
    args.insert(args.end(), files.begin(), files.end());
    // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value.
    // Without an archive the rename below throws.
    EXPECT_EQ(run_tool(args), 0) << "making " << name;
    std::string path = tree + "/" + name;
    // The rename takes the name literally, where a packer might read * or [1] as a pattern. A name
    // such as a/x.zip needs its directory made beforehand.
    fs::rename(plain, path);
    return path;
  }

  // The fake programs and files of a game, outside the tree.
  std::vector<std::string> game_files(const db_game& g, const std::string& sub) {
    std::string dir = tmp.make_dir(sub);
    // fake_game_dir() returns a text, and an empty one means that the files were made.
    EXPECT_EQ(fake_game_dir(g, dir), "");
    std::vector<std::string> out;
    for (const std::string& n : listed_names(dir, false)) out.push_back(dir + "/" + n);
    return out;
  }

  // Cuts the log into one string for each game found in an archive, from its heading up to the
  // blank line that ends the block. Games found as plain files are not under this heading, so an
  // empty result can go with games_found of 1. If no blank line follows, substr runs to the end of
  // the log.
  std::vector<std::string> archive_blocks() {
    std::vector<std::string> out;
    std::string t = log_text();
    for (size_t at = t.find("Game found in     : "); at != std::string::npos; at = t.find("Game found in     : ", at + 1))
      out.push_back(t.substr(at, t.find("\n\n", at) - at));
    return out;
  }
};

// The result says whether the file is to be handled as an archive, the kind what its extension
// stands for. The two differ when the unpacker is absent: 0 with a kind set. A kind of -1 means
// that is_archive() left it alone.
struct archive_name_case {
  const char* name;
  int result, kind;
};

TEST_F(archive_test, extension_rows_and_availability) {
  // Only arj and lha are there: .zip and .rar files are no archives.
  int set = setup_with({"arj", "lha"});
  if (set < 0) GTEST_SKIP() << "unpackers not installed";
  ASSERT_EQ(set, 1);
  // Only the last extension counts and case does not: a.b.Lzh is an archive, game.arj.bak is none.
  // A bare arj has no dot, and in dir.arj/file the dot belongs to the directory.
  const archive_name_case cases[] = {
      {"games.arj", 1, archive_arj}, {"GAMES.ARJ", 1, archive_arj}, {"a.b.Lzh", 1, archive_lzh},
      {"x.zip", 0, archive_zip},     {"x.ZIP", 0, archive_zip},     {"x.rar", 0, archive_rar},
      {"game.arj.bak", 0, -1},       {"arj", 0, -1},                {"x.arjx", 0, -1},
      {"dir.arj/file", 0, -1},       {"", 0, -1},
  };
  for (const archive_name_case& c : cases) {
    // Set anew for each name, so that a kind left from the name before cannot pass for an answer.
    int kind = -1;
    EXPECT_EQ(is_archive(c.name, &kind), c.result) << c.name;
    EXPECT_EQ(kind, c.kind) << c.name;
  }
}

// bin is still empty here, so no unpacker can be found. A set-up that comes to nothing must leave
// no directory behind.
TEST_F(archive_test, no_unpacker_no_scratch_directory) {
  env_setting path("PATH", bin);
  env_setting t("TMP", scratch_parent);
  EXPECT_EQ(setup_archive_check(), 0);
  EXPECT_STREQ(scratch_directory(), "");
  EXPECT_TRUE(listed_names(scratch_parent, true).empty());
  int kind = -1;
  EXPECT_EQ(is_archive("x.zip", &kind), 0);
}

TEST_F(archive_test, scratch_directory_is_private_and_goes_with_its_contents) {
  int set = setup_with({"unzip"});
  if (set < 0) GTEST_SKIP() << "unzip not installed";
  ASSERT_EQ(set, 1);
  std::string s = scratch_directory();
  ASSERT_EQ(s.rfind(scratch_parent + "/ung", 0), 0u) << s;
  ASSERT_EQ(s.back(), '/');
  // The mask keeps the nine read, write and execute bits, so a set-group-ID bit inherited from the
  // parent does not matter. What remains must be 0700.
  EXPECT_EQ(fs::status(s).permissions() & fs::perms::all, fs::perms::owner_all);
  // What an unpacker may leave: files, a read-only one, a subdirectory.
  // Set up again, it keeps the one it has.
  {
    env_setting path("PATH", bin);
    env_setting t("TMP", scratch_parent);
    EXPECT_EQ(setup_archive_check(), 1);
  }
  EXPECT_EQ(scratch_directory(), s);
  EXPECT_EQ(listed_names(scratch_parent, true).size(), 1u);
  // tmp.write() takes a path relative to the test's own directory, so that directory and its
  // separator are cut from the front of s.
  tmp.write(s.substr(tmp.path.size() + 1) + "a.exe", "x");
  std::string ro = s + "ro.com";
  tmp.write(ro.substr(tmp.path.size() + 1), "y");
  fs::permissions(ro, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  tmp.write(s.substr(tmp.path.size() + 1) + "sub/deeper/z.dat", "z");
  // ... and what no listing shows: a link (its target stays) and a pipe.
  std::string target = tmp.write("target.txt", "keep me");
  fs::create_symlink(target, s + "link.exe");
  // This link leads back up to the directory that holds the whole test. A clean-up that followed
  // it would delete target.txt too, which is read again below.
  fs::create_directory_symlink(tmp.path, s + "sub/up");
  // Opening a pipe for reading waits until somebody writes, so a clean-up that opened each entry
  // would hang on this one.
  ASSERT_EQ(run_tool({"mkfifo", s + "pipe.com"}), 0);
  remove_scratch_dir();
  EXPECT_EQ(read_text(target), "keep me");
  EXPECT_FALSE(exists(s));
  EXPECT_STREQ(scratch_directory(), "");
  remove_scratch_dir();  // nothing left to do
}

TEST_F(archive_test, unrar_first_then_unrar_free) {
  // An empty script is enough, since the test looks only at which program is chosen and at the
  // arguments, and unpacks nothing.
  script("unrar-free", "exit 0");
  env_setting t("TMP", scratch_parent);
  {
    env_setting path("PATH", bin);
    ASSERT_EQ(setup_archive_check(), 1);
  }
  myvector<mystring> args;
  ASSERT_EQ(unpack_arguments(archive_rar, "/g/x.rar", &args), 1);
  EXPECT_EQ(std::string(args[0].c_str()), bin + "/unrar-free");
  // Given up so that the next set-up starts afresh and looks for the unpackers again, now that
  // unrar is there as well.
  remove_scratch_dir();
  script("unrar", "exit 0");
  {
    env_setting path("PATH", bin);
    ASSERT_EQ(setup_archive_check(), 1);
  }
  // The same vector is passed again, and its first element must now be unrar: the arguments
  // replace the old ones and are not added behind them.
  ASSERT_EQ(unpack_arguments(archive_rar, "/g/x.rar", &args), 1);
  EXPECT_EQ(std::string(args[0].c_str()), bin + "/unrar");
  // unrar would expand a wildcard in the name: such an archive is not handed over.
  EXPECT_EQ(unpack_arguments(archive_rar, "/g/x*.rar", &args), 0);
  EXPECT_EQ(unpack_arguments(archive_rar, "/g/x[1].rar", &args), 1);
}

TEST_F(archive_test, a_scratch_directory_swapped_for_a_link_is_cleared_through_what_was_opened) {
  int set = setup_with({"unzip"});
  if (set < 0) GTEST_SKIP() << "unzip not installed";
  ASSERT_EQ(set, 1);
  std::string s = scratch_directory();
  // Without the trailing separator the path names the entry itself, as the rename and the link
  // made in its place need.
  std::string dir = s.substr(0, s.size() - 1);
  tmp.write(dir.substr(tmp.path.size() + 1) + "/unpacked.exe", "x");
  std::string victim = tmp.make_dir("victim");
  tmp.write("victim/keep.exe", "someone else's");
  fs::rename(dir, dir + ".moved");
  fs::create_directory_symlink(victim, dir);
  // The path now leads to victim, so only a directory held open since the set-up still reaches the
  // real one. That one is emptied but stays, because its old name now belongs to the link.
  remove_scratch_dir();
  EXPECT_EQ(read_text(victim + "/keep.exe"), "someone else's");
  EXPECT_TRUE(fs::is_symlink(dir)) << "what was put in its place is not the program's to remove";
  EXPECT_TRUE(fs::is_empty(dir + ".moved")) << "the directory the program made was emptied all the same";
  EXPECT_STREQ(scratch_directory(), "");
}

TEST_F(archive_test, an_unpacker_writes_into_the_scratch_directory_even_when_its_path_is_swapped) {
  games = {maze, rally};
  load_database();
  std::string unzip = real_program("unzip");
  if (unzip.empty() || !fs::is_directory("/proc/self/fd")) GTEST_SKIP() << "unzip or /proc not there";
  make_archive("zip", "x.zip", game_files(maze, "m"));
  std::string victim = tmp.make_dir("victim");
  // As it starts, the scratch directory's path is made a link to another
  // directory; the unpacker is lent the directory itself.
  script("unzip", "d=$(readlink /proc/$$/fd/3) && mv \"$d\" \"$d.moved\" && ln -s '" + victim + "' \"$d\"\nexec '" +
                      unzip + "' \"$@\"");
  {
    // setup_with() is no use here: it would try to link the real unzip over the script.
    env_setting path("PATH", bin);
    env_setting t("TMP", scratch_parent);
    ASSERT_EQ(setup_archive_check(), 1);
  }
  open_log();
  run_options.check_archives = 1;
  run(mode_log, tree);
  int links = 0;
  // symlink_status looks at the entry itself; a plain status would follow the link and report a
  // directory.
  for (const auto& e : fs::directory_iterator(scratch_parent)) links += fs::is_symlink(e.symlink_status());
  // Without this check the test would also pass if the swap had not happened, since victim would
  // then be empty and the game found as usual.
  ASSERT_EQ(links, 1) << "the stand-in swapped the path";
  EXPECT_TRUE(fs::is_empty(victim)) << "nothing is unpacked through the link";
  EXPECT_EQ(archive_blocks().size(), 1u) << "what was unpacked is examined where it was written";
}

TEST_F(archive_test, an_archive_is_unpacked_from_the_directory_the_walk_holds) {
  games = {maze, rally};
  load_database();
  std::string unzip = real_program("unzip");
  if (unzip.empty()) GTEST_SKIP() << "unzip not installed";
  subdir("a");
  std::string listed = make_archive("zip", "a/x.zip", game_files(maze, "m"));
  std::string other = tmp.make_dir("other");
  // Built in the tree like the others, then moved out, so that the walk lists a/x.zip alone.
  fs::rename(make_archive("zip", "y.zip", game_files(rally, "r")), other + "/x.zip");
  // Between listing and unpacking, the directory becomes a link to another
  // one holding an archive of the same name.
  std::string a = tree + "/a";
  script("unzip", "mv '" + a + "' '" + a + ".old' && ln -s '" + other + "' '" + a + "'\nexec '" + unzip + "' \"$@\"");
  {
    env_setting path("PATH", bin);
    env_setting t("TMP", scratch_parent);
    ASSERT_EQ(setup_archive_check(), 1);
  }
  open_log();
  run_options.check_archives = 1;
  // Clean mode tests both uses of the archive in one run: unpacking it, and deleting it through
  // the directory that listed it.
  run(mode_clean, tree);
  std::vector<std::string> blocks = archive_blocks();
  ASSERT_EQ(blocks.size(), 1u);
  // Each archive holds another game, so the name tells which was opened: Brass Badger Rally here
  // would mean that the path was followed through the new link.
  EXPECT_NE(blocks[0].find("Mossy Marble Maze"), std::string::npos) << blocks[0];
  EXPECT_FALSE(exists(a + ".old/x.zip")) << "the listed archive, which was examined, is deleted";
  EXPECT_TRUE(exists(other + "/x.zip"));
}

TEST_F(archive_test, an_archive_deeper_than_any_path_buffer_is_examined) {
  games = {maze, rally};
  load_database();
  int set = setup_with({"unzip"});
  if (set < 0) GTEST_SKIP() << "unzip not installed";
  std::string zip = make_archive("zip", "deep.zip", game_files(maze, "m"));
  std::string bytes = read_text(zip);
  // Only the copy at the bottom may be found, or games_found would be 2.
  std::remove(zip.c_str());
  const std::string level(120, 'd');
  // Each level adds 120 letters and a separator, 40 * 121 = 4,840 characters, past the 4,096 that
  // Linux allows for one path. That is why the directories are made and entered one at a time by
  // relative name.
  const int depth = 40;  // 4,840 characters and more
  {
    cwd_guard cwd;
    fs::current_path(fs::u8path(tree));
    for (int i = 0; i < depth; ++i) {
      fs::create_directory(level);
      fs::current_path(level);
    }
    std::FILE* f = std::fopen("deep.zip", "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  open_log();
  run_options.check_archives = 1;
  run(mode_log, tree);
  EXPECT_EQ(archive_blocks().size(), 1u);
  EXPECT_EQ(scan_totals.games_found, 1);
  {
    // The tree is taken down from the bottom: step up, then remove the directory just left. Each
    // call thus gets a short name, where the full path would be refused.
    cwd_guard cwd;
    fs::current_path(fs::u8path(tree));
    for (int i = 0; i < depth; ++i) fs::current_path(level);
    for (int i = 0; i < depth; ++i) {
      fs::current_path("..");
      fs::remove_all(level);
    }
  }
}

TEST_F(archive_test, the_scratch_directory_inside_the_search_path_is_not_searched) {
  games = {maze, rally};
  load_database();
  std::string inside = subdir("tmp");
  std::string unzip = real_program("unzip");
  if (unzip.empty()) GTEST_SKIP() << "unzip not installed";
  fs::create_symlink(unzip, bin + "/unzip");
  {
    env_setting path("PATH", bin);
    // TMP lies inside the searched tree this time, which setup_with() does not offer.
    env_setting t("TMP", inside);
    ASSERT_EQ(setup_archive_check(), 1);
  }
  ASSERT_EQ(std::string(scratch_directory()).rfind(inside + "/ung", 0), 0u);
  make_archive("zip", "x.zip", game_files(maze, "m"));
  open_log();
  run_options.check_archives = 1;
  run(mode_log, tree);
  // If the walk entered the scratch directory it would meet the unpacked MAZE.EXE as a plain file
  // and count 2.
  EXPECT_EQ(scan_totals.games_found, 1) << "the unpacked program is no second game";
  EXPECT_EQ(archive_blocks().size(), 1u);
}

TEST_F(archive_test, unrar_that_is_unrar_free_takes_wildcards_in_names) {
  env_setting t("TMP", scratch_parent);
  // Kept out of bin and written by hand, since script() writes into bin, where unrar-free would be
  // found under its own name.
  std::string elsewhere = tmp.make_dir("alternatives");
  std::FILE* f = std::fopen((elsewhere + "/unrar-free").c_str(), "wx");
  ASSERT_NE(f, nullptr);
  std::fputs("#!/bin/sh\nexit 0\n", f);
  std::fclose(f);
  fs::permissions(elsewhere + "/unrar-free", fs::perms::owner_all);
  fs::create_symlink(elsewhere + "/unrar-free", bin + "/unrar");
  {
    env_setting path("PATH", bin);
    ASSERT_EQ(setup_archive_check(), 1);
  }
  myvector<mystring> args;
  ASSERT_EQ(unpack_arguments(archive_rar, "/g/x*.rar", &args), 1);
  // The program is started by the link's path, while the rule for wildcards follows what the link
  // points to.
  EXPECT_EQ(std::string(args[0].c_str()), bin + "/unrar");
  bool literal = false;
  // Looks through the whole vector, so the test does not depend on the place of the name among the
  // arguments.
  for (const mystring& a : args) literal |= std::string(a.c_str()) == "/g/x*.rar";
  EXPECT_TRUE(literal) << "the name is handed over as it is";
}

struct mode_case {
  const char* kind;
  int mode;
  bool archive_left;
};

TEST_F(archive_test, game_inside_an_archive_in_log_and_clean_mode) {
  games = {maze, rally};
  load_database();
  const mode_case cases[] = {{"zip", 3, true}, {"zip", 2, false}, {"arj", 3, true}, {"arj", 2, false}};
  for (const mode_case& c : cases) {
    // A set-up keeps a scratch directory that exists, so each round gives up the one before.
    remove_scratch_dir();
    int set = setup_with({"unzip", "arj"});
    if (set < 0) GTEST_SKIP() << "unpackers not installed";
    std::vector<std::string> files = game_files(maze, std::string("src-") + c.kind + std::to_string(c.mode));
    std::string path = make_archive(c.kind, std::string("my games.") + c.kind, files);
    // Taken before the run, because in mode 2 the file is gone afterwards.
    long long size = file_size(path);
    open_log();
    run_options.check_archives = 1;
    run(c.mode, tree);
    std::fclose(run_options.log_file);
    // Cleared together with the close, so that nothing later uses or closes the handle a second
    // time.
    run_options.log_file = nullptr;
    std::string block = "Game found in     : " + prefix_of(tree) + "my games." + c.kind +
                        "\nDescription       : Mossy Marble Maze\nFile size         : " + std::to_string(size) + " Bytes";
    // The whole archive is deleted as one file, so the count is 1 although the game has two files,
    // and the deleted size is the archive's own.
    if (c.mode == 2) block += "\nFiles deleted     : 1\nFiles deleted size: " + std::to_string(size) + " Bytes";
    EXPECT_EQ(archive_blocks(), std::vector<std::string>{block}) << c.kind << " mode " << c.mode;
    EXPECT_EQ(exists(path), c.archive_left) << c.kind;
    EXPECT_EQ(scan_totals.files_checked, 1) << "the archive counts once, its files not at all";
    EXPECT_EQ(scan_totals.games_found, 1);
    // In mode 2 the archive is already gone and this does nothing; in mode 3 it must go before the
    // next round, which expects one file checked.
    std::remove(path.c_str());
    fs::remove(bin + "/unzip");
    fs::remove(bin + "/arj");
  }
}

TEST_F(archive_test, wildcard_characters_in_names_stand_for_themselves) {
  games = {maze, rally};
  load_database();
  for (const char* kind : {"zip", "arj"}) {
    remove_scratch_dir();
    fs::remove(bin + "/unzip");
    fs::remove(bin + "/arj");
    int set = setup_with({"unzip", "arj"});
    if (set < 0) GTEST_SKIP() << "unpackers not installed";
    // The zip archives of the first round would otherwise still be there in the second, and the
    // count of four blocks would not hold.
    for (const auto& e : fs::directory_iterator(tree)) fs::remove_all(e.path());
    // game[1] would match game1, x*? would match xab: each pair holds other games.
    make_archive(kind, std::string("game[1].") + kind, game_files(maze, std::string("m1") + kind));
    make_archive(kind, std::string("game1.") + kind, game_files(rally, std::string("r1") + kind));
    make_archive(kind, std::string("x*?.") + kind, game_files(rally, std::string("r2") + kind));
    make_archive(kind, std::string("xab.") + kind, game_files(maze, std::string("m2") + kind));
    open_log();
    run_options.check_archives = 1;
    run(3, tree);
    std::fclose(run_options.log_file);
    run_options.log_file = nullptr;
    std::vector<std::string> blocks = archive_blocks();
    ASSERT_EQ(blocks.size(), 4u) << kind;
    std::string p = prefix_of(tree);
    for (const std::string& b : blocks) {
      // The dot after the name is part of the search. Were game[1].zip read as a pattern,
      // game1.zip would be unpacked for it, and its block would name Brass Badger Rally where the
      // maze is expected.
      bool maze_expected = b.find(p + "game[1].") != std::string::npos || b.find(p + "xab.") != std::string::npos;
      EXPECT_NE(b.find(maze_expected ? "Mossy Marble Maze" : "Brass Badger Rally"), std::string::npos) << b;
    }
  }
}

TEST_F(archive_test, failing_unpacker_and_runaway_unpackers_are_passed_over) {
  games = {maze, rally};
  load_database();
  // A plain game beside the archives shows that the run goes on.
  place(rally, "plain");
  tmp.write("tree/broken.zip", "PK\x03\x04 this is no archive at all");
  // The fake unpacker takes its time, then leaves a game: only if it is not stopped.
  std::vector<std::string> files = game_files(maze, "src");
  // Picks the program by name, so that the order of the listing does not matter.
  std::string maze_exe = files[0].find("MAZE.EXE") != std::string::npos ? files[0] : files[1];
  // $8 is the eighth argument after the program, taken as the place to unpack to. This ties the
  // script to the order in which unpack_arguments() builds the vector for arj.
  script("arj", "sleep 5; cp '" + maze_exe + "' \"$8\"");
  tmp.write("tree/slow.arj", "arj");
  int set = setup_with({"unzip"});
  if (set < 0) GTEST_SKIP() << "unzip not installed";
  // One second against the script's sleep of five. The variable has no effect until
  // read_unpack_limits() reads it.
  env_setting seconds("PURGATEX_UNPACK_SECONDS", "1");
  read_unpack_limits();
  open_log();
  run_options.check_archives = 1;
  run(3, tree);
  EXPECT_TRUE(archive_blocks().empty());
  EXPECT_EQ(scan_totals.games_found, 1);
  EXPECT_EQ(scan_totals.files_checked, 3);  // two archives and rally.com
}

// An unpacker that cannot be started: the archive is passed over like one
// that failed, and stays where it is, with the run going on.
TEST_F(archive_test, an_unpacker_that_cannot_start_leaves_the_archive_alone) {
  games = {maze, rally};
  load_database();
  int set = setup_with({"unzip"});
  if (set < 0) GTEST_SKIP() << "unzip not installed";
  place(rally, "plain");
  std::string path = make_archive("zip", "maze.zip", game_files(maze, "src"));
  open_log();
  run_options.check_archives = 1;
  {
    // Set only around the run: the set-up and the making of the archive come first, since zip has
    // to be started for real.
    os_fault fault(fault_start);
    run(mode_clean, tree);
    // Shows that a start was attempted at all; otherwise an archive check that did nothing would
    // pass too.
    EXPECT_GT(fault.calls(), 0);
  }
  EXPECT_TRUE(archive_blocks().empty());
  EXPECT_TRUE(exists(path));
  EXPECT_EQ(scan_totals.games_found, 1);  // the plain game
  // The failed start is not reported to the user, not even in clean mode.
  EXPECT_TRUE(fe().messages().empty());
}

TEST_F(archive_test, archive_that_fills_the_scratch_directory_is_stopped) {
  games = {maze, rally};
  load_database();
  int set = setup_with({"unzip"});
  if (set < 0) GTEST_SKIP() << "unzip not installed";
  std::vector<std::string> files = game_files(maze, "src");
  // Zeros pack into almost nothing but unpack into 8 MiB.
  tmp.write("src/huge.exe", std::string(8 << 20, '\0'));
  // Put first so that it is unpacked before the game's own files, and the limit is reached while
  // they are still to come.
  files.insert(files.begin(), tmp.file("src/huge.exe"));
  make_archive("zip", "bomb.zip", files);
  {
    env_setting bytes("PURGATEX_UNPACK_BYTES", "1M");
    read_unpack_limits();
    // 1M is 1 << 20 = 1,048,576 bytes, an eighth of what huge.exe unpacks to.
    EXPECT_EQ(unpack_limit_bytes(), 1 << 20);
    open_log();
    run_options.check_archives = 1;
    run(3, tree);
    std::fclose(run_options.log_file);
    run_options.log_file = nullptr;
    EXPECT_TRUE(archive_blocks().empty());
  }
  // Within the default limit the same archive is looked into.
  read_unpack_limits();
  open_log();
  run(3, tree);
  // The variable ended with its block, so the limit is 512 MiB again and the 8 MiB fit. This shows
  // that the limit, not the archive, stopped the first run.
  EXPECT_EQ(archive_blocks().size(), 1u);
}

TEST_F(archive_test, only_the_first_game_and_no_archive_inside_an_archive) {
  games = {maze, rally};
  load_database();
  int set = setup_with({"unzip"});
  if (set < 0) GTEST_SKIP() << "unzip not installed";
  std::vector<std::string> both = game_files(maze, "a");
  for (const std::string& f : game_files(rally, "b")) both.push_back(f);
  make_archive("zip", "both.zip", both);
  std::string inner = make_archive("zip", "inner.zip", game_files(rally, "c"));
  // Moved out of the tree, so that the walk can meet it only inside outer.zip.
  fs::rename(inner, tmp.file("inner.zip"));
  make_archive("zip", "outer.zip", {tmp.file("inner.zip")});
  open_log();
  run_options.check_archives = 1;
  run_options.all_files = 1;  // the inner archive is unpacked too, and examined as a file
  run(3, tree);
  std::vector<std::string> blocks = archive_blocks();
  // both.zip holds two games and gives one block; outer.zip gives none, since the rally files are
  // one archive further down.
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_NE(blocks[0].find("both.zip"), std::string::npos);
  EXPECT_EQ(scan_totals.games_found, 1);
}

struct limit_case {
  const char* text;
  int suffix;
  int ok;
  int64_t value;
};

// The settings are the same on every system.
struct archive_settings_test : scan_fixture {};

TEST_F(archive_settings_test, limit_settings) {
  // The last two rows overflow in different places: twenty nines are too many for int64_t as
  // digits, while 9999999999 fits and only the multiplication by 1 << 30 goes past about 9.2e18.
  // Signs, spaces and anything after the suffix are refused.
  const limit_case cases[] = {
      {"0", 0, 1, 0},         {"30", 0, 1, 30},       {"30", 1, 1, 30},   {"64K", 1, 1, 65536},
      {"3m", 1, 1, 3 << 20},  {"2G", 1, 1, int64_t(2) << 30},           {"2G", 0, 0, 0},
      {"", 1, 0, 0},          {"-5", 1, 0, 0},        {"+5", 1, 0, 0},    {" 5", 1, 0, 0},
      {"5 ", 1, 0, 0},        {"5KB", 1, 0, 0},       {"ten", 1, 0, 0},   {"99999999999999999999", 1, 0, 0},
      {"9999999999G", 1, 0, 0},
  };
  for (const limit_case& c : cases) {
    int64_t v = -1;
    EXPECT_EQ(parse_unpack_limit(c.text, c.suffix, &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  read_unpack_limits();
  EXPECT_EQ(unpack_limit_seconds(), default_unpack_seconds);
  EXPECT_EQ(unpack_limit_bytes(), default_unpack_bytes);
  env_setting bad("PURGATEX_UNPACK_SECONDS", "soon");
  int code = -1;
  // In the tests a fatal error arrives as an exception carrying the exit code. If none is thrown,
  // code stays -1 and the check below fails.
  try {
    read_unpack_limits();
  } catch (const fatal_exit& e) {
    code = e.code;
  }
  EXPECT_EQ(code, 1);
  EXPECT_EQ(fe().messages(), std::vector<std::string>{"Fatal Error: Bad value of PURGATEX_UNPACK_SECONDS: soon"});
}

}  // namespace
}  // namespace scan_test
