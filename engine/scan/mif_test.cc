// MIF rows: the check values over the right region, the row's form, and the
// files that get no row.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/scan/mif.h"
#include "engine/test_support/recording_front_end.h"
#include "platform/os.h"

namespace {

// The CRC bit by bit, as the parameters define it: polynomial 0x1021, most
// significant bit first, starting at 0, no final XOR.
uint16_t crc_bitwise(const std::vector<uint8_t>& data, size_t from, size_t to, bool every_third) {
  // This takes a bit at a time with no table, so a wrong entry in the table behind crc16_update
  // shows up as a difference between the two.
  uint16_t crc = 0;
  for (size_t i = from; i < to; ++i) {
    // The index counts from the start of the data, not from the region. With from = 1, the first
    // byte taken is the one at 3, just as make_mif_row tests the file offset.
    if (every_third && i % 3 != 0) continue;
    crc ^= static_cast<uint16_t>(data[i] << 8);
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

// The same length and seed give the same bytes, so a failure can be repeated. The unsigned
// arithmetic wraps by design, and bits 16 to 23 are used because the low bits of such a generator
// repeat after a short period.
std::vector<uint8_t> pattern(size_t n, unsigned seed) {
  std::vector<uint8_t> b(n);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    b[i] = static_cast<uint8_t>(x >> 16);
  }
  return b;
}

struct mif_test : ::testing::Test {
  temp_dir tmp;
  recording_guard guard;
  os_dir* dir = nullptr;
  void SetUp() override { ASSERT_EQ(os_dir_open(nullptr, tmp.path.c_str(), &dir), 0); }
  void TearDown() override { os_dir_close(dir); }

  std::string full(const std::string& name) { return tmp.path + os_sep + name; }

  // The row the file must get, from first principles.
  std::string expected_row(const std::string& name, const std::vector<uint8_t>& data) {
    // The file must already be on disk, since its time is read from there, and data must hold at
    // least 32 bytes, since the sum reads that many unchecked.
    size_t size = data.size(), start = 0, len = size;
    if (size > 524288) {
      // The division rounds down: 524,289 bytes give start 0 and leave out the last byte, while
      // 524,290 give start 1 and leave out one at each end.
      start = (size - 524288) / 2;
      len = 524288;
    }
    unsigned sum = 0;
    for (size_t i = 0; i < 32; ++i) sum += data[i];
    os_stat_info st;
    EXPECT_EQ(os_stat(dir, name.c_str(), &st), 0);
    time_t t = static_cast<time_t>(st.mtime);
    struct tm tm = *std::localtime(&t);
    char date[64];
    std::snprintf(date, sizeof date, "%04d%02d%02d%02d%02d%02d.000000-000", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    char tail[128];
    std::snprintf(tail, sizeof tail, "\"%s\", 0x%04x, 0x%04x, 0x%04x, 1}\n", date, sum,
                  crc_bitwise(data, start, start + len, false), crc_bitwise(data, start, start + len, true));
    // The path goes in unescaped, so this serves only names that append_shown leaves as they are.
    return "{\"" + full(name) + "\", " + std::to_string(size) + ", " + tail;
  }
};

TEST(mif_crc, known_vectors) {
  uint16_t crc = 0;
  for (char c : std::string("123456789")) crc = crc16_update(crc, static_cast<uint8_t>(c));
  EXPECT_EQ(crc, 0x31C3);
  // From 0, a single byte yields its table entry. The bit of 1 reaches the top after seven shifts
  // and the eighth brings in 0x1021; 2 gets there one shift sooner, so that value is doubled once
  // more.
  EXPECT_EQ(crc16_update(0, 1), 0x1021);
  EXPECT_EQ(crc16_update(0, 2), 0x2042);
  EXPECT_EQ(crc16_update(0, 0), 0);
  std::vector<uint8_t> all = pattern(4096, 3);
  crc = 0;
  for (uint8_t b : all) crc = crc16_update(crc, b);
  EXPECT_EQ(crc, crc_bitwise(all, 0, all.size(), false));
}

TEST_F(mif_test, check_values_cover_the_middle_region) {
  // Sizes around the 524,288-byte window; 524,290 and 1,048,576 start the
  // window at an offset that is not a multiple of 3.
  const size_t sizes[] = {32, 33, 1000, 524288, 524289, 524290, 1048576};
  unsigned seed = 1;
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    std::string name = "f" + std::to_string(size) + ".exe";
    std::vector<uint8_t> data = pattern(size, seed++);
    tmp.write(name, data);
    mystring row;
    ASSERT_EQ(make_mif_row(dir, name.c_str(), full(name).c_str(), &row), 1);
    EXPECT_EQ(std::string(row.c_str()), expected_row(name, data));
  }
}

TEST_F(mif_test, a_file_under_32_bytes_gets_no_row) {
  tmp.write("short.exe", pattern(31, 9));
  mystring row;
  // 31 is the longest size refused. The result is 0 with an empty row, and the front end hears
  // nothing, unlike for a file that is missing or locked.
  EXPECT_EQ(make_mif_row(dir, "short.exe", full("short.exe").c_str(), &row), 0);
  EXPECT_TRUE(row.empty());
  EXPECT_TRUE(guard.fe.calls.empty());
}

TEST_F(mif_test, the_row_is_appended_to_the_open_file_and_flushed) {
  std::string mif = tmp.file("rows.mif");
  run_options.mif_file = std::fopen(mif.c_str(), "wb");
  ASSERT_NE(run_options.mif_file, nullptr);
  std::vector<uint8_t> a = pattern(100, 4), b = pattern(40, 5);
  tmp.write("a.exe", a);
  tmp.write("b.com", b);
  EXPECT_EQ(write_mif_row(dir, "a.exe", full("a.exe").c_str()), 1);
  EXPECT_EQ(write_mif_row(dir, "b.com", full("b.com").c_str()), 1);
  // The stream is still open here, so the rows can be read back only because write_mif_text
  // flushes each one.
  std::vector<uint8_t> got = read_whole_file(mif);
  EXPECT_EQ(std::string(got.begin(), got.end()), expected_row("a.exe", a) + expected_row("b.com", b));
}

TEST_F(mif_test, a_name_cannot_break_the_row) {
  if (os_sep != '/') GTEST_SKIP() << "such names are not possible here";
  std::string name = "say \"hi\"\n.exe";
  tmp.write(name, pattern(64, 7));
  mystring row;
  ASSERT_EQ(make_mif_row(dir, name.c_str(), full(name).c_str(), &row), 1);
  std::string r = row.c_str();
  // The first line break found must be the last character, which shows that the one inside the
  // name was escaped.
  EXPECT_EQ(r.find('\n'), r.size() - 1);
  EXPECT_EQ(r.compare(0, tmp.path.size() + 3, "{\"" + tmp.path + "/"), 0) << r;
  EXPECT_NE(r.find("/say \\\"hi\\\"\\n.exe\", 64, \""), std::string::npos) << r;
}

TEST_F(mif_test, a_file_that_is_gone_is_fatal) {
  mystring row;
  // No exit leaves -1 in place, so a call that returns normally fails the check below.
  int code = -1;
  try {
    make_mif_row(dir, "gone.exe", full("gone.exe").c_str(), &row);
  } catch (const fatal_exit& e) {
    code = e.code;
  }
  EXPECT_EQ(code, 1);
  ASSERT_EQ(guard.fe.messages().size(), 1u);
  EXPECT_EQ(guard.fe.messages()[0], "Fatal Error: Cannot get stats for file");
}

TEST_F(mif_test, a_file_that_cannot_be_opened_is_fatal) {
  std::string path = tmp.write("locked.exe", pattern(64, 8));
  std::filesystem::permissions(std::filesystem::u8path(path), std::filesystem::perms::none);
  int status = 0;
  // Permissions do not bind every user, root for one. Where the file still opens, the fatal path
  // cannot be reached and the test is skipped.
  os_file* probe = os_open_read(dir, "locked.exe", &status);
  if (probe) {
    os_close(probe);
    GTEST_SKIP() << "this user reads every file";
  }
  mystring row;
  int code = -1;
  try {
    make_mif_row(dir, "locked.exe", path.c_str(), &row);
  } catch (const fatal_exit& e) {
    code = e.code;
  }
  EXPECT_EQ(code, 1);
  EXPECT_EQ(guard.fe.messages(), std::vector<std::string>{"Fatal Error: Cannot open file"});
}

}  // namespace
