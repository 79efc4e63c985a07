// Looking into archives: the matching outside unpacker extracts an archive's
// program files flat into a private scratch directory, whose files then go
// through the same per-directory check as the walk.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "engine/scan/archive.h"
#include "engine/scan/scan.h"

namespace {

// One kind of archive. The unpacker is found by its program name; the
// second name is tried when the first is missing.
struct archive_kind {
  const char* extension;
  const char* program;
  const char* other_program;
  int16_t available;
  int16_t literal_names;  // the unpacker takes archive names as they are, wildcards included
  mystring program_path;
};

// Row order decides which row an extension matches; the kind is the row's
// position. The programs are those of the system the program runs on.
archive_kind posix_kinds[archive_kind_count] = {
    {".zip", "unzip", nullptr, 0, 0, {}},
    {".arj", "arj", nullptr, 0, 0, {}},
    {".rar", "unrar", "unrar-free", 0, 0, {}},
    {".lzh", "lha", nullptr, 0, 0, {}},
};
archive_kind windows_kinds[archive_kind_count] = {
    {".zip", "pkunzip.exe", nullptr, 0, 0, {}},
    {".arj", "arj.exe", nullptr, 0, 0, {}},
    {".rar", "rar.exe", nullptr, 0, 0, {}},
    {".lzh", "lha.exe", nullptr, 0, 0, {}},
};

archive_kind* kinds() { return os_sep == '/' ? posix_kinds : windows_kinds; }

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
    if (*p == '/' || *p == os_sep) name = p + 1;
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

// The archive's path as a POSIX unpacker is to read it. It never begins
// with "-" (the walk's paths begin with "/" or get "./"); unzip and arj
// expand wildcards in archive names, so there each wildcard character is put
// in brackets and stands for itself. Returns 0 for a name that the unpacker
// would take for another file.
int posix_archive_argument(const char* full_path, int kind, mystring* out) {
  const char* name = strrchr(full_path, '/');
  name = name ? name + 1 : full_path;
  out->clear();
  if (full_path[0] != '/') *out = "./";
  out->append(full_path, static_cast<size_t>(name - full_path));
  for (const char* p = name; *p; ++p) {
    char c = *p;
    if (kind == archive_arj && c == '\\') return 0;  // arj reads it as a separator
    if (c == '*' || c == '?' || c == '[') {
      if (kind == archive_zip || kind == archive_arj) {
        *out += '[';
        *out += c;
        *out += ']';
        continue;
      }
      // unrar expands * and ? and cannot quote them; unrar-free takes names as they are.
      if (kind == archive_rar && !kinds()[kind].literal_names && c != '[') return 0;
    }
    *out += c;
  }
  return 1;
}

// Whether the unpacker's exit code means that it unpacked what it found.
// -1 (not started, killed, past a limit) never does. The Windows program
// does not look at the unpacker's own result. Of the POSIX unpackers, unzip
// ends with 11 and arj with 1 when one of the patterns matched nothing (an
// archive with .exe files but no .com file), and unzip with 1 after a
// warning such as a member it could not decrypt: what was unpacked is
// examined all the same.
int unpacked_well(int kind, int code) {
  if (code < 0) return 0;
  if (os_sep != '/') return 1;
  if (code == 0) return 1;
  switch (kind) {
    case archive_zip: return code == 1 || code == 11;
    case archive_arj: return code == 1;
    case archive_rar: return code == 1;
    default: return 0;
  }
}

}  // namespace

int (*run_unpacker)(const char* const* argv, const os_run_limits* limits) = nullptr;

int setup_archive_check() {
  read_unpack_limits();
  archive_kind* k = kinds();
  int found = 0;
  for (int i = 0; i < archive_kind_count; ++i) {
    k[i].program_path = os_find_program(k[i].program);
    k[i].literal_names = 0;
    if (k[i].program_path.empty() && k[i].other_program) {
      k[i].program_path = os_find_program(k[i].other_program);
      k[i].literal_names = 1;
    } else if (k[i].other_program && os_sep == '/') {
      // A system may install the other program under the first one's name
      // (unrar a link to unrar-free): what the name leads to decides.
      mystring real = os_real_program_name(k[i].program_path.c_str());
      k[i].literal_names = real == k[i].other_program ? 1 : 0;
    }
    k[i].available = k[i].program_path.empty() ? 0 : 1;
    found += k[i].available;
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
  archive_kind* k = kinds();
  for (int i = 0; i < archive_kind_count; ++i) {
    if (same_name(ext, k[i].extension)) {
      *kind = i;
      return k[i].available;
    }
  }
  return 0;
}

int unpack_arguments(int kind, const char* archive_name, myvector<mystring>* args) {
  args->clear();
  if (kind < 0 || kind >= archive_kind_count || scratch_dir.empty()) return 0;
  archive_kind& k = kinds()[kind];
  int all = run_options.all_files;
  auto add = [args](const char* a) { args->push_back(mystring(a)); };
  args->push_back(k.program_path);

  if (os_sep != '/') {
    // The DOS unpackers: command prefix, archive, scratch directory, pattern.
    static const char* const prefixes[archive_kind_count][5] = {
        {"-o", nullptr}, {"e", "-v", "-y", "-jyv", nullptr}, {"e", "-o+", "-y", "-c-", nullptr}, {"e", "-w", "-m", nullptr}};
    for (const char* const* p = prefixes[kind]; *p; ++p) add(*p);
    args->push_back(mystring(archive_name));
    args->push_back(scratch_dir);
    if (all) {
      add("*.*");
    } else {
      add("*.exe");
      add("*.com");
    }
    return 1;
  }

  mystring archive;
  if (!posix_archive_argument(archive_name, kind, &archive)) {
    args->clear();
    return 0;
  }
  mystring dir = unpack_target;  // ends in "/", which arj and unrar need to see a directory
  if (dir[0] != '/') dir.insert(0, "./");
  switch (kind) {
    case archive_zip:  // -C: patterns ignore case; -P "": an encrypted member is skipped, never asked for
      add("-j"), add("-o"), add("-qq"), add("-C"), add("-P"), add("");
      args->push_back(archive);
      if (all) {
        add("*");
      } else {
        add("*.exe"), add("*.com");
      }
      add("-d");
      args->push_back(dir);
      break;
    case archive_arj:  // -+: no switches from the environment
      add("e"), add("-+"), add("-y"), add("-v"), add("-jyv"), add("-i");
      args->push_back(archive);
      args->push_back(dir);
      if (all) {
        add("*");
      } else {
        add("*.[eE][xX][eE]"), add("*.[cC][oO][mM]");
      }
      break;
    case archive_rar:  // unrar-free matches no wildcard: all is unpacked, the check picks the candidates
      add("e"), add("-o+"), add("-y"), add("--");
      args->push_back(archive);
      args->push_back(dir);
      break;
    default:  // lha matches with letter case and knows no classes: all is unpacked, as for .rar
      args->push_back(mystring("-xqifw=") + dir);
      args->push_back(archive);
      break;
  }
  return 1;
}

int check_archive(os_dir* dir, const char* full_path, int kind, const dir_entry& entry) {
  if (scratch_dir.empty() || kind < 0 || kind >= archive_kind_count || !kinds()[kind].available) return 0;
  if (!fresh_scratch()) return 0;
  myvector<mystring> args;
  // On POSIX the unpacker starts in the directory the walk holds and is
  // given the archive's own name: the path is neither looked up again nor
  // bound by the system's limit on path length.
  const char* given = os_sep == '/' && dir ? entry.name.c_str() : full_path;
  if (!unpack_arguments(kind, given, &args)) return 0;
  myvector<const char*> argv;
  for (const mystring& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  mystring scratch = scratch_dir.substr(0, scratch_dir.size() - 1);
  os_run_limits limits = {unpack_seconds, unpack_bytes, scratch.c_str(), scratch_held, dir, nullptr};
  if (unpack_target != scratch_dir) limits.lent_dir = scratch_held;
  int code = run_unpacker ? run_unpacker(argv.data(), &limits) : os_run(argv.data(), &limits, nullptr, nullptr);
  if (!unpacked_well(kind, code)) return 0;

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
