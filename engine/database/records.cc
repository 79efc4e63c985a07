// Scrambling and packing of the database records.
#include "engine/database/records.h"

#include <cstring>

// ---- scrambling -----------------------------------------------------------

void descramble(void* buf, size_t n) {
  uint8_t* b = static_cast<uint8_t*>(buf);
  // Works in place, each byte independent of its position, so a buffer can be handled in pieces of
  // any length.
  for (size_t i = 0; i < n; i++) b[i] = descramble_byte(b[i]);
}

// Adding the constant and inverting wraps modulo 256: 0x41 becomes 0x9C, then 0x63, and descramble
// turns 0x63 back into 0x41. The arithmetic makes both directions the same mapping, so running
// either one twice restores the buffer.
void scramble(void* buf, size_t n) {
  uint8_t* b = static_cast<uint8_t*>(buf);
  for (size_t i = 0; i < n; i++) b[i] = scramble_byte(b[i]);
}

// ---- record layouts (little-endian, packed) -------------------------------

void unpack_cfg(const uint8_t* b, cfg_record* r) {
  // Fields are read one by one at fixed offsets, so neither the host's byte order nor padding in
  // the struct affects the layout. The caller provides all 12 bytes.
  r->game_count = get_le16(b + 0);
  r->last_ovl = get_le16(b + 2);
  r->names_in_last_ovl = get_le16(b + 4);
  r->duplicate_count = get_le16(b + 6);
  r->deleted_count = get_le16(b + 8);
  r->Ovl_verify = get_le16(b + 10);
}

void pack_cfg(const cfg_record& r, uint8_t* b) {
  put_le16(b + 0, r.game_count);
  put_le16(b + 2, r.last_ovl);
  put_le16(b + 4, r.names_in_last_ovl);
  put_le16(b + 6, r.duplicate_count);
  put_le16(b + 8, r.deleted_count);
  put_le16(b + 10, r.Ovl_verify);
}

void unpack_main_entry(const uint8_t* b, main_entry* e) {
  // A stamp is a plain run of bytes and is copied unchanged; only numbers go through the
  // little-endian helpers.
  std::memcpy(e->main_stamp, b, 6);
  e->game_number = get_le16(b + 6);
}

void pack_main_entry(const main_entry& e, uint8_t* b) {
  std::memcpy(b, e.main_stamp, 6);
  put_le16(b + 6, e.game_number);
}

void unpack_verify(const uint8_t* b, verify_record* r) {
  std::memcpy(r->main_stamp, b + 0, 6);
  r->reserved_1 = get_le16(b + 6);
  std::memcpy(r->verify_stamp, b + 8, 6);
  std::memcpy(r->second_stamp, b + 14, 6);
  // The texts take their full widths, bytes 20 to 40 and 41 to 53, including whatever follows a
  // terminator, so pack_verify can write those bytes back.
  std::memcpy(r->description, b + 20, 21);
  std::memcpy(r->exe_name, b + 41, 13);
  // The texts are shown and logged as C strings: a record without its
  // terminator must not lead a reader past the field.
  r->description[20] = 0;
  r->exe_name[12] = 0;
  r->file_length = get_le32(b + 54);
  r->reserved_2 = get_le32(b + 58);
  r->locator.name_count = get_le16(b + 62);
  r->locator.ovl_number = b[64];
  // An odd offset, since the one-byte number before it is not padded; get_le32 reads byte by byte
  // and needs no alignment.
  r->locator.name_offset = get_le32(b + 65);
  r->next_linked = get_le16(b + 69);
  r->Ovl_verify = get_le16(b + 71);
}

// The offsets must match unpack_verify exactly. Reserved fields are written back too, so a record
// that is read, changed and stored keeps them.
void pack_verify(const verify_record& r, uint8_t* b) {
  std::memcpy(b + 0, r.main_stamp, 6);
  put_le16(b + 6, r.reserved_1);
  std::memcpy(b + 8, r.verify_stamp, 6);
  std::memcpy(b + 14, r.second_stamp, 6);
  std::memcpy(b + 20, r.description, 21);
  std::memcpy(b + 41, r.exe_name, 13);
  put_le32(b + 54, r.file_length);
  put_le32(b + 58, r.reserved_2);
  put_le16(b + 62, r.locator.name_count);
  b[64] = r.locator.ovl_number;
  put_le32(b + 65, r.locator.name_offset);
  put_le16(b + 69, r.next_linked);
  // The last field ends at byte 72, which fills the 73 bytes of verify_record_size.
  put_le16(b + 71, r.Ovl_verify);
}
