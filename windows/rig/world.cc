/*
 * Builds the world of a test on disk: a fresh root directory, the database in data and a directory
 * per game below tree. rig_world::build has to run before game_dir, which reads the games and the
 * tree path stored there. Sample games are computed from their number alone, so a number gives the
 * same game in every run.
 */
#include "windows/rig/world.h"

#include <windows.h>

#include <filesystem>
#include <system_error>

#include "base/text.h"

namespace fs = std::filesystem;

short_root::short_root() {
  static int serial = 0;
  // The drive of the temporary directory: the tests' own, never a drive
  // that maps the machine's whole file system.
  wchar_t temp[MAX_PATH] = L"C:\\";
  GetTempPathW(MAX_PATH, temp);
  std::string drive = fs::path(temp).root_name().u8string();
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string p = drive + "\\pw" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(serial++);
    std::error_code ec;
    // create_directory returns false for a name already taken, and the next serial is tried. After
    // 1000 failures path stays empty, which the destructor checks.
    if (fs::create_directory(fs::u8path(p), ec)) {
      path = p;
      return;
    }
  }
}

short_root::~short_root() {
  if (path.empty()) return;
  std::error_code ec;
  // Files left read-only by a test must not keep the tree alive.
  for (auto it = fs::recursive_directory_iterator(fs::u8path(path), ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::error_code pec;
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, pec);
  }
  fs::remove_all(fs::u8path(path), ec);
}

std::string short_root::make_dir(const std::string& name) const {
  std::string p = path + "\\" + name;
  std::error_code ec;
  fs::create_directories(fs::u8path(p), ec);
  return p;
}

db_game sample_game(int n, int files) {
  db_game g;
  g.description = "Test game " + std::to_string(n);
  g.exe_name = "game" + std::to_string(n) + ".exe";
  g.file_length = 50000 + static_cast<uint64_t>(n);
  for (int i = 0; i < 6; ++i) {
    g.main_stamp[i] = static_cast<uint8_t>(0x40 + n * 7 + i);
    g.verify_stamp[i] = static_cast<uint8_t>(0x90 + n * 3 + i);
    g.second_stamp[i] = static_cast<uint8_t>(0x10 + n * 5 + i);
  }
  // These two bytes keep main stamps apart for n from 0 to 32767, where the pattern above repeats
  // after 256: game 1 gets 01 80, game 257 gets 01 81.
  g.main_stamp[0] = static_cast<uint8_t>(n & 0xFF);
  g.main_stamp[1] = static_cast<uint8_t>((n >> 8) | 0x80);
  g.files.push_back(g.exe_name);
  for (int k = 1; k < files; ++k) g.files.push_back("data" + std::to_string(n) + "_" + std::to_string(k) + ".dat");
  return g;
}

std::string rig_world::build(const db_list& list) {
  games = list;
  data = root.make_dir("data");
  tree = root.make_dir("tree");
  std::string error = db_build(games, data);
  if (!error.empty()) return error;
  for (size_t i = 0; i < games.size(); ++i) {
    error = fake_game_dir(games[i], game_dir(i));
    if (!error.empty()) return error;
  }
  return "";
}

std::string rig_world::game_dir(size_t i) const {
  // game1.exe gives game1; a name without a dot is used whole. Games that differ only after the
  // first dot would share a directory.
  std::string name = games[i].exe_name.substr(0, games[i].exe_name.find('.'));
  return tree + "\\" + name;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(ascii_lower(c));
  return text;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(ascii_upper(c));
  return text;
}
