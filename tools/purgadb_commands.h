// The commands of purgadb, callable in-process (the tests do).
#pragma once

#include <cstdio>

// argv[0] is the program's path (identify finds the database beside it);
// argv[1] the command. Messages go to out and err. Exit code: 0 done,
// 1 refused or found wanting, 2 bad command line.
int purgadb_main(int argc, char** argv, std::FILE* out, std::FILE* err);
