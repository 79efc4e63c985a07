// Writing a game database: the game list as an administrator keeps it, the
// compiler that turns it into the scrambled data files, and fake game
// programs that carry a game's stamps where identification reads them.
//
// Portable (std::FILE and std::filesystem only), so that the tests of both
// programs can make their databases and game trees in-process. Paths are
// UTF-8. Every function that can fail returns an error text, "" on success.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/database/records.h"

// The format's limits.
const int db_max_games = 8191;        // main.ovl is read in one 64 KiB request
const int db_max_names = 5041;        // one game's names are read the same way
const int db_max_description = sizeof(verify_record::description) - 1;  // characters, without the terminator
const int db_ovl_files = ovl_slots;   // files0.ovl to files69.ovl

// One game of the list. A deleted game keeps its number free: its main.ovl
// entry holds 0, so identification never reaches it.
struct db_game {
  uint16_t number = 0;       // 0: the next number above every number given
  int deleted = 0;
  std::string description;   // at most 20 printable ASCII characters
  std::string exe_name;      // 8.3 name of the main program
  uint64_t file_length = 0;  // must fit in 32 bits
  uint8_t main_stamp[6] = {};
  uint8_t verify_stamp[6] = {};
  uint8_t second_stamp[6] = {};  // all zero: the game has none
  std::vector<std::string> files;  // 8.3 names, the main program usually among them
  int ovl = -1;              // overlay file for the names; -1: packed automatically
};
typedef std::vector<db_game> db_list;

// One data file's stored (scrambled) bytes.
struct db_file {
  int present = 0;
  std::vector<uint8_t> bytes;
};

// A whole database as files: purgatex.cfg, main.ovl, verify.ovl and the
// overlay files. What db_encode makes and what a reader loads.
struct db_image {
  db_file cfg, main, verify;
  db_file ovl[db_ovl_files];
};

// The file names of a database directory: purgatex.cfg, main.ovl and
// verify.ovl (in the order of db_image's fields), and filesN.ovl.
extern const char* const db_main_files[3];
std::string db_ovl_file(int n);

// How a game is named in messages: game 7 "Starfall Raiders".
std::string db_game_name(const db_game& game);
// A text for a message: control bytes but the tab (NUL among them) as \xNN
// escapes, so that nothing cuts the message short or moves the terminal.
std::string db_shown(const std::string& text);

// 1 when the name is a DOS 8.3 file name (1 to 8 characters, optionally a
// dot and 1 to 3 more, from the characters DOS allows in names).
int is_83_name(const std::string& name);

// Gives every game with number 0 its number: above the highest number
// given, in list order. Refuses repeated or out-of-range numbers.
std::string db_number_games(db_list* list);

// Numbers the games, validates every field, chains the games that share a
// main stamp and packs the names; fills the image. Nothing else is touched.
std::string db_encode(db_list list, db_image* out);

// Writes an image into dir: the files are made in a new directory beside
// dir and moved into place only when all of them are complete; overlay
// files of an older database beyond the new last one are removed.
std::string db_write_image(const db_image& image, const std::string& dir);

// db_encode then db_write_image: on any error nothing in dir changes.
std::string db_build(const db_list& list, const std::string& dir);

// Where read_stamp first reads a stamp meant to start at `start` in a file
// of `length` bytes: pulled back by fifths until the stamp fits.
int64_t first_stamp_position(uint32_t start, uint64_t length);

// Writes a zero-filled file of the game's file_length bytes with each stamp
// at the place where identification first reads it. Refuses lengths below
// 6 and stamps whose places overlap.
std::string fake_program(const db_game& game, const std::string& path);

// Makes dir (if needed) with the game's main program, named exe_name, and
// a small file for each of its other file names.
std::string fake_game_dir(const db_game& game, const std::string& dir);
