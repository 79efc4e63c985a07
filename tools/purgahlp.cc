// purgahlp: writes purgatew's own help file and readme.txt.
//
//     purgahlp OUTDIR
//
// The games list, gamelist.hlp, is not among them: it belongs to a
// database, and `purgadb build` writes it beside the database it makes.
// Exit code 0, or 1 with a message.
#include <cstdio>

#include "tools/help_content.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: purgahlp OUTDIR\n");
    return 2;
  }
  std::string error = write_program_help(argv[1]);
  if (!error.empty()) {
    std::fprintf(stderr, "purgahlp: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
