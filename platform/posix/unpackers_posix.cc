// The unpackers Debian ships, each run with an argument vector, never
// through a shell.
#include "platform/unpackers.h"

#include <cstring>

namespace {

const unpacker_row rows[archive_kind_count] = {
    {".zip", "unzip", nullptr},
    {".arj", "arj", nullptr},
    {".rar", "unrar", "unrar-free"},
    {".lzh", "lha", nullptr},
};

// The archive's path as the unpacker is to read it. It never begins with
// "-" (the walk's paths begin with "/" or get "./"); unzip and arj expand
// wildcards in archive names, so there each wildcard character is put in
// brackets and stands for itself. 0 for a name that the unpacker would
// take for another file.
int archive_argument(const unpack_request& r, mystring* out) {
  const char* full_path = r.archive;
  const char* name = strrchr(full_path, '/');
  name = name ? name + 1 : full_path;
  out->clear();
  if (full_path[0] != '/') *out = "./";
  out->append(full_path, static_cast<size_t>(name - full_path));
  for (const char* p = name; *p; ++p) {
    char c = *p;
    if (r.kind == archive_arj && c == '\\') return 0;  // arj reads it as a separator
    if (c == '*' || c == '?' || c == '[') {
      if (r.kind == archive_zip || r.kind == archive_arj) {
        *out += '[';
        *out += c;
        *out += ']';
        continue;
      }
      // unrar expands * and ? and cannot quote them; unrar-free takes names as they are.
      if (r.kind == archive_rar && !r.literal_names && c != '[') return 0;
    }
    *out += c;
  }
  return 1;
}

}  // namespace

const unpacker_row& unpacker_of(int kind) { return rows[kind]; }

int unpacker_takes_literal_names(int kind, const char* program_path, int found_other) {
  if (found_other) return 1;
  const char* other = rows[kind].other_program;
  if (!other || !program_path || !*program_path) return 0;
  // unrar may be a link to unrar-free.
  return os_real_program_name(program_path) == other ? 1 : 0;
}

int unpacker_given_own_name() { return 1; }

int unpacker_arguments(const unpack_request& r, myvector<mystring>* args) {
  args->clear();
  if (r.kind < 0 || r.kind >= archive_kind_count) return 0;
  mystring archive;
  if (!archive_argument(r, &archive)) return 0;
  auto add = [args](const char* a) { args->push_back(mystring(a)); };
  add(r.program_path);
  mystring dir = r.target_dir;  // ends in "/", which arj and unrar need to see a directory
  if (dir.empty() || dir[0] != '/') dir.insert(0, "./");
  switch (r.kind) {
    case archive_zip:  // -C: patterns ignore case; -P "": an encrypted member is skipped, never asked for
      add("-j"), add("-o"), add("-qq"), add("-C"), add("-P"), add("");
      args->push_back(archive);
      if (r.all_files) {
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
      if (r.all_files) {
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

// unzip ends with 11 and arj with 1 when one of the patterns matched
// nothing (an archive with .exe files but no .com file), and unzip with 1
// after a warning such as a member it could not decrypt: what was unpacked
// is examined all the same.
int unpacker_succeeded(int kind, int code) {
  if (code < 0) return 0;
  if (code == 0) return 1;
  switch (kind) {
    case archive_zip: return code == 1 || code == 11;
    case archive_arj: return code == 1;
    case archive_rar: return code == 1;
    default: return 0;
  }
}
