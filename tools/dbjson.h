// The readable game list: a JSON text that an administrator edits and
// purgadb compiles. See tools/README.md for the layout.
#pragma once

#include <string>

#include "tools/dbwrite.h"

// Parses a source text. Errors name the game and the field.
std::string db_parse_source(const std::string& text, db_list* out);

// The source text of a list, in the one layout purgadb writes: a game per
// block, fields in a fixed order, stamps as 12 lower-case hex digits.
std::string db_format_source(const db_list& list);

// Whole-file helpers. db_save_source writes beside the file first and then
// replaces it, so a failed write leaves the old source as it was.
std::string db_load_source(const std::string& path, db_list* out);
std::string db_save_source(const std::string& path, const db_list& list);

// "c0ffee123456" and the like: exactly 12 hex digits.
int parse_stamp_hex(const std::string& text, uint8_t* stamp);
std::string stamp_hex(const uint8_t* stamp);
