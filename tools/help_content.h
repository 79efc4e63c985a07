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

// Writes the program's own files, purgatex.hlp and readme.txt, into dir
// (ending in a separator or not).
std::string write_program_help(const std::string& dir);
// Writes gamelist.hlp, the games list of a database, into dir: it belongs
// beside the database, where purgatew's Help > Games List opens it.
std::string write_games_list(const db_list& games, const std::string& dir);
