// Small archives written by the tests themselves: stored .zip, .rar
// (RAR 1.5-4.x, method "store") and .lzh (LHA level 0, method -lh0-), so
// that a member's name, its flags and its check sum are exactly what a test
// asks for. No Debian tool writes .rar or .lzh.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_archives {

struct member {
  std::string name;  // as stored: "/" and "\\" and ".." are kept as given
  std::string data;
  bool encrypted = false;  // the header says so; the data stays as it is
};

inline uint32_t crc32_of(const std::string& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline uint16_t crc16_of(const std::string& data) {
  uint16_t crc = 0;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
  }
  return crc;
}

inline void put16(std::string* s, unsigned v) {
  s->push_back(static_cast<char>(v & 0xFF));
  s->push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void put32(std::string* s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

// 1 January 2000, 12:00, as DOS packs it.
const uint16_t dos_date = ((2000 - 1980) << 9) | (1 << 5) | 1;
const uint16_t dos_time = 12 << 11;

inline std::string zip_bytes(const std::vector<member>& members) {
  std::string out, central;
  for (const member& m : members) {
    uint32_t offset = static_cast<uint32_t>(out.size());
    uint32_t crc = crc32_of(m.data);
    unsigned flags = m.encrypted ? 1 : 0;
    std::string local;
    put32(&local, 0x04034b50);
    put16(&local, 20), put16(&local, flags), put16(&local, 0);  // version, flags, method: stored
    put16(&local, dos_time), put16(&local, dos_date);
    put32(&local, crc), put32(&local, static_cast<uint32_t>(m.data.size())), put32(&local, static_cast<uint32_t>(m.data.size()));
    put16(&local, static_cast<unsigned>(m.name.size())), put16(&local, 0);
    out += local + m.name + m.data;
    put32(&central, 0x02014b50);
    put16(&central, 20), put16(&central, 20), put16(&central, flags), put16(&central, 0);
    put16(&central, dos_time), put16(&central, dos_date);
    put32(&central, crc), put32(&central, static_cast<uint32_t>(m.data.size())), put32(&central, static_cast<uint32_t>(m.data.size()));
    put16(&central, static_cast<unsigned>(m.name.size())), put16(&central, 0), put16(&central, 0);
    put16(&central, 0), put16(&central, 0), put32(&central, 0), put32(&central, offset);
    central += m.name;
  }
  uint32_t at = static_cast<uint32_t>(out.size());
  out += central;
  put32(&out, 0x06054b50);
  put16(&out, 0), put16(&out, 0);
  put16(&out, static_cast<unsigned>(members.size())), put16(&out, static_cast<unsigned>(members.size()));
  put32(&out, static_cast<uint32_t>(central.size())), put32(&out, at);
  put16(&out, 0);
  return out;
}

// The header check sum is the low 16 bits of the CRC-32 of what follows it.
inline std::string rar_block(unsigned type, unsigned flags, const std::string& body) {
  std::string rest;
  rest.push_back(static_cast<char>(type));
  put16(&rest, flags);
  put16(&rest, static_cast<unsigned>(7 + body.size()));
  rest += body;
  std::string out;
  put16(&out, crc32_of(rest) & 0xFFFF);
  return out + rest;
}

inline std::string rar_bytes(const std::vector<member>& members) {
  std::string out = std::string("Rar!\x1a\x07\x00", 7);
  std::string main;
  put16(&main, 0), put32(&main, 0);
  out += rar_block(0x73, 0, main);
  for (const member& m : members) {
    std::string body;
    put32(&body, static_cast<uint32_t>(m.data.size()));  // packed
    put32(&body, static_cast<uint32_t>(m.data.size()));  // unpacked
    body.push_back(0);                                    // host: MS-DOS
    put32(&body, crc32_of(m.data));
    put32(&body, (static_cast<uint32_t>(dos_date) << 16) | dos_time);
    body.push_back(20);    // version needed: 2.0
    body.push_back(0x30);  // method: store
    put16(&body, static_cast<unsigned>(m.name.size()));
    put32(&body, 0x20);  // attributes: archive
    body += m.name;
    // 0x8000: a data area follows the header; 0x04: it needs a password.
    out += rar_block(0x74, 0x8000 | (m.encrypted ? 0x04 : 0), body) + m.data;
  }
  out += rar_block(0x7B, 0x4000, "");
  return out;
}

inline std::string lzh_bytes(const std::vector<member>& members) {
  std::string out;
  for (const member& m : members) {
    std::string fields = "-lh0-";
    put32(&fields, static_cast<uint32_t>(m.data.size()));
    put32(&fields, static_cast<uint32_t>(m.data.size()));
    put16(&fields, dos_time), put16(&fields, dos_date);
    fields.push_back(0x20);  // attribute
    fields.push_back(0);     // header level 0
    fields.push_back(static_cast<char>(m.name.size()));
    fields += m.name;
    put16(&fields, crc16_of(m.data));
    unsigned sum = 0;
    for (unsigned char c : fields) sum += c;
    out.push_back(static_cast<char>(fields.size()));
    out.push_back(static_cast<char>(sum & 0xFF));
    out += fields + m.data;
  }
  out.push_back(0);
  return out;
}

// The archive of the kind named by its extension ("zip", "rar", "lzh").
inline std::string archive_bytes(const std::string& kind, const std::vector<member>& members) {
  if (kind == "zip") return zip_bytes(members);
  if (kind == "rar") return rar_bytes(members);
  return lzh_bytes(members);
}

}  // namespace test_archives
