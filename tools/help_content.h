// What purgatew's help files and its readme.txt say. The program's help
// has a contents topic and the technical-support topic (context number
// 101); the games list has one index topic with every live game of a
// database.
#pragma once

#include <string>

#include "tools/dbwrite.h"
#include "tools/hlpwrite.h"

const uint32_t help_support_number = 101;

hlp_document program_help();
hlp_document games_help(const db_list& games);
// readme.txt, lines ended by CR LF.
std::string readme_text();

// Writes purgatex.hlp, gamelist.hlp (from the games) and readme.txt into
// dir (ending in a separator or not).
std::string write_help_files(const db_list& games, const std::string& dir);
