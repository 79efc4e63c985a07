// The game database files: where they are looked for and the four readers.
// Every reader either succeeds or ends the program; no data file stays open
// between calls.
#include "engine/database/datafile.h"

#include <cstring>

#include "engine/run/run_state.h"

// ---- paths ----------------------------------------------------------------

mystring make_data_path(const char* name, const char* dir, size_t dir_len, int add_sep) {
  mystring path;
  if (dir_len != 0) {
    // dir_len already counts the separator when one is to be added.
    path.assign(dir, add_sep ? dir_len - 1 : dir_len);
    if (add_sep) path += os_sep;
  }
  path += name;
  return path;
}

namespace {

// name in dir, with one separator between them; dir empty: the bare name.
mystring data_path_in(const char* dir, const char* name) {
  size_t len = std::strlen(dir);
  int add_sep = len != 0 && dir[len - 1] != os_sep;
  return make_data_path(name, dir, len + (add_sep ? 1 : 0), add_sep);
}

// 1 when a file of that name can be found in dir.
int data_file_present(const char* dir, const char* name) {
  int status = open_failed;
  os_close(os_open_read(nullptr, data_path_in(dir, name).c_str(), &status));
  return status != open_missing;
}

}  // namespace

mystring choose_data_dir(const char* purgatex, const char* program, const char* machine) {
  if (purgatex) return mystring(purgatex);
  if (machine && *machine && !data_file_present(program, "purgatex.cfg") && data_file_present(machine, "purgatex.cfg"))
    return mystring(machine);
  return mystring(program);
}

void setup_data_paths() { setup_data_paths(os_machine_data_dir().c_str()); }

void setup_data_paths(const char* machine_dir) {
  mystring chosen = choose_data_dir(purgatex_setting(), program_dir.c_str(), machine_dir);
  // An empty string (PURGATEX set to nothing, or no program directory)
  // leaves the bare names: the current directory.
  const char* dir = chosen.c_str();
  cfg_path = data_path_in(dir, "purgatex.cfg");
  main_path = data_path_in(dir, "main.ovl");
  verify_path = data_path_in(dir, "verify.ovl");
  // The notice program ships beside the programs; a database kept
  // elsewhere need not carry a copy of its own.
  wipe_path = data_path_in(data_file_present(dir, "wipenote.dat") ? dir : program_dir.c_str(), "wipenote.dat");
  for (int slot = 0; slot < ovl_slots; slot++) {
    char name[16];
    std::snprintf(name, sizeof name, "%s%d%s", "files", slot, ".ovl");
    ovl_paths[slot] = data_path_in(dir, name);
  }
}

mystring database_dir() {
  static const char cfg_name[] = "purgatex.cfg";
  size_t n = cfg_path.size(), name = sizeof cfg_name - 1;
  return n >= name ? cfg_path.substr(0, n - name) : mystring();
}

namespace {

mystring place_name(const char* dir) { return *dir ? mystring(dir) : mystring("the current directory"); }

}  // namespace

mystring database_lookup_text(const char* purgatex, const char* program, const char* machine, int status) {
  if (!program) program = "";
  if (status != open_missing) {
    // It is there: what stands in the way is the file itself.
    mystring dir = choose_data_dir(purgatex, program, machine);
    return mysprintf("The database in %s cannot be read: check that purgatex.cfg and the .ovl files there can be "
                     "read by this user.",
                     place_name(dir.c_str()).c_str());
  }
  if (purgatex) {
    return mysprintf("The database was looked for in %s, %s: put purgatex.cfg and the .ovl files there, or set "
                     "PURGATEX to the directory that holds them.",
                     place_name(purgatex).c_str(), *purgatex ? "which PURGATEX names" : "since PURGATEX is empty");
  }
  mystring own = place_name(program);
  if (!machine || !*machine || std::strcmp(machine, program) == 0) {
    return mysprintf("The database was looked for in %s (PURGATEX is not set): put purgatex.cfg and the .ovl files "
                     "there, or name their directory in PURGATEX.",
                     own.c_str());
  }
  return mysprintf("The database was looked for in %s and in %s (PURGATEX is not set): put purgatex.cfg and the "
                   ".ovl files in %s, or name their directory in PURGATEX.",
                   own.c_str(), machine, machine);
}

// ---- opening and reading --------------------------------------------------

os_file* open_for_read(const char* path, int* status) {
  int st = open_failed;
  os_file* f = os_open_read(nullptr, path, &st);
  if (!f && st == open_ok) st = open_failed;
  if (status) *status = st;
  return f;
}

size_t read_descrambled(void* buf, size_t item_size, size_t item_count, os_file* f, int64_t* pos) {
  if (item_size == 0 || item_count == 0) return 0;
  size_t want = item_size * item_count;
  long got = os_pread(f, *pos, buf, want);
  if (got <= 0) return 0;
  *pos += got;
  size_t items = static_cast<size_t>(got) / item_size;
  // Only a complete read is descrambled; a short one is left as it came.
  if (items == item_count) descramble(buf, want);
  return items;
}

namespace {

// A data-file failure: the file is closed first, then the report ends the
// program.
[[noreturn]] void data_fatal(const char* text, os_file* f) {
  os_close(f);
  fe_fatal(text, nullptr);
}

// Opens a data file or ends the program with the reader's own text.
os_file* open_data_file(const char* path, const char* cannot_open) {
  int status = 0;
  os_file* f = open_for_read(path, &status);
  if (status != open_ok) fe_fatal(cannot_open, nullptr);
  return f;
}

}  // namespace

int read_config(const char* path, cfg_record* r) {
  int status = 0;
  os_file* f = open_for_read(path, &status);
  if (status != open_ok) {
    // Most often a first start: the user is told where the database is
    // looked for.
    mystring machine = os_machine_data_dir();
    mystring hint = database_lookup_text(purgatex_setting(), program_dir.c_str(), machine.c_str(), status);
    fe_fatal_hint("Cannot open config file", hint.c_str());
  }
  uint8_t b[cfg_record_size];
  int64_t pos = 0;
  if (read_descrambled(b, sizeof b, 1, f, &pos) != 1) data_fatal("Config file read error", f);
  unpack_cfg(b, r);
  if (r->Ovl_verify != ovl_marker) data_fatal("Ovl_verify bad", f);
  os_close(f);
  return 1;
}

int read_main_entries(const char* path, uint16_t count, main_entry* buf) {
  os_file* f = open_data_file(path, "Cannot open main data file");
  if (count != 0) {
    // Read in place: the caller's buffer holds count entries of 8 bytes,
    // and each entry is unpacked over its own bytes.
    static_assert(sizeof(main_entry) == main_entry_size, "main entries are 8 bytes in memory too");
    uint8_t* raw = reinterpret_cast<uint8_t*>(buf);
    int64_t pos = 0;
    if (read_descrambled(raw, main_entry_size, count, f, &pos) != count) data_fatal("Main file read error", f);
    for (size_t i = 0; i < count; i++) {
      uint8_t b[main_entry_size];
      std::memcpy(b, raw + i * main_entry_size, main_entry_size);
      unpack_main_entry(b, &buf[i]);
    }
  }
  os_close(f);
  return 1;
}

int read_verify_record(const char* path, uint16_t game_number, verify_record* r) {
  os_file* f = open_data_file(path, "Cannot open verify file");
  int64_t length = os_file_length(f);
  long records = length > 0 ? static_cast<long>(length / verify_record_size) : 0;
  if (game_number > records) {
    fe_print("\nMax game number is %ld", records);
    os_close(f);
    exit_program(1);
  }
  uint8_t b[verify_record_size];
  // Game number 0 names no record; reading "before the first" is a read error.
  if (game_number == 0) data_fatal("Verify file read error", f);
  int64_t pos = static_cast<int64_t>(game_number - 1) * verify_record_size;
  if (read_descrambled(b, sizeof b, 1, f, &pos) != 1) data_fatal("Verify file read error", f);
  unpack_verify(b, r);
  if (r->Ovl_verify != ovl_marker) data_fatal("Ovl_verify bad in verify file", f);
  os_close(f);
  return 1;
}

int read_game_file_names(const ovl_locator& loc, char* buf) {
  if (loc.ovl_number >= ovl_slots) {
    // The locator points beyond the seventy overlay files: the verify
    // record is damaged.
    char text[64];
    std::snprintf(text, sizeof text, "Bad games overlay file number %u", static_cast<unsigned>(loc.ovl_number));
    fe_fatal(text, nullptr);
  }
  os_file* f = open_data_file(ovl_paths[loc.ovl_number].c_str(), "Cannot open games overlay data file");
  size_t bytes = static_cast<size_t>(loc.name_count) * ovl_name_size;
  int64_t pos = loc.name_offset;
  if (bytes != 0 && read_descrambled(buf, 1, bytes, f, &pos) != bytes) data_fatal("Cannot get games overlay data", f);
  // Every entry is used as a C string: keep each within its 13 bytes.
  for (size_t i = 0; i < loc.name_count; i++) buf[i * ovl_name_size + ovl_name_size - 1] = 0;
  os_close(f);
  return 1;
}
