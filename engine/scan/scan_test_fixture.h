// What the scan tests share: a small game database built in-process, game
// directories made from it, a log file, and the recording front end.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/database/datafile.h"
#include "engine/database/stamp_index.h"
#include "engine/scan/exclusion.h"
#include "engine/scan/walk.h"
#include "engine/test_support/recording_front_end.h"
#include "tools/dbwrite.h"

namespace scan_test {

namespace fs = std::filesystem;

// A stamp of non-zero bytes that tells game and place apart.
inline void fill_stamp(uint8_t* s, unsigned game, unsigned place) {
  for (unsigned i = 0; i < 6; ++i) s[i] = static_cast<uint8_t>(0x21 + (game * 29 + place * 71 + i * 11) % 0xD0);
}

// A game with a main program of `length` bytes and the given other files.
inline db_game make_game(unsigned number, const std::string& description, const std::string& exe,
                         std::vector<std::string> files, uint64_t length = 3000) {
  db_game g;
  g.number = static_cast<uint16_t>(number);
  g.description = description;
  g.exe_name = exe;
  g.file_length = length;
  fill_stamp(g.main_stamp, number, 1);
  fill_stamp(g.verify_stamp, number, 2);
  g.files = std::move(files);
  return g;
}

// The directory entries of dir as the file system lists them: the order the
// engine must keep, since nothing is sorted.
inline std::vector<std::string> listed_names(const std::string& dir, bool dirs) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(fs::u8path(dir))) {
    std::error_code ec;
    if (e.is_symlink(ec)) continue;
    if (dirs ? e.is_directory(ec) : e.is_regular_file(ec)) out.push_back(e.path().filename().u8string());
  }
  return out;
}

inline std::string lower_if_folding(std::string s) {
  if (os_fold_case)
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

inline std::string read_text(const std::string& path) {
  std::vector<uint8_t> b = read_whole_file(path);
  return std::string(b.begin(), b.end());
}

inline bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(fs::u8path(path), ec));
}

// An environment variable set for the life of the guard, then put back.
struct env_setting {
  std::string name;
  std::string old;
  bool had;
  env_setting(const char* n, const std::string& value) : name(n) {
    const char* v = os_getenv(n);
    had = v != nullptr;
    if (had) old = v;
    os_setenv(n, value.c_str());
    read_environment(0);  // as start-up reads it
  }
  ~env_setting() {
    os_setenv(name.c_str(), had ? old.c_str() : nullptr);
    read_environment(0);
  }
};

// A recording front end that lets a test act when a line is shown: a file
// can vanish or change just before the engine reaches it.
struct hooked_front_end : recording_front_end {
  std::function<void(const std::string&)> on_line;
  void add_line(const char* text) override {
    recording_front_end::add_line(text);
    if (on_line) on_line(text ? text : "");
  }
};

struct scan_fixture : ::testing::Test {
  temp_dir tmp;
  recording_guard guard;
  db_list games;
  std::string db_dir;
  std::string tree;
  std::string log_path;
  std::string mif_path;

  recording_front_end& fe() { return guard.fe; }

  void SetUp() override {
    clear_exclusion_list();
    db_dir = tmp.make_dir("db");
    tree = tmp.make_dir("tree");
    log_path = tmp.file("scan.log");
    mif_path = tmp.file("scan.mif");
  }

  void TearDown() override {
    clear_exclusion_list();
  }

  // Compiles `games` into db_dir and loads it as the programs do.
  void load_database() {
    std::string err = db_build(games, db_dir);
    ASSERT_EQ(err, "");
    std::string dir = db_dir + os_sep;
    cfg_path = (dir + "purgatex.cfg").c_str();
    main_path = (dir + "main.ovl").c_str();
    verify_path = (dir + "verify.ovl").c_str();
    wipe_path = (dir + "wipenote.dat").c_str();
    for (int i = 0; i < ovl_slots; ++i) ovl_paths[i] = (dir + "files" + std::to_string(i) + ".ovl").c_str();
    read_config(cfg_path.c_str(), &the_cfg);
    build_stamp_index();
  }

  // Makes tree/rel ("/" between the parts of rel) and returns its path
  // with the system's separators.
  std::string subdir(const std::string& rel) {
    std::string dir = tree + os_sep;
    for (char c : rel) dir += c == '/' ? os_sep : c;
    std::error_code ec;
    fs::create_directories(fs::u8path(dir), ec);
    EXPECT_FALSE(ec) << dir;
    return dir;
  }

  // The game's programs and files in tree/sub (sub may be "" for tree itself).
  std::string place(const db_game& g, const std::string& sub) {
    std::string dir = sub.empty() ? tree : subdir(sub);
    std::string err = fake_game_dir(g, dir);
    EXPECT_EQ(err, "");
    return dir;
  }

  void open_log() {
    run_options.log_name = log_path.c_str();
    run_options.log_file = std::fopen(log_path.c_str(), "wb");
    ASSERT_NE(run_options.log_file, nullptr);
  }

  void open_mif() {
    run_options.mif_name = mif_path.c_str();
    run_options.mif_file = std::fopen(mif_path.c_str(), "wb");
    ASSERT_NE(run_options.mif_file, nullptr);
  }

  // The log so far (the stream is flushed by the engine).
  std::string log_text() { return read_text(log_path); }

  // The log with its header's date and time replaced by "<time>", after
  // checking the header's form.
  std::string log_without_time() {
    std::string t = log_text();
    const std::string head = "Purgatex Log File.    ";
    size_t at = 0;
    for (;;) {
      at = t.find(head, at);
      if (at == std::string::npos) break;
      size_t end = t.find("\n\n", at);
      EXPECT_NE(end, std::string::npos);
      std::string stamp = t.substr(at + head.size(), end - at - head.size());
      EXPECT_EQ(stamp.compare(0, 6, "Time: "), 0) << stamp;
      EXPECT_NE(stamp.find("    Date:"), std::string::npos) << stamp;
      t.replace(at + head.size(), end - at - head.size(), "<time>");
      at += head.size();
    }
    return t;
  }

  // The prefix the engine shows for a directory.
  std::string prefix_of(const std::string& dir) {
    mystring p;
    make_dir_prefix(dir.c_str(), &p);
    return std::string(p.c_str());
  }

  void run(int mode, const std::string& path) {
    run_options.mode = static_cast<search_mode>(mode);
    run_options.search_path = path.c_str();
    run_search();
  }

  // A batch run ends the program: exit code 0 is what it must end with.
  int run_batch(int mode, const std::string& path) {
    run_options.batch = 1;
    try {
      run(mode, path);
    } catch (const fatal_exit& e) {
      return e.code;
    }
    return -1;
  }

  // The log block the engine writes for a game in dir with these files (in
  // that order), none deleted unless `deleted` says so.
  std::string block(const db_game& g, const std::string& dir, const std::vector<std::string>& files, long long total,
                    long deleted = 0, long long bytes_deleted = 0) {
    std::string b = "Game found        : " + prefix_of(dir) + lower_if_folding(g.exe_name) + "\n";
    b += "Description       : " + g.description + "\n";
    b += "Exe size          : " + std::to_string(g.file_length) + " Bytes\n";
    b += "Files found       : " + std::to_string(files.size()) + "\n";
    b += "Total game size   : " + std::to_string(total) + " Bytes\n";
    if (!files.empty()) {
      b += "Game file names   :";
      for (size_t i = 0; i < files.size(); ++i) {
        if (i % static_cast<size_t>(program_settings.names_per_line) == 0) b += "\n ";
        std::string n = lower_if_folding(files[i]);
        if (n.size() < 13) n.append(13 - n.size(), ' ');
        b += n;
      }
      b += "\n";
    }
    if (deleted > 0) {
      b += "Files deleted     : " + std::to_string(deleted) + "\n";
      b += "Files deleted size: " + std::to_string(bytes_deleted) + " Bytes\n";
    }
    return b + "\n";
  }
};

// Size of a file, or -1.
inline long long file_size(const std::string& path) {
  std::error_code ec;
  auto n = fs::file_size(fs::u8path(path), ec);
  return ec ? -1 : static_cast<long long>(n);
}

}  // namespace scan_test
