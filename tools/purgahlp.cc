// purgahlp: writes purgatew's help files and readme.txt.
//
//     purgahlp DBDIR OUTDIR
//
// purgatex.hlp and readme.txt are the program's own; gamelist.hlp lists the
// live games of the database in DBDIR. Exit code 0, or 1 with a message.
#include <cstdio>

#include "tools/dbread.h"
#include "tools/help_content.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: purgahlp DBDIR OUTDIR\n");
    return 2;
  }
  db_image image;
  std::string error = db_load_image(argv[1], &image);
  db_list games;
  if (error.empty()) error = db_decode(image, &games);
  if (error.empty()) error = write_help_files(games, argv[2]);
  if (!error.empty()) {
    std::fprintf(stderr, "purgahlp: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
