// purgadb: the tool that makes and keeps a game database.
#include <cstdio>

#include "tools/purgadb_commands.h"

int main(int argc, char** argv) { return purgadb_main(argc, argv, stdout, stderr); }
