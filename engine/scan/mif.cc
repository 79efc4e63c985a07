// MIF rows: one DMI table row per game found, naming the main program by
// path, size, modification time and three check values.
#include "engine/scan/mif.h"

#include <cstring>
#include <ctime>

#include "engine/scan/names.h"
#include "engine/scan/report.h"

namespace {

const int64_t mif_region_size = 524288;
const int mif_sum_bytes = 32;

struct crc_table {
  uint16_t v[256];
};

// table[i] is the CRC of the single byte i: polynomial 0x1021, most
// significant bit first, initial value 0.
crc_table make_crc_table() {
  crc_table t;
  for (int i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    t.v[i] = crc;
  }
  return t;
}

const crc_table the_crc_table = make_crc_table();

}  // namespace

uint16_t crc16_update(uint16_t crc, uint8_t b) {
  unsigned index = ((crc >> 8) ^ b) & 0xFF;
  return static_cast<uint16_t>(((crc << 8) & 0xFFFF) ^ the_crc_table.v[index]);
}

int make_mif_row(os_dir* dir, const char* name, const char* full_path, mystring* row) {
  row->clear();
  os_stat_info st;
  if (os_stat(dir, name, &st) != 0) fe_fatal("Cannot get stats for file", nullptr);
  struct tm tm;
  std::memset(&tm, 0, sizeof tm);
  os_localtime(st.mtime, &tm);
  mystring date = mysprintf("%4d%.2d%.2d%.2d%.2d%.2d.000000-000", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                            tm.tm_hour, tm.tm_min, tm.tm_sec);

  int status = 0;
  os_file* f = os_open_read(dir, name, &status);
  if (!f) fe_fatal("Cannot open file", nullptr);
  int64_t size = st.size;
  if (size < mif_sum_bytes) {
    os_close(f);
    return 0;
  }

  unsigned char buf[65536];
  if (os_pread(f, 0, buf, mif_sum_bytes) != mif_sum_bytes) {
    os_close(f);
    return 0;
  }
  unsigned sum = 0;
  for (int i = 0; i < mif_sum_bytes; ++i) sum += buf[i];

  int64_t start = 0;
  int64_t length = size;
  if (size > mif_region_size) {
    start = (size - mif_region_size) / 2;
    length = mif_region_size;
  }
  uint16_t crc = 0;
  uint16_t crc3 = 0;
  int64_t offset = start;
  const int64_t end = start + length;
  while (offset < end) {
    int64_t want = end - offset;
    if (want > static_cast<int64_t>(sizeof buf)) want = sizeof buf;
    long n = os_pread(f, offset, buf, static_cast<size_t>(want));
    if (n <= 0) {  // the file became shorter than its region
      os_close(f);
      return 0;
    }
    for (long i = 0; i < n; ++i, ++offset) {
      crc = crc16_update(crc, buf[i]);
      // every third byte, counted from the start of the file
      if (offset % 3 == 0) crc3 = crc16_update(crc3, buf[i]);
    }
  }
  os_close(f);

  *row = "{\"";
  append_shown(row, full_path, 1);
  *row += mysprintf("\", %lld, ", static_cast<long long>(size));
  *row += mysprintf("\"%s\", 0x%04x, 0x%04x, 0x%04x, 1}\n", date.c_str(), sum, static_cast<unsigned>(crc),
                    static_cast<unsigned>(crc3));
  return 1;
}

int write_mif_text(const mystring& row) {
  FILE* out = run_options.mif_file;
  if (!out || row.empty()) return 0;
  if (report_write_failed) return 0;
  // The row is flushed so that a run cut short keeps every row written so
  // far; one that cannot be written ends the run.
  if (std::fwrite(row.data(), 1, row.size(), out) != row.size() || std::fflush(out) != 0)
    report_write_error("Cannot write MIF file");
  return 1;
}

int write_mif_row(os_dir* dir, const char* name, const char* full_path) {
  mystring row;
  if (!make_mif_row(dir, name, full_path, &row)) return 0;
  return write_mif_text(row);
}
