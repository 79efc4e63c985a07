// The records of the game database files as bytes: their scrambling, their
// layouts and the packing of each record. It depends on nothing else, so
// that the scanners and the database tool read and write the same layout.
#pragma once

#include <cstddef>
#include <cstdint>

// The one byte constant of the scrambling; chosen once, here.
const uint8_t data_scramble_k = 0x5B;

inline uint8_t descramble_byte(uint8_t stored) { return static_cast<uint8_t>(static_cast<uint8_t>(~stored) - data_scramble_k); }
inline uint8_t scramble_byte(uint8_t plain) { return static_cast<uint8_t>(~static_cast<uint8_t>(plain + data_scramble_k)); }
void descramble(void* buf, size_t n);
void scramble(void* buf, size_t n);

const uint16_t ovl_marker = 0x55AA;
const int ovl_slots = 70;
const int stamp_size = 6;

// Six zero bytes: the place a stamp is not, or a game without a second stamp.
inline bool is_blank_stamp(const uint8_t* s) {
  for (int i = 0; i < stamp_size; i++)
    if (s[i]) return false;
  return true;
}

// purgatex.cfg: 12 bytes.
struct cfg_record {
  uint16_t game_count;
  uint16_t last_ovl;
  uint16_t names_in_last_ovl;
  uint16_t duplicate_count;
  uint16_t deleted_count;
  uint16_t Ovl_verify;
};
const int cfg_record_size = 12;

// main.ovl: 8 bytes per game number.
struct main_entry {
  uint8_t main_stamp[6];
  uint16_t game_number;
};
const int main_entry_size = 8;

struct ovl_locator {
  uint16_t name_count;
  uint8_t ovl_number;
  uint32_t name_offset;
};

// verify.ovl: 73 bytes per game number, packed.
struct verify_record {
  uint8_t main_stamp[6];
  uint16_t reserved_1;
  uint8_t verify_stamp[6];
  uint8_t second_stamp[6];
  char description[21];
  char exe_name[13];
  uint32_t file_length;
  uint32_t reserved_2;
  ovl_locator locator;
  uint16_t next_linked;
  uint16_t Ovl_verify;
};
const int verify_record_size = 73;
const int ovl_name_size = 13;

// Numbers in the records are little-endian.
inline uint16_t get_le16(const uint8_t* b) { return static_cast<uint16_t>(b[0] | (b[1] << 8)); }
inline uint32_t get_le32(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
}
inline void put_le16(uint8_t* b, uint16_t v) {
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
}
inline void put_le32(uint8_t* b, uint32_t v) {
  for (int i = 0; i < 4; i++) b[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Packing of the records (plain bytes, not scrambled).
void unpack_cfg(const uint8_t* b, cfg_record* r);
void pack_cfg(const cfg_record& r, uint8_t* b);
void unpack_main_entry(const uint8_t* b, main_entry* e);
void pack_main_entry(const main_entry& e, uint8_t* b);
void unpack_verify(const uint8_t* b, verify_record* r);
void pack_verify(const verify_record& r, uint8_t* b);
