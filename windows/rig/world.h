// A small world for one test: a game database and a tree of fake games,
// in a private temporary directory that goes with the test.
#pragma once

#include <string>

#include "tools/dbwrite.h"

// Game n of the test worlds: "Test game n", main program gamen.exe,
// stamps derived from n, and `files` file names in all (the main program
// first, then datan_k.dat).
db_game sample_game(int n, int files);

// A new empty directory straight below the root of the temporary drive, with
// a short name, so that the paths of a world fit a line of the log unless
// a test makes them longer on purpose. Removed with everything in it.
struct short_root {
  std::string path;  // without a final separator
  short_root();
  ~short_root();
  short_root(const short_root&) = delete;
  short_root& operator=(const short_root&) = delete;
  std::string make_dir(const std::string& name) const;
};

struct rig_world {
  short_root root;
  std::string data;  // the database
  std::string tree;  // what the searches walk
  db_list games;

  // Writes the database of the games and, below tree, one directory per
  // game (named after its main program) with its files. "" on success.
  std::string build(const db_list& list);
  // Where game i (in list order) was put.
  std::string game_dir(size_t i) const;
};

// ASCII letter case of a path, as purgatew logs and shows paths.
std::string lower(std::string text);
std::string upper(std::string text);
