// Looking into archives. Where the system reads a kind in the process, the
// archive's entries are streamed: each candidate's first bytes are kept in
// memory for identification and its size counted as it unpacks, nothing is
// written anywhere. Every other kind goes to its outside unpacker, which
// extracts the program files flat into a private scratch directory, whose
// files then go through the same per-directory check as the walk.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "engine/database/identify.h"
#include "engine/run/environment.h"
#include "engine/scan/archive.h"
#include "engine/scan/clean.h"
#include "engine/scan/exclusion.h"
#include "engine/scan/json_report.h"
#include "engine/scan/names.h"
#include "engine/scan/readahead.h"
#include "engine/scan/walk.h"
#include "platform/archive_reader.h"

namespace {

// What the search found of each kind's unpacker. The kind is the row's
// position in unpacker_of's table.
struct archive_kind {
  int16_t available;
  int16_t in_process;     // read here, without the unpacker
  int16_t literal_names;  // the unpacker takes archive names as they are, wildcards included
  mystring program_path;
};
archive_kind kinds[archive_kind_count];
// Set by the tests that hold the unpackers against the reader.
int unpackers_only = 0;
// What identification may read of an archive's member, kept while it is
// read in the process; made once, at the first archive.
myvector<uint8_t> member_head;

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

// The first scratch directory goes where the run's TMP or temp says; every
// later one into the same directory, reached through its handle.
int make_scratch() {
  mystring dir;
  if (scratch_parent) {
    dir = os_make_temp_dir_below(scratch_parent, scratch_base.c_str(), "ung", &scratch_held, &scratch_name);
  } else {
    const char* bases[3];
    scratch_bases(bases);
    dir = os_make_temp_dir_held(bases, "ung", &scratch_held, &scratch_parent, &scratch_name);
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

// The name an archive's member is extracted under, flat: what follows its
// last separator (archives made on DOS write the backslash).
const char* member_base_name(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

int is_candidate_name(const char* name) {
  if (run_options.all_files) return 1;
  const char* ext = name_extension(name);
  return same_name(ext, ".exe") || same_name(ext, ".com");
}

int skip_reason_of(int status) {
  switch (status) {
    case archive_read_encrypted: return skipped_encrypted;
    case archive_read_too_long: return skipped_too_long;
    default: return skipped_damaged;
  }
}

struct archive_handle {
  os_archive* a = nullptr;
  ~archive_handle() { os_archive_close(a); }
};

// Reads an archive of a kind the system reads in the process. Each
// candidate is read whole, its first bytes kept for identification, so that
// damage anywhere in what the unpacker would have extracted passes the
// archive over, as the unpacker's failure did. 1 when its files were
// examined, 0 when it was passed over.
int read_archive(os_dir* dir, const char* full_path, int kind, const dir_entry& entry) {
  int status = archive_read_ok;
  archive_handle h;
  const int64_t ms = static_cast<int64_t>(unpack_limit_seconds()) * 1000;
  h.a = dir ? os_archive_open(dir, entry.name.c_str(), kind, ms, &status)
            : os_archive_open(nullptr, full_path, kind, ms, &status);
  if (!h.a) {
    note_archive_skipped(full_path, skip_reason_of(status));
    return 0;
  }
  // What identification may read of a member is kept; the rest of a long
  // member is only counted.
  if (member_head.empty()) member_head.resize(identify_reach);
  uint8_t* head = member_head.data();
  int64_t unpacked = 0;
  int failed = -1;  // the reason it was passed over
  int encrypted = 0, examined = 0, found = 0;
  dir_entry member;
  identified_game found_game;
  for (;;) {
    os_archive_entry e;
    int r = os_archive_next(h.a, &e);
    if (r == archive_read_end) break;
    if (r != archive_read_ok) {
      failed = skip_reason_of(r);
      break;
    }
    const char* name = member_base_name(e.path);
    if (!e.is_file || !*name || !is_candidate_name(name)) continue;
    if (e.encrypted) {  // passed over, as the unpacker passes it over without its password
      encrypted = 1;
      continue;
    }
    size_t have = 0;
    int64_t length = 0;
    for (;;) {
      if (program_settings.while_unpacking) program_settings.while_unpacking();
      const void* part = nullptr;
      long n = os_archive_read(h.a, &part, &status);
      if (n < 0) {
        failed = skip_reason_of(status);
        break;
      }
      if (n == 0) break;
      size_t keep = std::min(static_cast<size_t>(n), identify_reach - have);
      std::memcpy(head + have, part, keep);
      have += keep;
      length += n;
      unpacked += n;
      if (unpack_limit_bytes() > 0 && unpacked > unpack_limit_bytes()) {
        failed = skipped_too_large;
        break;
      }
    }
    if (failed >= 0) break;
    ++examined;
    if (found) continue;  // the rest is read only for its soundness
    identified_game game;
    if (identify_bytes(head, have, length, &game) != match_found || is_excluded(name)) continue;
    found = 1;
    member.name = name;
    member.size = length;
    member.attrib = attr_archive;
    member.stat_done = 1;
    found_game = game;
  }
  os_archive_close(h.a);
  h.a = nullptr;
  if (failed >= 0 || (encrypted && !examined)) {
    note_archive_skipped(full_path, failed >= 0 ? failed : skipped_encrypted);
    return 0;
  }
  if (found) {
    handling_game_guard now;
    archive_context archive = {dir, &entry, full_path};
    handle_archive_game(member, found_game, archive);
  } else if (encrypted) {
    // Nothing was found in what could be read: what could not is named.
    note_archive_skipped(full_path, skipped_encrypted);
  }
  return 1;
}

// ---- the order of an .arj archive's files ----
// arj extracts in the archive's order but the scratch directory lists in
// its own; the local headers give the order back.

uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
unsigned le16(const uint8_t* p) { return p[0] | (p[1] << 8); }

// The base names of the archive's files in order; empty when its headers
// cannot be followed.
myvector<mystring> arj_member_names(os_dir* dir, const char* name) {
  myvector<mystring> names;
  int status = 0;
  os_file* f = os_open_read(dir, name, &status);
  if (!f) return names;
  const int64_t size = os_file_length(f);
  const unsigned max_basic = 2600;
  uint8_t header[4 + max_basic + 4];
  int64_t at = 0;
  for (int n = 0; n < 65536 && at + 4 <= size; ++n) {
    if (os_pread(f, at, header, 4) != 4 || header[0] != 0x60 || header[1] != 0xEA) break;
    unsigned basic = le16(header + 2);
    if (basic == 0) {  // the end of the archive
      os_close(f);
      return names;
    }
    if (basic > max_basic || os_pread(f, at + 4, header + 4, basic) != static_cast<long>(basic)) break;
    const uint8_t* b = header + 4;
    unsigned first = b[0];
    if (first < 30 || first >= basic) break;
    int64_t next = at + 4 + basic + 4;
    // Extended headers, each with its check sum, up to one of size 0.
    for (int x = 0; x < 64; ++x) {
      uint8_t two[2];
      if (os_pread(f, next, two, 2) != 2) {
        next = -1;
        break;
      }
      unsigned ext = le16(two);
      next += 2;
      if (ext == 0) break;
      next += ext + 4;
    }
    if (next < 0) break;
    if (n > 0) {  // the first header is the archive's own
      const char* text = reinterpret_cast<const char*>(b + first);
      size_t len = strnlen(text, basic - first);
      mystring path(text, len);
      if (b[6] == 0 || b[6] == 1) names.push_back(mystring(member_base_name(path.c_str())));
      next += le32(b + 12);  // the packed data follows the headers
    }
    at = next;
  }
  os_close(f);
  names.clear();
  return names;
}

}  // namespace

void archive_order(int kind, os_dir* dir, const char* name, dir_listing* listing) {
  if (kind != archive_arj || listing->size() < 2) return;
  myvector<mystring> names = arj_member_names(dir, name);
  if (names.empty()) return;
  // A name stored twice was extracted twice: the file is the later one.
  auto rank = [&](const dir_entry& e) {
    size_t r = names.size();
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == e.name) r = i;
    return r;
  };
  myvector<std::pair<size_t, size_t>> order;
  for (size_t i = 0; i < listing->size(); ++i) order.push_back({rank((*listing)[i]), i});
  std::stable_sort(order.begin(), order.end());
  dir_listing sorted;
  for (const auto& o : order) sorted.push_back((*listing)[o.second]);
  listing->swap(sorted);
}

int setup_archive_check() {
  unpack_limits_check();
  int found = 0, unpackers = 0;
  for (int i = 0; i < archive_kind_count; ++i) {
    const unpacker_row& row = unpacker_of(i);
    archive_kind& k = kinds[i];
    k.in_process = static_cast<int16_t>(!unpackers_only && os_archive_reads_kind(i));
    k.program_path.clear();
    k.literal_names = 0;
    if (!k.in_process) {
      k.program_path = os_find_program(row.program);
      int found_other = 0;
      if (k.program_path.empty() && row.other_program) {
        k.program_path = os_find_program(row.other_program);
        found_other = 1;
      }
      k.literal_names = static_cast<int16_t>(unpacker_takes_literal_names(i, k.program_path.c_str(), found_other));
      unpackers += k.program_path.empty() ? 0 : 1;
    }
    k.available = k.in_process || !k.program_path.empty() ? 1 : 0;
    found += k.available;
  }
  if (!found) return 0;
  // Only an unpacker needs somewhere to write.
  if (!unpackers) return 1;
  // Set up again (purgatew's menu switch): the scratch directory made before serves.
  if (scratch_held) return 1;
  return make_scratch();
}

void use_unpackers_only(int on) { unpackers_only = on; }

int unpack_limit_seconds() { return the_run.environment.unpack_seconds; }
int64_t unpack_limit_bytes() { return the_run.environment.unpack_bytes; }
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
  if (kind < 0 || kind >= archive_kind_count || !kinds[kind].available) return 0;
  if (kinds[kind].in_process) return read_archive(dir, full_path, kind, entry);
  if (scratch_dir.empty()) return 0;
  // No worker of the read-ahead has anything open while the scratch
  // directory is filled and emptied (on Windows an open file would keep it).
  walk_readahead_hold();
  if (!fresh_scratch()) {
    note_archive_skipped(full_path, skipped_not_unpacked);
    return 0;
  }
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
  os_run_limits limits = {unpack_limit_seconds(), unpack_limit_bytes(), scratch.c_str(), scratch_held, dir, nullptr};
  if (unpack_target != scratch_dir) limits.lent_dir = scratch_held;
  if (own_name) limits.start_file = given;
  int code = program_settings.run_unpacker ? program_settings.run_unpacker(argv.data(), &limits)
                                           : os_run(argv.data(), &limits, nullptr, nullptr);
  if (!unpacker_succeeded(kind, code)) {
    note_archive_skipped(full_path, code < 0 ? skipped_not_unpacked : skipped_unpacker_failed);
    return 0;
  }

  dir_listing listing;
  size_t count = list_files(scratch_held, &listing);
  if (count > 0) {
    archive_order(kind, dir, dir ? entry.name.c_str() : full_path, &listing);
    int64_t counter = 0;  // unpacked files never count in the run's totals
    archive_context archive = {dir, &entry, full_path};
    check_directory(scratch_held, count, &counter, scratch_dir.c_str(), listing, &archive);
  }
  return 1;
}

void remove_scratch_dir() { remove_scratch_tree(0); }

const char* skipped_reason_text(int reason) {
  switch (reason) {
    case skipped_encrypted: return "encrypted";
    case skipped_too_large: return "more than PURGATEX_UNPACK_BYTES unpacked";
    case skipped_too_long: return "longer than PURGATEX_UNPACK_SECONDS";
    case skipped_unpacker_failed: return "the unpacker failed";
    case skipped_not_unpacked: return "not unpacked";
    default: return "damaged";
  }
}

const char* skipped_reason_code(int reason) {
  switch (reason) {
    case skipped_encrypted: return "encrypted";
    case skipped_too_large: return "size_limit";
    case skipped_too_long: return "time_limit";
    case skipped_unpacker_failed: return "unpacker_failed";
    case skipped_not_unpacked: return "not_unpacked";
    default: return "damaged";
  }
}

void note_archive_skipped(const char* archive_path, int reason) {
  mystring line = "Archive not examined: ";
  append_shown(&line, archive_path);
  line += " (";
  line += skipped_reason_text(reason);
  line += ")";
  fe_add_line(line.c_str());
  json_write_skipped_archive(archive_path, reason);
  scan_totals.skipped_archives.push_back(skipped_archive{mystring(archive_path), reason});
}

int is_scratch_dir(os_dir* d) { return scratch_held && os_same_dir(d, scratch_held); }
