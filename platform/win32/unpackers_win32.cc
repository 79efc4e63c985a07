// The DOS unpackers under their own names: a command prefix, the archive,
// the scratch directory and the pattern.
#include "platform/unpackers.h"

namespace {

const unpacker_row rows[archive_kind_count] = {
    {".zip", "pkunzip.exe", nullptr},
    {".arj", "arj.exe", nullptr},
    {".rar", "rar.exe", nullptr},
    {".lzh", "lha.exe", nullptr},
};

const char* const prefixes[archive_kind_count][5] = {
    {"-o", nullptr}, {"e", "-v", "-y", "-jyv", nullptr}, {"e", "-o+", "-y", "-c-", nullptr}, {"e", "-w", "-m", nullptr}};

}  // namespace

const unpacker_row& unpacker_of(int kind) { return rows[kind]; }

int unpacker_takes_literal_names(int, const char*, int found_other) { return found_other; }

// The archive is handed over by its own name in the directory the walk
// holds; os_run gives the unpacker that very file in a directory of its own.
int unpacker_given_own_name() { return 1; }

int unpacker_arguments(const unpack_request& r, myvector<mystring>* args) {
  args->clear();
  if (r.kind < 0 || r.kind >= archive_kind_count) return 0;
  auto add = [args](const char* a) { args->push_back(mystring(a)); };
  add(r.program_path);
  for (const char* const* p = prefixes[r.kind]; *p; ++p) add(*p);
  add(r.archive);
  add(r.target_dir);
  if (r.all_files) {
    add("*.*");
  } else {
    add("*.exe");
    add("*.com");
  }
  return 1;
}

// The program does not look at the unpacker's own result: only a failure
// to start it (or a stop past a limit) counts.
int unpacker_succeeded(int, int code) { return code >= 0 ? 1 : 0; }
