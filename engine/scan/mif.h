// The inventory (MIF) rows of found games.
#pragma once

#include <cstdint>

#include "base/memory.h"
#include "platform/os.h"

uint16_t crc16_update(uint16_t crc, uint8_t b);
// The row of the file `name` in `dir`, shown as full_path. 1 when there is
// a row (the file has 32 bytes or more and could be read to its region's
// end); a file that cannot be stat'ed or opened is fatal.
int make_mif_row(os_dir* dir, const char* name, const char* full_path, mystring* row);
// Appends a row to the MIF file, when it is open, and flushes it. 1 when
// written.
int write_mif_text(const mystring& row);
int write_mif_row(os_dir* dir, const char* name, const char* full_path);
