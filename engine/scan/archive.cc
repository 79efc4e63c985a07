// Looking into archives: the matching outside unpacker extracts an archive's
// program files flat into a private scratch directory, whose files then go
// through the same per-directory check as the walk.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "engine/scan/archive.h"
#include "engine/scan/readahead.h"
#include "engine/scan/scan.h"

namespace {

// What the search found of each kind's unpacker. The kind is the row's
// position in unpacker_of's table.
struct archive_kind {
  int16_t available;
  int16_t literal_names;  // the unpacker takes archive names as they are, wildcards included
  mystring program_path;
};
archive_kind kinds[archive_kind_count];

// The scratch directory, ending in the separator; empty when none was made.
// It is held open, with the directory it was made in and its name there, so
// that it is filled, emptied and removed through what was opened: its path
// may be swapped for a link to somewhere else meanwhile.
mystring scratch_dir;
os_dir* scratch_held = nullptr;
os_dir* scratch_parent = nullptr;
mystring scratch_name;
mystring scratch_base;  // the path of scratch_parent
// Where the unpacker writes: the held scratch directory lent to it where
// the system can name it so, else its path; ends in the separator.
mystring unpack_target;

int unpack_seconds = default_unpack_seconds;
int64_t unpack_bytes = default_unpack_bytes;

// The extension of the file-name part, from its last dot; empty if none.
const char* path_extension(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (os_is_separator(*p)) name = p + 1;
  return name_extension(name);
}

// Removes the scratch directory with everything in it, links, pipes and
// devices that an archive may hold included. The directory it was made in
// is kept when the next one is to be made there.
void remove_scratch_tree(int keep_parent) {
  if (scratch_held) {
    os_empty_dir(scratch_held);
    os_remove_dir_below(scratch_parent, scratch_name.c_str(), scratch_held);
    os_dir_close(scratch_held);
    scratch_held = nullptr;
  }
  scratch_dir.clear();
  unpack_target.clear();
  if (!keep_parent) {
    os_dir_close(scratch_parent);
    scratch_parent = nullptr;
    scratch_base.clear();
  }
}

// The first scratch directory goes where TMP or temp says; every later one
// into the same directory, reached through its handle.
int make_scratch() {
  mystring dir;
  if (scratch_parent) {
    dir = os_make_temp_dir_below(scratch_parent, scratch_base.c_str(), "ung", &scratch_held, &scratch_name);
  } else {
    dir = os_make_temp_dir_held("ung", &scratch_held, &scratch_parent, &scratch_name);
    if (!dir.empty()) scratch_base = dir.substr(0, dir.size() - scratch_name.size() - 1);
  }
  if (dir.empty()) return 0;
  scratch_dir = dir;
  scratch_dir += os_sep;
  mystring lent = os_lent_dir_path();
  unpack_target = lent.empty() ? scratch_dir : lent + os_sep;
  return 1;
}

// Each archive is unpacked into a new, empty scratch directory, so that
// nothing an earlier archive left (a link among it) can be written through
// or taken for this archive's files. 0 when there is none to be had.
int fresh_scratch() {
  remove_scratch_tree(1);
  return make_scratch();
}

}  // namespace

int setup_archive_check() {
  read_unpack_limits();
  int found = 0;
  for (int i = 0; i < archive_kind_count; ++i) {
    const unpacker_row& row = unpacker_of(i);
    archive_kind& k = kinds[i];
    k.program_path = os_find_program(row.program);
    int found_other = 0;
    if (k.program_path.empty() && row.other_program) {
      k.program_path = os_find_program(row.other_program);
      found_other = 1;
    }
    k.literal_names = static_cast<int16_t>(unpacker_takes_literal_names(i, k.program_path.c_str(), found_other));
    k.available = k.program_path.empty() ? 0 : 1;
    found += k.available;
  }
  if (!found) return 0;
  // Set up again (purgatew's menu switch): the scratch directory made before serves.
  if (scratch_held) return 1;
  return make_scratch();
}

int parse_unpack_limit(const char* text, int allow_suffix, int64_t* out) {
  if (!text || *text < '0' || *text > '9') return 0;
  errno = 0;
  char* end = nullptr;
  long long v = strtoll(text, &end, 10);
  if (errno != 0 || end == text || v < 0) return 0;
  int shift = 0;
  if (allow_suffix && *end) {
    switch (*end) {
      case 'k': case 'K': shift = 10; break;
      case 'm': case 'M': shift = 20; break;
      case 'g': case 'G': shift = 30; break;
      default: return 0;
    }
    ++end;
  }
  if (*end) return 0;
  if (shift && v > (INT64_MAX >> shift)) return 0;
  *out = static_cast<int64_t>(v) << shift;
  return 1;
}

void read_unpack_limits() {
  unpack_seconds = default_unpack_seconds;
  unpack_bytes = default_unpack_bytes;
  const char* s = os_getenv("PURGATEX_UNPACK_SECONDS");
  if (s) {
    int64_t v = 0;
    if (!parse_unpack_limit(s, 0, &v) || v > 0x7FFFFFFF)
      fe_fatal(mysprintf("Bad value of PURGATEX_UNPACK_SECONDS: %s", s).c_str(), nullptr);
    unpack_seconds = static_cast<int>(v);
  }
  const char* b = os_getenv("PURGATEX_UNPACK_BYTES");
  if (b) {
    int64_t v = 0;
    if (!parse_unpack_limit(b, 1, &v)) fe_fatal(mysprintf("Bad value of PURGATEX_UNPACK_BYTES: %s", b).c_str(), nullptr);
    unpack_bytes = v;
  }
}

int unpack_limit_seconds() { return unpack_seconds; }
int64_t unpack_limit_bytes() { return unpack_bytes; }
const char* scratch_directory() { return scratch_dir.c_str(); }

int is_archive(const char* name, int* kind) {
  const char* ext = path_extension(name);
  for (int i = 0; i < archive_kind_count; ++i) {
    if (same_name(ext, unpacker_of(i).extension)) {
      *kind = i;
      return kinds[i].available;
    }
  }
  return 0;
}

int unpack_arguments(int kind, const char* archive_name, myvector<mystring>* args) {
  args->clear();
  if (kind < 0 || kind >= archive_kind_count || scratch_dir.empty()) return 0;
  const archive_kind& k = kinds[kind];
  unpack_request r = {kind, k.program_path.c_str(), k.literal_names, archive_name, unpack_target.c_str(),
                      run_options.all_files};
  return unpacker_arguments(r, args);
}

int check_archive(os_dir* dir, const char* full_path, int kind, const dir_entry& entry) {
  if (scratch_dir.empty() || kind < 0 || kind >= archive_kind_count || !kinds[kind].available) return 0;
  // No worker of the read-ahead has anything open while the scratch
  // directory is filled and emptied (on Windows an open file would keep it).
  walk_readahead_hold();
  if (!fresh_scratch()) return 0;
  myvector<mystring> args;
  // Where the system allows, the unpacker starts in the directory the walk
  // holds and is given the archive's own name: the path is neither looked
  // up again nor bound by the system's limit on path length.
  const int own_name = unpacker_given_own_name() && dir;
  const char* given = own_name ? entry_disk_name(entry) : full_path;
  if (!unpack_arguments(kind, given, &args)) return 0;
  myvector<const char*> argv;
  for (const mystring& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  mystring scratch = scratch_dir.substr(0, scratch_dir.size() - 1);
  os_run_limits limits = {unpack_seconds, unpack_bytes, scratch.c_str(), scratch_held, dir, nullptr};
  if (unpack_target != scratch_dir) limits.lent_dir = scratch_held;
  if (own_name) limits.start_file = given;
  int code = program_settings.run_unpacker ? program_settings.run_unpacker(argv.data(), &limits)
                                           : os_run(argv.data(), &limits, nullptr, nullptr);
  if (!unpacker_succeeded(kind, code)) return 0;

  dir_listing listing;
  size_t count = list_files(scratch_held, &listing);
  if (count > 0) {
    int64_t counter = 0;  // unpacked files never count in the run's totals
    archive_context archive = {dir, &entry, full_path};
    check_directory(scratch_held, count, &counter, scratch_dir.c_str(), listing, &archive);
  }
  return 1;
}

void remove_scratch_dir() { remove_scratch_tree(0); }

int is_scratch_dir(os_dir* d) { return scratch_held && os_same_dir(d, scratch_held); }
