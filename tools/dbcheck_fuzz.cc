// Fuzz target: purgadb's check and decode on arbitrary database files. The
// input is cut into the files at the first bytes it gives as lengths.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tools/dbread.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  db_image image;
  db_file* files[] = {&image.cfg, &image.main, &image.verify, &image.ovl[0], &image.ovl[1]};
  size_t at = 0;
  for (db_file* f : files) {
    if (at + 2 > size) break;
    size_t n = data[at] | (data[at + 1] << 8);
    at += 2;
    if (n == 0xFFFF) continue;  // this file is missing
    n = n > size - at ? size - at : n;
    f->present = 1;
    f->bytes.assign(data + at, data + at + n);
    at += n;
  }
  db_check(image);
  db_list list;
  db_decode(image, &list);
  return 0;
}
