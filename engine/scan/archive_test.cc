// The archive check: which files are archives, a game inside an archive in
// each mode, awkward names inside and outside, damaged, encrypted, cut and
// oversized archives, each case read in the process and, where the
// unpacker is installed, by the unpacker, with the same outcome; then the
// unpackers' own part: the scratch directory, failing and runaway
// unpackers, the clean-up. The unpackers and the stand-ins made here are
// POSIX programs: skipped where the separator is the backslash.
#include "engine/scan/archive.h"

#include <cstdlib>

#include "engine/scan/scan_test_fixture.h"
#include "platform/archive_reader.h"
#include "platform/os.h"
#include "platform/test_archives.h"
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

struct archive_test : scan_fixture {
  db_game maze = make_game(1, "Mossy Marble Maze", "MAZE.EXE", {"MAZE.EXE", "MAZE.DAT"});
  db_game rally = make_game(2, "Brass Badger Rally", "rally.com", {"rally.com", "tracks.dat"}, 2500);
  std::string bin, scratch_parent;

  void SetUp() override {
    if (os_sep != '/') GTEST_SKIP() << "POSIX unpackers only";
    scan_fixture::SetUp();
    bin = tmp.make_dir("bin");
    scratch_parent = tmp.make_dir("scratch");
  }
  void TearDown() override {
    remove_scratch_dir();
    use_unpackers_only(0);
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

  // The members of an archive made of files on disk, by their base names.
  static std::vector<test_archives::member> members_of(const std::vector<std::string>& files) {
    std::vector<test_archives::member> out;
    for (const std::string& f : files) out.push_back({f.substr(f.rfind('/') + 1), read_text(f)});
    return out;
  }

  std::string write_archive(const std::string& name, const std::string& bytes) {
    std::string path = tree + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    return path;
  }

  // The "Archive not examined" notes of the log.
  std::vector<std::string> log_notes() {
    std::vector<std::string> out;
    std::string t = log_text();
    const std::string head = "Archive not examined  : ";
    for (size_t at = t.find(head); at != std::string::npos; at = t.find(head, at + 1))
      out.push_back(t.substr(at + head.size(), t.find('\n', at) - at - head.size()));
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
  // Only arj and lha are there: .zip and .rar files are archives only where
  // they are read in the process.
  for (int only_unpackers : {0, 1}) {
    SCOPED_TRACE(only_unpackers);
    use_unpackers_only(only_unpackers);
    remove_scratch_dir();
    int set = setup_with({"arj", "lha"});
    if (set < 0) GTEST_SKIP() << "unpackers not installed";
    ASSERT_EQ(set, 1);
    int read_here = !only_unpackers;
    const archive_name_case cases[] = {
        {"games.arj", 1, archive_arj},         {"GAMES.ARJ", 1, archive_arj},         {"a.b.Lzh", 1, archive_lzh},
        {"x.zip", read_here, archive_zip},     {"x.ZIP", read_here, archive_zip},     {"x.rar", read_here, archive_rar},
        {"game.arj.bak", 0, -1},               {"arj", 0, -1},                        {"x.arjx", 0, -1},
        {"dir.arj/file", 0, -1},               {"", 0, -1},
    };
    for (const archive_name_case& c : cases) {
      int kind = -1;
      EXPECT_EQ(is_archive(c.name, &kind), c.result) << c.name;
      EXPECT_EQ(kind, c.kind) << c.name;
    }
    fs::remove(bin + "/arj");
    fs::remove(bin + "/lha");
  }
}

// Without any unpacker the kinds read in the process are still looked
// into; nothing needs a scratch directory then.
TEST_F(archive_test, no_unpacker_no_scratch_directory) {
  env_setting path("PATH", bin);
  env_setting t("TMP", scratch_parent);
  EXPECT_EQ(setup_archive_check(), 1);
  EXPECT_STREQ(scratch_directory(), "");
  EXPECT_TRUE(listed_names(scratch_parent, true).empty());
  int kind = -1;
  EXPECT_EQ(is_archive("x.zip", &kind), 1);
  EXPECT_EQ(is_archive("x.lzh", &kind), 1);
  EXPECT_EQ(is_archive("x.arj", &kind), 0);
  use_unpackers_only(1);
  EXPECT_EQ(setup_archive_check(), 0);
  EXPECT_STREQ(scratch_directory(), "");
  EXPECT_EQ(is_archive("x.zip", &kind), 0);
}

TEST_F(archive_test, scratch_directory_is_private_and_goes_with_its_contents) {
  use_unpackers_only(1);  // the unpackers' own part, shown with unzip
  int set = setup_with({"unzip"});
  if (set < 0) GTEST_SKIP() << "unzip not installed";
  ASSERT_EQ(set, 1);
  std::string s = scratch_directory();
  ASSERT_EQ(s.rfind(scratch_parent + "/ung", 0), 0u) << s;
  ASSERT_EQ(s.back(), '/');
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
  tmp.write(s.substr(tmp.path.size() + 1) + "a.exe", "x");
  std::string ro = s + "ro.com";
  tmp.write(ro.substr(tmp.path.size() + 1), "y");
  fs::permissions(ro, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  tmp.write(s.substr(tmp.path.size() + 1) + "sub/deeper/z.dat", "z");
  // ... and what no listing shows: a link (its target stays) and a pipe.
  std::string target = tmp.write("target.txt", "keep me");
  fs::create_symlink(target, s + "link.exe");
  fs::create_directory_symlink(tmp.path, s + "sub/up");
  ASSERT_EQ(run_tool({"mkfifo", s + "pipe.com"}), 0);
  remove_scratch_dir();
  EXPECT_EQ(read_text(target), "keep me");
  EXPECT_FALSE(exists(s));
  EXPECT_STREQ(scratch_directory(), "");
  remove_scratch_dir();  // nothing left to do
}

// The scratch directory goes where TMP said when the run began: a later
// change of the environment is not seen.
TEST_F(archive_test, the_scratch_place_is_the_one_read_at_start_up) {
  use_unpackers_only(1);
  script("unzip", "exit 0");
  std::string later = tmp.make_dir("later");
  env_setting path("PATH", bin);
  env_setting t("TMP", scratch_parent);
  os_setenv("TMP", later.c_str());
  ASSERT_EQ(setup_archive_check(), 1);
  std::string s = scratch_directory();
  EXPECT_EQ(s.rfind(scratch_parent + "/ung", 0), 0u) << s;
  EXPECT_TRUE(listed_names(later, true).empty());
  remove_scratch_dir();
}

TEST_F(archive_test, unrar_first_then_unrar_free) {
  use_unpackers_only(1);  // the unpackers' own part, shown with unzip
  script("unrar-free", "exit 0");
  env_setting t("TMP", scratch_parent);
  {
    env_setting path("PATH", bin);
    ASSERT_EQ(setup_archive_check(), 1);
  }
  myvector<mystring> args;
  ASSERT_EQ(unpack_arguments(archive_rar, "/g/x.rar", &args), 1);
  EXPECT_EQ(std::string(args[0].c_str()), bin + "/unrar-free");
  remove_scratch_dir();
  script("unrar", "exit 0");
  {
    env_setting path("PATH", bin);
    ASSERT_EQ(setup_archive_check(), 1);
  }
  ASSERT_EQ(unpack_arguments(archive_rar, "/g/x.rar", &args), 1);
  EXPECT_EQ(std::string(args[0].c_str()), bin + "/unrar");
  // unrar would expand a wildcard in the name: such an archive is not handed over.
  EXPECT_EQ(unpack_arguments(archive_rar, "/g/x*.rar", &args), 0);
  EXPECT_EQ(unpack_arguments(archive_rar, "/g/x[1].rar", &args), 1);
}

TEST_F(archive_test, a_scratch_directory_swapped_for_a_link_is_cleared_through_what_was_opened) {
  use_unpackers_only(1);  // the unpackers' own part, shown with unzip
  int set = setup_with({"unzip"});
  if (set < 0) GTEST_SKIP() << "unzip not installed";
  ASSERT_EQ(set, 1);
  std::string s = scratch_directory();
  std::string dir = s.substr(0, s.size() - 1);
  tmp.write(dir.substr(tmp.path.size() + 1) + "/unpacked.exe", "x");
  std::string victim = tmp.make_dir("victim");
  tmp.write("victim/keep.exe", "someone else's");
  fs::rename(dir, dir + ".moved");
  fs::create_directory_symlink(victim, dir);
  remove_scratch_dir();
  EXPECT_EQ(read_text(victim + "/keep.exe"), "someone else's");
  EXPECT_TRUE(fs::is_symlink(dir)) << "what was put in its place is not the program's to remove";
  EXPECT_TRUE(fs::is_empty(dir + ".moved")) << "the directory the program made was emptied all the same";
  EXPECT_STREQ(scratch_directory(), "");
}

TEST_F(archive_test, an_unpacker_writes_into_the_scratch_directory_even_when_its_path_is_swapped) {
  use_unpackers_only(1);  // the unpackers' own part, shown with unzip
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
    env_setting path("PATH", bin);
    env_setting t("TMP", scratch_parent);
    ASSERT_EQ(setup_archive_check(), 1);
  }
  open_log();
  run_options.check_archives = 1;
  run(mode_log, tree);
  int links = 0;
  for (const auto& e : fs::directory_iterator(scratch_parent)) links += fs::is_symlink(e.symlink_status());
  ASSERT_EQ(links, 1) << "the stand-in swapped the path";
  EXPECT_TRUE(fs::is_empty(victim)) << "nothing is unpacked through the link";
  EXPECT_EQ(archive_blocks().size(), 1u) << "what was unpacked is examined where it was written";
}

TEST_F(archive_test, an_archive_is_unpacked_from_the_directory_the_walk_holds) {
  use_unpackers_only(1);  // the unpackers' own part, shown with unzip
  games = {maze, rally};
  load_database();
  std::string unzip = real_program("unzip");
  if (unzip.empty()) GTEST_SKIP() << "unzip not installed";
  subdir("a");
  std::string listed = make_archive("zip", "a/x.zip", game_files(maze, "m"));
  std::string other = tmp.make_dir("other");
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
  run(mode_clean, tree);
  std::vector<std::string> blocks = archive_blocks();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_NE(blocks[0].find("Mossy Marble Maze"), std::string::npos) << blocks[0];
  EXPECT_FALSE(exists(a + ".old/x.zip")) << "the listed archive, which was examined, is deleted";
  EXPECT_TRUE(exists(other + "/x.zip"));
}

TEST_F(archive_test, the_scratch_directory_inside_the_search_path_is_not_searched) {
  use_unpackers_only(1);  // the unpackers' own part, shown with unzip
  games = {maze, rally};
  load_database();
  std::string inside = subdir("tmp");
  std::string unzip = real_program("unzip");
  if (unzip.empty()) GTEST_SKIP() << "unzip not installed";
  fs::create_symlink(unzip, bin + "/unzip");
  {
    env_setting path("PATH", bin);
    env_setting t("TMP", inside);
    ASSERT_EQ(setup_archive_check(), 1);
  }
  ASSERT_EQ(std::string(scratch_directory()).rfind(inside + "/ung", 0), 0u);
  make_archive("zip", "x.zip", game_files(maze, "m"));
  open_log();
  run_options.check_archives = 1;
  run(mode_log, tree);
  EXPECT_EQ(scan_totals.games_found, 1) << "the unpacked program is no second game";
  EXPECT_EQ(archive_blocks().size(), 1u);
}

TEST_F(archive_test, unrar_that_is_unrar_free_takes_wildcards_in_names) {
  use_unpackers_only(1);  // the unpackers' own part, shown with unzip
  env_setting t("TMP", scratch_parent);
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
  EXPECT_EQ(std::string(args[0].c_str()), bin + "/unrar");
  bool literal = false;
  for (const mystring& a : args) literal |= std::string(a.c_str()) == "/g/x*.rar";
  EXPECT_TRUE(literal) << "the name is handed over as it is";
}

// The real unpackers, each found along PATH as a link to itself.
const char* const real_unpackers[] = {"unzip", "arj", "unrar", "unrar-free", "lha"};

bool unpacker_installed(const std::string& kind) {
  auto there = [](const char* p) { return !os_find_program(p).empty(); };
  if (kind == "zip") return there("unzip");
  if (kind == "rar") return there("unrar") || there("unrar-free");
  if (kind == "lzh") return there("lha");
  return there("arj");
}

struct archive_cases : archive_test {
  // Sets the check up with every real unpacker there is, reading in the
  // process (0) or with the unpackers alone (1).
  void setup_reader(int unpackers) {
    remove_scratch_dir();
    use_unpackers_only(unpackers);
    for (const char* p : real_unpackers) {
      fs::remove(bin + "/" + p);
      std::string real = real_program(p);
      if (!real.empty()) fs::create_symlink(real, bin + "/" + p);
    }
    env_setting path("PATH", bin);
    env_setting t("TMP", scratch_parent);
    ASSERT_EQ(setup_archive_check(), 1);
  }

  // An archive of the kind made of the given files: by zip and arj
  // themselves, or written here.
  std::string archive_of(const std::string& kind, const std::string& name, const std::vector<std::string>& files) {
    if (kind == "zip" || kind == "arj") return make_archive(kind, name, files);
    return write_archive(name, test_archives::archive_bytes(kind, members_of(files)));
  }

  // A Search and Log over the tree: its log with the header's time masked.
  std::string log_run(int mode = mode_log) {
    open_log();
    run_options.check_archives = 1;
    run(mode, tree);
    std::fclose(run_options.log_file);
    run_options.log_file = nullptr;
    return log_without_time();
  }

  // The readers to try: in the process, and the unpacker where installed.
  std::vector<int> readers(const std::string& kind) {
    std::vector<int> r;
    if (kind != "arj") r.push_back(0);
    if (unpacker_installed(kind)) r.push_back(1);
    return r;
  }
};

struct mode_case {
  const char* kind;
  int mode;
  bool archive_left;
};

TEST_F(archive_cases, game_inside_an_archive_in_log_and_clean_mode) {
  games = {maze, rally};
  load_database();
  const mode_case cases[] = {{"zip", 3, true}, {"zip", 2, false}, {"rar", 3, true}, {"rar", 2, false},
                             {"lzh", 3, true}, {"lzh", 2, false}, {"arj", 3, true}, {"arj", 2, false}};
  int n = 0;
  for (const mode_case& c : cases) {
    for (int unpackers : readers(c.kind)) {
      SCOPED_TRACE(std::string(c.kind) + (unpackers ? " by its unpacker" : " in the process") + " mode " +
                   std::to_string(c.mode));
      setup_reader(unpackers);
      std::vector<std::string> files = game_files(maze, "src" + std::to_string(n++));
      std::string path = archive_of(c.kind, std::string("my games.") + c.kind, files);
      long long size = file_size(path);
      log_run(c.mode);
      std::string block = "Game found in     : " + prefix_of(tree) + "my games." + c.kind +
                          "\nDescription       : Mossy Marble Maze\nFile size         : " + std::to_string(size) +
                          " Bytes";
      if (c.mode == 2) block += "\nFiles deleted     : 1\nFiles deleted size: " + std::to_string(size) + " Bytes";
      EXPECT_EQ(archive_blocks(), std::vector<std::string>{block});
      EXPECT_EQ(exists(path), c.archive_left);
      EXPECT_EQ(scan_totals.files_checked, 1) << "the archive counts once, its files not at all";
      EXPECT_EQ(scan_totals.games_found, 1);
      EXPECT_TRUE(log_notes().empty());
      std::remove(path.c_str());
    }
  }
}

// One tree of archives of each kind: a game, a bomb past the limit, one
// damaged, one encrypted, one cut short, and one whose names climb out of
// any directory or name one of the test's own. Read in the process and by
// the unpacker, the same games are found, the same log written, and the
// same archives named as not examined; nothing is written outside.
TEST_F(archive_cases, the_reader_and_the_unpackers_agree_on_every_case) {
  games = {maze, rally};
  load_database();
  env_setting limit("PURGATEX_UNPACK_BYTES", "1M");
  std::string escaped = tmp.path + "/escaped";
  for (const std::string kind : {"zip", "rar", "lzh"}) {
    SCOPED_TRACE(kind);
    for (const auto& e : fs::directory_iterator(tree)) fs::remove_all(e.path());
    std::vector<std::string> maze_files = game_files(maze, "m-" + kind);
    std::vector<std::string> rally_files = game_files(rally, "r-" + kind);
    std::vector<test_archives::member> rally_members = members_of(rally_files);
    std::string game = archive_of(kind, "game." + kind, maze_files);
    // Zeros that pack into almost nothing (stored where no tool packs them).
    std::string huge = tmp.write("HUGE-" + kind + "/HUGE.EXE", std::string(3 << 20, '\0'));
    std::vector<std::string> bomb_files = rally_files;
    bomb_files.insert(bomb_files.begin(), huge);
    std::string bomb = archive_of(kind, "bomb." + kind, bomb_files);
    // A byte of the game program changed (of its name in .rar, whose
    // stored content no reader checks).
    std::string bytes = test_archives::archive_bytes(kind, rally_members);
    std::string changed = bytes;
    if (kind == "rar") changed[changed.find("rally.com")] = 'R';
    else changed[changed.find(rally_members[0].name == "rally.com" ? rally_members[0].data : rally_members[1].data) + 100] ^= 0x55;
    std::string damaged = write_archive("damaged." + kind, changed);
    std::string cut = write_archive("cut." + kind, bytes.substr(0, bytes.size() / 2));
    std::vector<std::string> skipped = {bomb, damaged, cut};
    // .lzh knows no passwords; a .zip is locked by zip itself (a .rar
    // further down).
    std::string locked;
    if (kind == "zip") {
      locked = tree + "/locked.zip";
      std::vector<std::string> args = {"zip", "-q", "-j", "-P", "secret", locked};
      args.insert(args.end(), rally_files.begin(), rally_files.end());
      ASSERT_EQ(run_tool(args), 0);
      skipped.push_back(locked);
    }
    std::vector<test_archives::member> climbing = rally_members;
    climbing[0].name = "../../../escaped/" + climbing[0].name;
    climbing[1].name = escaped + "/" + climbing[1].name;
    std::string paths = write_archive("paths." + kind, test_archives::archive_bytes(kind, climbing));

    std::string first_log;
    for (int unpackers : readers(kind)) {
      SCOPED_TRACE(unpackers ? "by its unpacker" : "in the process");
      setup_reader(unpackers);
      fe().calls.clear();
      std::string log = log_run();
      std::vector<std::string> blocks = archive_blocks();
      ASSERT_EQ(blocks.size(), 2u) << log;
      std::sort(blocks.begin(), blocks.end());
      EXPECT_NE(blocks[0].find(game), std::string::npos);
      EXPECT_NE(blocks[0].find("Mossy Marble Maze"), std::string::npos);
      EXPECT_NE(blocks[1].find(paths), std::string::npos);
      EXPECT_NE(blocks[1].find("Brass Badger Rally"), std::string::npos);
      EXPECT_FALSE(exists(escaped)) << "nothing is written where a name inside leads";
      EXPECT_FALSE(exists(tmp.path + "/../escaped"));
      // The notes name the archives passed over, by path. The reader names
      // each of them; an unpacker only those it failed on (unrar-free ends
      // a damaged .rar as it ends a warning), never another one.
      std::vector<std::string> noted;
      for (const std::string& n : log_notes()) noted.push_back(n.substr(0, n.rfind(" (")));
      std::sort(noted.begin(), noted.end());
      std::vector<std::string> want = skipped;
      std::sort(want.begin(), want.end());
      if (!unpackers) {
        EXPECT_EQ(noted, want) << log;
      } else {
        EXPECT_TRUE(std::includes(want.begin(), want.end(), noted.begin(), noted.end())) << log;
        EXPECT_NE(std::find(noted.begin(), noted.end(), bomb), noted.end());
      }
      // The console names them too, as they are met.
      EXPECT_EQ(fe().matching("add_line|Archive not examined: ").size(), noted.size());
      if (!unpackers) {
        std::map<std::string, std::string> why;
        for (const std::string& n : log_notes()) why[n.substr(0, n.rfind(" ("))] = n.substr(n.rfind(" (") + 2);
        EXPECT_EQ(why[bomb], "more than PURGATEX_UNPACK_BYTES unpacked)");
        EXPECT_EQ(why[damaged], "damaged)");
        EXPECT_EQ(why[cut], "damaged)");
        if (!locked.empty()) {
          EXPECT_EQ(why[locked], "encrypted)");
        }
      }
      // The same log but for the notes.
      std::string masked = log;
      for (size_t at; (at = masked.find("Archive not examined  : ")) != std::string::npos;)
        masked.erase(at, masked.find('\n', at) + 1 - at);
      if (first_log.empty()) first_log = masked;
      else EXPECT_EQ(masked, first_log);
    }
    if (kind == "rar") {
      // No tool locks a .rar: its member only says it needs a password.
      // unrar-free takes that for nothing and unpacks it as it is (a real
      // password would have left it unreadable); the reader passes it over.
      for (const auto& e : fs::directory_iterator(tree)) fs::remove_all(e.path());
      std::vector<test_archives::member> m = rally_members;
      for (auto& e : m) e.encrypted = e.name == "rally.com";
      locked = write_archive("locked.rar", test_archives::archive_bytes(kind, m));
      setup_reader(0);
      log_run();
      EXPECT_TRUE(archive_blocks().empty());
      EXPECT_EQ(log_notes(), std::vector<std::string>{locked + " (encrypted)"});
    }
  }
}

// .arj files come out of the scratch directory in the archive's own order,
// whichever order the directory lists them in: the game stored first is the
// one found.
TEST_F(archive_cases, files_are_examined_in_the_archives_order) {
  games = {maze, rally};
  load_database();
  std::vector<std::string> m = game_files(maze, "m"), r = game_files(rally, "r");
  std::vector<std::string> maze_first = m, rally_first = r;
  maze_first.insert(maze_first.end(), r.begin(), r.end());
  rally_first.insert(rally_first.end(), m.begin(), m.end());
  for (const std::string kind : {"zip", "rar", "lzh", "arj"}) {
    for (int unpackers : readers(kind)) {
      if (unpackers && kind != "arj") continue;  // the other unpackers keep the directory's order
      SCOPED_TRACE(kind);
      setup_reader(unpackers);
      for (const auto& e : fs::directory_iterator(tree)) fs::remove_all(e.path());
      subdir("a"), subdir("b");
      std::string a = archive_of(kind, "a/both." + kind, maze_first);
      std::string b = archive_of(kind, "b/both." + kind, rally_first);
      log_run();
      std::vector<std::string> blocks = archive_blocks();
      ASSERT_EQ(blocks.size(), 2u);
      for (const std::string& block : blocks) {
        bool is_a = block.find(a) != std::string::npos;
        EXPECT_NE(block.find(is_a ? "Mossy Marble Maze" : "Brass Badger Rally"), std::string::npos) << block;
      }
    }
  }
}

TEST_F(archive_cases, an_archive_deeper_than_any_path_buffer_is_examined) {
  games = {maze, rally};
  load_database();
  std::string zip = make_archive("zip", "deep.zip", game_files(maze, "m"));
  std::string bytes = read_text(zip);
  std::remove(zip.c_str());
  const std::string level(120, 'd');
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
  for (int unpackers : readers("zip")) {
    SCOPED_TRACE(unpackers);
    setup_reader(unpackers);
    log_run();
    EXPECT_EQ(archive_blocks().size(), 1u);
    EXPECT_EQ(scan_totals.games_found, 1);
  }
  {
    cwd_guard cwd;
    fs::current_path(fs::u8path(tree));
    for (int i = 0; i < depth; ++i) fs::current_path(level);
    for (int i = 0; i < depth; ++i) {
      fs::current_path("..");
      fs::remove_all(level);
    }
  }
}

TEST_F(archive_cases, wildcard_characters_in_names_stand_for_themselves) {
  games = {maze, rally};
  load_database();
  for (const std::string kind : {"zip", "arj"}) {
    for (int unpackers : readers(kind)) {
      SCOPED_TRACE(kind + (unpackers ? " by its unpacker" : " in the process"));
      setup_reader(unpackers);
      for (const auto& e : fs::directory_iterator(tree)) fs::remove_all(e.path());
      // game[1] would match game1, x*? would match xab: each pair holds other games.
      make_archive(kind, "game[1]." + kind, game_files(maze, "m1" + kind));
      make_archive(kind, "game1." + kind, game_files(rally, "r1" + kind));
      make_archive(kind, "x*?." + kind, game_files(rally, "r2" + kind));
      make_archive(kind, "xab." + kind, game_files(maze, "m2" + kind));
      log_run();
      std::vector<std::string> blocks = archive_blocks();
      ASSERT_EQ(blocks.size(), 4u);
      std::string p = prefix_of(tree);
      for (const std::string& b : blocks) {
        bool maze_expected = b.find(p + "game[1].") != std::string::npos || b.find(p + "xab.") != std::string::npos;
        EXPECT_NE(b.find(maze_expected ? "Mossy Marble Maze" : "Brass Badger Rally"), std::string::npos) << b;
      }
    }
  }
}

TEST_F(archive_cases, failing_unpacker_and_runaway_unpackers_are_passed_over) {
  games = {maze, rally};
  load_database();
  // A plain game beside the archives shows that the run goes on.
  place(rally, "plain");
  std::string broken = tmp.write("tree/broken.zip", "PK\x03\x04 this is no archive at all");
  // The fake unpacker takes its time, then leaves a game: only if it is not stopped.
  std::vector<std::string> files = game_files(maze, "src");
  std::string maze_exe = files[0].find("MAZE.EXE") != std::string::npos ? files[0] : files[1];
  std::string slow = tmp.write("tree/slow.arj", "arj");
  for (int unpackers : readers("zip")) {
    SCOPED_TRACE(unpackers);
    setup_reader(unpackers);
    script("arj", "sleep 5; cp '" + maze_exe + "' \"$8\"");
    env_setting seconds("PURGATEX_UNPACK_SECONDS", "1");
    log_run();
    EXPECT_TRUE(archive_blocks().empty());
    EXPECT_EQ(scan_totals.games_found, 1);
    std::vector<std::string> notes = log_notes();
    std::sort(notes.begin(), notes.end());
    std::vector<std::string> want = {broken + (unpackers ? " (the unpacker failed)" : " (damaged)")};
    if (exists(slow)) want.push_back(slow + " (not unpacked)");
    EXPECT_EQ(scan_totals.files_checked, static_cast<int64_t>(want.size()) + 1);  // the archives and rally.com
    EXPECT_EQ(notes, want);
    std::remove(slow.c_str());  // its unpacker once is enough
  }
}

TEST_F(archive_cases, an_archive_past_the_unpack_limit_is_passed_over) {
  games = {maze, rally};
  load_database();
  std::vector<std::string> files = game_files(maze, "src");
  // Zeros pack into almost nothing but unpack into 8 MiB.
  tmp.write("src/huge.exe", std::string(8 << 20, '\0'));
  files.insert(files.begin(), tmp.file("src/huge.exe"));
  std::string bomb = make_archive("zip", "bomb.zip", files);
  for (int unpackers : readers("zip")) {
    SCOPED_TRACE(unpackers);
    {
      env_setting bytes("PURGATEX_UNPACK_BYTES", "1M");
      setup_reader(unpackers);
      EXPECT_EQ(unpack_limit_bytes(), 1 << 20);
      log_run();
      EXPECT_TRUE(archive_blocks().empty());
      EXPECT_EQ(log_notes().size(), 1u);
      if (!unpackers) {
        EXPECT_EQ(fe().matching("add_line|Archive not examined: "),
                  std::vector<std::string>{"add_line|Archive not examined: " + bomb +
                                           " (more than PURGATEX_UNPACK_BYTES unpacked)"});
      }
    }
    // Within the default limit the same archive is looked into.
    setup_reader(unpackers);
    log_run();
    EXPECT_EQ(archive_blocks().size(), 1u);
    EXPECT_TRUE(log_notes().empty());
  }
}

TEST_F(archive_cases, only_the_first_game_and_no_archive_inside_an_archive) {
  games = {maze, rally};
  load_database();
  std::vector<std::string> both = game_files(maze, "a");
  for (const std::string& f : game_files(rally, "b")) both.push_back(f);
  make_archive("zip", "both.zip", both);
  std::string inner = make_archive("zip", "inner.zip", game_files(rally, "c"));
  fs::rename(inner, tmp.file("inner.zip"));
  make_archive("zip", "outer.zip", {tmp.file("inner.zip")});
  for (int unpackers : readers("zip")) {
    SCOPED_TRACE(unpackers);
    setup_reader(unpackers);
    run_options.all_files = 1;  // the inner archive is unpacked too, and examined as a file
    log_run();
    std::vector<std::string> blocks = archive_blocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_NE(blocks[0].find("both.zip"), std::string::npos);
    EXPECT_EQ(scan_totals.games_found, 1);
  }
}

// The in-process reader reads nothing from a disk that fails: the archive
// is passed over as damaged, the run goes on.
TEST_F(archive_cases, an_archive_that_cannot_be_read_is_named) {
  games = {maze, rally};
  load_database();
  setup_reader(0);
  std::string path = archive_of("lzh", "maze.lzh", game_files(maze, "src"));
  open_log();
  run_options.check_archives = 1;
  {
    os_fault fault(fault_read);
    run(mode_clean, tree);
    EXPECT_GT(fault.calls(), 0);
  }
  EXPECT_TRUE(archive_blocks().empty());
  EXPECT_TRUE(exists(path));
  EXPECT_EQ(log_notes(), std::vector<std::string>{path + " (damaged)"});
}

// The settings are the same on every system.
struct archive_settings_test : scan_fixture {};

TEST_F(archive_settings_test, a_bad_limit_ends_the_program_once_archives_are_looked_into) {
  env_setting bad("PURGATEX_UNPACK_SECONDS", "soon");
  int code = -1;
  try {
    setup_archive_check();
  } catch (const fatal_exit& e) {
    code = e.code;
  }
  EXPECT_EQ(code, 1);
  EXPECT_EQ(fe().messages(), std::vector<std::string>{"Fatal Error: Bad value of PURGATEX_UNPACK_SECONDS: soon"});
}

}  // namespace
}  // namespace scan_test
