// Rows read from the fleet database, and their forms for people (aligned
// text, escaped for a terminal) and for other tools (CSV, JSON).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/fleet/fleet_sql.h"

struct cell {
  std::string text;  // the value as text ("" for NULL)
  int64_t num = 0;   // the value where it is a whole number
  int type = SQLITE_TEXT;
};

struct table {
  std::vector<std::string> columns;
  std::vector<bool> numeric;  // right-aligned in text
  std::vector<std::vector<cell>> rows;
};

// Runs one SELECT; the columns are named as the query names them.
void query_table(fleet_db& d, const char* sql, table* t);
std::string table_text(const std::string& title, const table& t);
// CSV as RFC 4180 has it (a header line, then one line per row, fields
// quoted where they must be), but with LF line ends as Unix tools expect.
std::string table_csv(const table& t);
nlohmann::json table_json(const table& t);
