#include "engine/database/records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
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

TEST(record_codec, every_byte_of_each_record_survives_a_round_trip) {
  for (const pattern& p : patterns) {
    uint8_t in[verify_record_size], out[verify_record_size];
    for (int i = 0; i < verify_record_size; i++) in[i] = p.byte(i);

    std::memset(out, 0xEE, sizeof out);
    cfg_record c;
    unpack_cfg(in, &c);
    pack_cfg(c, out);
    EXPECT_EQ(0, std::memcmp(in, out, cfg_record_size)) << p.name;
    EXPECT_EQ(out[cfg_record_size], 0xEE) << p.name << ": cfg packs past its 12 bytes";

    std::memset(out, 0xEE, sizeof out);
    main_entry e;
    unpack_main_entry(in, &e);
    pack_main_entry(e, out);
    EXPECT_EQ(0, std::memcmp(in, out, main_entry_size)) << p.name;
    EXPECT_EQ(out[main_entry_size], 0xEE) << p.name << ": main entry packs past its 8 bytes";

    verify_record r;
    unpack_verify(in, &r);
    pack_verify(r, out);
    for (int i = 0; i < verify_record_size; i++) {
      if (i == 20 + 20 || i == 41 + 12) {
        EXPECT_EQ(out[i], 0) << p.name << ": text end at " << i;
        continue;
      }
      EXPECT_EQ(out[i], in[i]) << p.name << ": byte " << i;
    }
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
