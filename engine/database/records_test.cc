#include "engine/database/records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Unpacking and packing again gives back every byte of a record, so that no
// field is left out of one direction. The texts' last bytes are the
// exception: unpacking always ends a text within its field.
struct pattern {
  const char* name;
  std::function<uint8_t(int)> byte;
};

const std::vector<pattern> patterns = {
    {"zeros", [](int) { return uint8_t{0}; }},
    {"ones", [](int) { return uint8_t{0xFF}; }},
    {"counting", [](int i) { return static_cast<uint8_t>(i + 1); }},
    {"alternating", [](int i) { return static_cast<uint8_t>(i % 2 ? 0x55 : 0xAA); }},
};

struct record_kind {
  const char* name;
  int size;
  void (*round_trip)(const uint8_t* in, uint8_t* out);
};

const record_kind kinds[] = {
    {"cfg", cfg_record_size,
     [](const uint8_t* in, uint8_t* out) {
       cfg_record r;
       unpack_cfg(in, &r);
       pack_cfg(r, out);
     }},
    {"main entry", main_entry_size,
     [](const uint8_t* in, uint8_t* out) {
       main_entry e;
       unpack_main_entry(in, &e);
       pack_main_entry(e, out);
     }},
    {"verify", verify_record_size,
     [](const uint8_t* in, uint8_t* out) {
       verify_record r;
       unpack_verify(in, &r);
       pack_verify(r, out);
     }},
};

// The last bytes of the description and the program name in a verify record.
bool is_text_end(const record_kind& k, int i) { return k.size == verify_record_size && (i == 40 || i == 53); }

TEST(record_codec, every_byte_of_each_record_survives_a_round_trip) {
  for (const pattern& p : patterns)
    for (const record_kind& k : kinds) {
      SCOPED_TRACE(std::string(p.name) + ", " + k.name);
      uint8_t in[verify_record_size + 1], out[verify_record_size + 1];
      for (int i = 0; i < verify_record_size + 1; i++) in[i] = p.byte(i);
      std::memset(out, 0xEE, sizeof out);
      k.round_trip(in, out);
      for (int i = 0; i < k.size; i++) EXPECT_EQ(out[i], is_text_end(k, i) ? 0 : in[i]) << "byte " << i;
      EXPECT_EQ(out[k.size], 0xEE) << "packed past the record's " << k.size << " bytes";
    }
}

TEST(record_codec, numbers_are_little_endian) {
  uint8_t b[4] = {};
  put_le32(b, 0x11223344u);
  EXPECT_EQ(b[0], 0x44);
  EXPECT_EQ(b[3], 0x11);
  EXPECT_EQ(get_le32(b), 0x11223344u);
  put_le16(b, 0xA1B2);
  EXPECT_EQ(b[0], 0xB2);
  EXPECT_EQ(get_le16(b), 0xA1B2);
}

}  // namespace
