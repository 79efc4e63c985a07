// Tables of the fleet database as text, CSV and JSON.
#include "tools/fleet/fleet_table.h"

#include <algorithm>

#include "tools/fleet/fleet.h"

namespace {

// The length of a UTF-8 sequence starting with c, where the bytes that
// follow continue it; 0 when they do not.
size_t utf8_length(const std::string& s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  if (n == 2 && c < 0xC2) return 0;  // an overlong form
  return n;
}

// Columns a text takes: one per character.
size_t width(const std::string& s) {
  size_t w = 0;
  for (unsigned char c : s) w += (c & 0xC0) != 0x80;
  return w;
}

}  // namespace

std::string fleet_printable(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t n = utf8_length(text, i);
    // C1 controls (U+0080 to U+009F) drive terminals as C0 ones do.
    bool c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
    if (n == 0 || c1 || (n == 1 && (c < 0x20 || c == 0x7F))) {
      static const char digits[] = "0123456789abcdef";
      for (size_t k = 0; k < (c1 ? 2u : 1u); ++k) {
        unsigned char b = static_cast<unsigned char>(text[i + k]);
        out += "\\x";
        out += digits[b >> 4];
        out += digits[b & 15];
      }
      i += c1 ? 2 : 1;
      continue;
    }
    out.append(text, i, n);
    i += n;
  }
  return out;
}

std::string fleet_printable_lines(const std::string& text) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string::npos ? text.size() : nl;
    out += fleet_printable(text.substr(start, end - start));
    if (nl != std::string::npos) out += '\n';
    start = end + 1;
  }
  return out;
}

void query_table(fleet_db& d, const char* sql, table* t) {
  statement s(d, sql);
  int n = sqlite3_column_count(s.s);
  t->columns.clear();
  for (int i = 0; i < n; ++i) t->columns.push_back(sqlite3_column_name(s.s, i));
  t->numeric.assign(n, true);
  while (s.step()) {
    std::vector<cell> row(n);
    for (int i = 0; i < n; ++i) {
      row[i].type = sqlite3_column_type(s.s, i);
      row[i].text = s.col_text(i);
      row[i].num = s.col_num(i);
      if (row[i].type != SQLITE_INTEGER && row[i].type != SQLITE_NULL) t->numeric[i] = false;
    }
    t->rows.push_back(std::move(row));
  }
}

std::string table_text(const std::string& title, const table& t) {
  std::vector<std::vector<std::string>> shown;
  shown.push_back(t.columns);
  for (const auto& r : t.rows) {
    std::vector<std::string> line;
    for (const cell& c : r) line.push_back(fleet_printable(c.text));
    shown.push_back(line);
  }
  std::vector<size_t> w(t.columns.size(), 0);
  for (const auto& r : shown)
    for (size_t i = 0; i < r.size(); ++i) w[i] = std::max(w[i], width(r[i]));
  std::string out = title + "\n";
  for (size_t k = 0; k < shown.size(); ++k) {
    std::string line;
    for (size_t i = 0; i < shown[k].size(); ++i) {
      const std::string& v = shown[k][i];
      std::string pad(w[i] - width(v), ' ');
      line += (i ? "  " : "") + (t.numeric[i] && k > 0 ? pad + v : v + pad);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

std::string table_csv(const table& t) {
  auto field = [](const std::string& v) {
    if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
    std::string out = "\"";
    for (char c : v) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
  };
  std::string out;
  for (size_t i = 0; i < t.columns.size(); ++i) out += (i ? "," : "") + field(t.columns[i]);
  out += "\n";
  for (const auto& r : t.rows) {
    for (size_t i = 0; i < r.size(); ++i) out += (i ? "," : "") + field(r[i].text);
    out += "\n";
  }
  return out;
}

nlohmann::json table_json(const table& t) {
  nlohmann::json a = nlohmann::json::array();
  for (const auto& r : t.rows) {
    nlohmann::json o = nlohmann::json::object();
    for (size_t i = 0; i < r.size(); ++i) {
      if (r[i].type == SQLITE_NULL) o[t.columns[i]] = nullptr;
      else if (r[i].type == SQLITE_INTEGER) o[t.columns[i]] = r[i].num;
      else o[t.columns[i]] = r[i].text;  // bytes that are not UTF-8 become U+FFFD when dumped
    }
    a.push_back(o);
  }
  return a;
}
