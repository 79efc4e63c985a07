// A tiny database writer for the database tests: plain records packed and
// scrambled exactly as the readers expect them, so that each test can
// craft the few bytes it needs (also broken ones).
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/database/datafile.h"
#include "engine/database/stamp_index.h"
#include "engine/test_support/recording_front_end.h"

typedef std::vector<uint8_t> bytes;

inline bytes stored(bytes plain) {
  scramble(plain.data(), plain.size());
  return plain;
}

struct stamp6 {
  uint8_t b[6];
};

// A stamp whose bytes are all non-zero and tell seed apart.
inline stamp6 make_stamp(unsigned seed) {
  stamp6 s;
  for (int i = 0; i < 6; i++) s.b[i] = static_cast<uint8_t>(0x11 + (seed * 37 + static_cast<unsigned>(i) * 13) % 0xE0);
  return s;
}

inline cfg_record make_cfg(uint16_t games, uint16_t duplicates = 0, uint16_t deleted = 0) {
  cfg_record c{};
  c.game_count = games;
  c.duplicate_count = duplicates;
  c.deleted_count = deleted;
  c.Ovl_verify = ovl_marker;
  return c;
}

inline bytes cfg_bytes(const cfg_record& c) {
  bytes b(cfg_record_size);
  pack_cfg(c, b.data());
  return b;
}

inline bytes main_bytes(const std::vector<main_entry>& entries) {
  bytes b(entries.size() * main_entry_size);
  for (size_t i = 0; i < entries.size(); i++) pack_main_entry(entries[i], &b[i * main_entry_size]);
  return b;
}

inline bytes verify_bytes(const std::vector<verify_record>& records) {
  bytes b(records.size() * verify_record_size);
  for (size_t i = 0; i < records.size(); i++) pack_verify(records[i], &b[i * verify_record_size]);
  return b;
}

inline bytes names_bytes(const std::vector<std::string>& names) {
  bytes b(names.size() * ovl_name_size, 0);
  for (size_t i = 0; i < names.size(); i++)
    std::memcpy(&b[i * ovl_name_size], names[i].data(), std::min<size_t>(names[i].size(), ovl_name_size));
  return b;
}

// A game as the tests describe it.
struct tiny_game {
  stamp6 main_stamp{};
  stamp6 verify_stamp{};
  stamp6 second_stamp{};  // all zero: none
  uint32_t length = 0;
  std::string description;
  uint16_t next = 0;
  int deleted = 0;  // main.ovl entry 0
  ovl_locator locator{};
};

inline verify_record make_record(const tiny_game& g) {
  verify_record r{};
  std::memcpy(r.main_stamp, g.main_stamp.b, 6);
  std::memcpy(r.verify_stamp, g.verify_stamp.b, 6);
  std::memcpy(r.second_stamp, g.second_stamp.b, 6);
  std::strncpy(r.description, g.description.c_str(), sizeof r.description - 1);
  std::strncpy(r.exe_name, "game.exe", sizeof r.exe_name - 1);
  r.file_length = g.length;
  r.locator = g.locator;
  r.next_linked = g.next;
  r.Ovl_verify = ovl_marker;
  return r;
}

// The plain contents of a whole database; game i of `games` is number i+1.
struct tiny_db {
  cfg_record cfg = make_cfg(0);
  std::vector<tiny_game> games;

  std::vector<main_entry> main_entries() const {
    std::vector<main_entry> out;
    for (size_t i = 0; i < games.size(); i++) {
      main_entry e{};
      std::memcpy(e.main_stamp, games[i].main_stamp.b, 6);
      e.game_number = games[i].deleted ? 0 : static_cast<uint16_t>(i + 1);
      out.push_back(e);
    }
    return out;
  }
  std::vector<verify_record> records() const {
    std::vector<verify_record> out;
    for (const tiny_game& g : games) out.push_back(make_record(g));
    return out;
  }
  // Writes purgatex.cfg, main.ovl and verify.ovl; game_count follows the
  // list unless set already.
  void write(const temp_dir& dir) {
    if (cfg.game_count == 0) cfg.game_count = static_cast<uint16_t>(games.size());
    dir.write("purgatex.cfg", stored(cfg_bytes(cfg)));
    dir.write("main.ovl", stored(main_bytes(main_entries())));
    dir.write("verify.ovl", stored(verify_bytes(records())));
  }
};

// Sets or (value null) removes an environment variable.
// The environment changed, and read again as start-up reads it.
inline void set_env(const char* name, const char* value) {
  os_setenv(name, value);
  read_environment(0);
}

// Points the data paths at dir, as start-up does through PURGATEX.
inline void use_data_dir(const temp_dir& dir) {
  set_env("PURGATEX", dir.path.c_str());
  setup_data_paths();
}

