// Fuzz target for the database readers: the input becomes a whole
// database (cfg record, main.ovl, verify.ovl, files0.ovl) plus a file under
// test; the config and the index are loaded and a few files identified.
// Every malformed database must end in its report, never in a crash or a
// read outside a buffer.
//
// Input: one byte of repairs, 12 bytes of cfg record, the number of main
// entries, the number of verify records and the length of a partial record
// after them (one byte each), then the entries and records, and the rest
// for files0.ovl. The bytes are plain; they are scrambled as they are written.
// The repairs (markers, counts, game numbers made consistent) let most
// inputs get past the first checks to identification, while inputs without
// them still try every check.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/database/datafile.h"
#include "engine/database/identify.h"
#include "engine/database/stamp_index.h"
#include "engine/run/run_state.h"

namespace fs = std::filesystem;

namespace {

struct fuzz_exit {
  int code;
};

// Answers everything quietly; the end of the program becomes an exception.
struct quiet_front_end : silent_front_end {
  int print(const char* text) override { return static_cast<int>(std::strlen(text)); }
  [[noreturn]] void exit_program(int code) override { throw fuzz_exit{code}; }
};

quiet_front_end quiet_fe;
std::string work_dir;

struct reader {
  const uint8_t* p;
  size_t left;
  std::vector<uint8_t> take(size_t n) {
    n = n < left ? n : left;
    std::vector<uint8_t> out(p, p + n);
    p += n;
    left -= n;
    return out;
  }
};

void write_file(const std::string& name, std::vector<uint8_t> bytes, bool scrambled) {
  if (scrambled) scramble(bytes.data(), bytes.size());
  std::ofstream out(fs::path(work_dir) / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Where a stamp meant for `start` is first read in a file of `length`.
uint32_t first_place(uint32_t start, uint32_t length) {
  uint64_t p = start;
  while (p + 6 > length) p = p * 4 / 5;
  return static_cast<uint32_t>(p);
}

// A program file made to match one main entry and one verify record, so
// that the chain walk and the name reading are reached.
std::vector<uint8_t> fake_program(const uint8_t* main_stamp, const uint8_t* verify_plain) {
  verify_record r{};
  unpack_verify(verify_plain, &r);
  uint32_t length = r.file_length;
  if (length < 6) length = 6;
  if (length > 0xB000) length = 0xB000;
  std::vector<uint8_t> b(length, 0);
  std::memcpy(&b[first_place(0xA000, length)], r.second_stamp, 6);
  std::memcpy(&b[first_place(0x800, length)], r.verify_stamp, 6);
  std::memcpy(&b[first_place(0x300, length)], main_stamp, 6);
  return b;
}

void put16(uint8_t* b, uint16_t v) {
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
}

void repair(int fix, std::vector<uint8_t>* cfg, std::vector<uint8_t>* main_ovl, std::vector<uint8_t>* verify_ovl) {
  if (cfg->size() == cfg_record_size) {
    if (fix & 1) put16(&(*cfg)[10], ovl_marker);
    if (fix & 2) put16(&(*cfg)[0], static_cast<uint16_t>(main_ovl->size() / main_entry_size));
    if (fix & 4) {
      put16(&(*cfg)[6], 0);
      put16(&(*cfg)[8], 0);
    }
  }
  if (fix & 8)
    for (size_t i = 0; (i + 1) * main_entry_size <= main_ovl->size(); i++)
      if ((*main_ovl)[i * main_entry_size + 6] | (*main_ovl)[i * main_entry_size + 7])
        put16(&(*main_ovl)[i * main_entry_size + 6], static_cast<uint16_t>(i + 1));
  if (fix & 16)
    for (size_t i = 0; (i + 1) * verify_record_size <= verify_ovl->size(); i++)
      put16(&(*verify_ovl)[i * verify_record_size + 71], ovl_marker);
}

void setup_once() {
  if (!work_dir.empty()) return;
  std::random_device rd;
  // Memory-backed when there is such a place: every input writes files.
  std::error_code ec;
  fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
  fs::path p = base / ("purga-fuzz-" + std::to_string(rd()) + std::to_string(rd()));
  fs::create_directories(p);
  work_dir = p.string();
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(work_dir, ec);
  });
  program_settings.fe = &quiet_fe;
  os_setenv("PURGATEX", work_dir.c_str());
  read_environment(0);
  setup_data_paths();
}

}  // namespace

// The inputs that reach identification are about a hundred bytes long; let
// them come at once rather than after the length limit has crept up.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  for (int i = 1; i < *argc; i++)
    if (std::strncmp((*argv)[i], "-len_control=", 13) == 0) return 0;
  static std::vector<char*> args;
  static char len_control[] = "-len_control=0";
  args.assign(*argv, *argv + *argc);
  args.insert(args.begin() + 1, len_control);
  args.push_back(nullptr);
  *argc += 1;
  *argv = args.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setup_once();
  reader in{data, size};
  std::vector<uint8_t> repairs = in.take(1);
  int fix = repairs.empty() ? 0 : repairs[0];
  std::vector<uint8_t> cfg = in.take(cfg_record_size);
  std::vector<uint8_t> counts = in.take(3);
  counts.resize(3, 0);
  std::vector<uint8_t> main_ovl = in.take(static_cast<size_t>(counts[0]) * main_entry_size);
  std::vector<uint8_t> verify_ovl =
      in.take(static_cast<size_t>(counts[1]) * verify_record_size + counts[2] % verify_record_size);
  std::vector<uint8_t> files0 = in.take(in.left);

  repair(fix, &cfg, &main_ovl, &verify_ovl);
  write_file("purgatex.cfg", cfg, true);
  write_file("main.ovl", main_ovl, true);
  write_file("verify.ovl", verify_ovl, true);
  write_file("files0.ovl", files0, true);
  // Candidates: the verify bytes as they are, and one made for each of the
  // first few games.
  write_file("raw.exe", verify_ovl, false);
  std::vector<std::string> candidates = {"raw.exe"};
  for (size_t i = 0; i < 3; i++) {
    if ((i + 1) * main_entry_size > main_ovl.size() || (i + 1) * verify_record_size > verify_ovl.size()) break;
    std::string name = "game" + std::to_string(i) + ".exe";
    write_file(name, fake_program(&main_ovl[i * main_entry_size], &verify_ovl[i * verify_record_size]), false);
    candidates.push_back(name);
  }

  try {
    read_config(cfg_path.c_str(), &the_cfg);
    build_stamp_index();
    for (const std::string& name : candidates) {
      identified_game found;
      const verify_record& r = found.record;
      std::string path = (fs::path(work_dir) / name).string();
      if (identify_game(nullptr, path.c_str(), &found) != match_found) continue;
      if (r.locator.name_count == 0) continue;
      std::vector<char> names(static_cast<size_t>(r.locator.name_count) * ovl_name_size);
      read_game_file_names(r.locator, names.data());
      for (size_t k = 0; k < r.locator.name_count; k++) {
        if (std::strlen(&names[k * ovl_name_size]) >= ovl_name_size) __builtin_trap();
      }
      if (std::strlen(r.description) >= sizeof r.description) __builtin_trap();
    }
  } catch (const fuzz_exit& e) {
    if (e.code != 1) __builtin_trap();  // every failure of the database ends with 1
  }
  return 0;
}
