// The outside unpackers of the system the program runs on: which program
// unpacks each kind of archive, how it is called and what its exit code
// means. One interface, two halves: unpackers_posix.cc and
// unpackers_win32.cc. Which archives are looked into, where they are
// unpacked and what is done with the files is the engine's business.
#pragma once

#include "platform/os.h"

// The kinds, in the order in which an extension is matched.
enum { archive_zip = 0, archive_arj = 1, archive_rar = 2, archive_lzh = 3, archive_kind_count = 4 };

struct unpacker_row {
  const char* extension;      // with its dot
  const char* program;        // looked for along PATH by this name
  const char* other_program;  // tried when program is missing; null: none
};
// The row of a kind (0 to archive_kind_count - 1).
const unpacker_row& unpacker_of(int kind);

// Whether the unpacker found at program_path takes archive names as they
// are, wildcards included. found_other: it was found by the row's other
// name. A system may install the other program under the first one's name;
// then what the name leads to decides.
int unpacker_takes_literal_names(int kind, const char* program_path, int found_other);

// 1 when the unpacker is started in the directory that holds the archive
// and given the archive's own name there; 0 when it is given the full path.
int unpacker_given_own_name();

struct unpack_request {
  int kind;
  const char* program_path;  // what the search along PATH found
  int literal_names;         // unpacker_takes_literal_names
  const char* archive;       // the archive as the unpacker is to be given it
  const char* target_dir;    // where the files go, ending in the separator
  int all_files;             // every file, not only .exe and .com files
};
// The argument vector (program first) that extracts the matching files of
// the archive flat into the target directory, overwriting, asking nothing.
// 0, with args empty, when the archive cannot be handed to the unpacker as
// a name of its own (it would read it as a pattern or as another file).
int unpacker_arguments(const unpack_request& request, myvector<mystring>* args);

// Whether the exit code of an unpacker run (os_run's result) means that
// what it unpacked is to be examined. -1 (not started, killed, past a
// limit) never does.
int unpacker_succeeded(int kind, int code);
