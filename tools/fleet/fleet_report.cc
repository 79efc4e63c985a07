// Reading and checking purgatex reports. The rules are those of
// engine/scan/report.schema.json, written out here so that a report is
// checked whole before its first row is kept.
#include "tools/fleet/fleet_report.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <string_view>
#include <nlohmann/json.hpp>

#include "tools/fleet/fleet_sql.h"

const size_t report_max_line = 4u << 20;

namespace {

using nlohmann::json;

enum rule { r_kind, r_text, r_hex, r_machine_id, r_run_id, r_time, r_count, r_game_number, r_bool, r_outcome, r_mode,
            r_files, r_reason };

// Where a member may be: in a game line, in the results line, in an entry
// of a game's files, in a line naming an archive not looked into; and
// whether it must be there.
enum { in_game = 1, in_results = 2, in_file = 4, in_skipped = 8 };
const int in_lines = in_game | in_results | in_skipped;

// The members, in the order of the table below.
enum member_id {
  m_kind, m_host, m_host_hex, m_machine_id, m_run_id, m_start_time, m_end_time, m_search_path, m_search_path_hex, m_mode, m_files_checked, m_games_found, m_game_bytes, m_game_files, m_games_deleted, m_game_number, m_description, m_description_hex, m_exe_size, m_in_archive, m_program, m_program_hex, m_files, m_file_count, m_total_size, m_outcome, m_files_deleted, m_bytes_deleted, m_archive, m_archive_hex, m_reason
};

struct member_rule {
  std::string_view name;
  rule r;
  int where;
  int required;  // the places where it must be
};

const member_rule rules[] = {
    {"kind", r_kind, in_lines, in_lines},
    {"host", r_text, in_lines, in_lines},
    {"host_hex", r_hex, in_lines, 0},
    {"machine_id", r_machine_id, in_lines, 0},
    {"run_id", r_run_id, in_lines, 0},
    {"start_time", r_time, in_lines, in_lines},
    {"end_time", r_time, in_results, in_results},
    {"search_path", r_text, in_lines, in_lines},
    {"search_path_hex", r_hex, in_lines, 0},
    {"mode", r_mode, in_results, in_results},
    {"files_checked", r_count, in_results, in_results},
    {"games_found", r_count, in_results, in_results},
    {"game_bytes", r_count, in_results, in_results},
    {"game_files", r_count, in_results, in_results},
    {"games_deleted", r_count, in_results, in_results},
    {"game_number", r_game_number, in_game, in_game},
    {"description", r_text, in_game, in_game},
    {"description_hex", r_hex, in_game, 0},
    {"exe_size", r_count, in_game, in_game},
    {"in_archive", r_bool, in_game, in_game},
    {"program", r_text, in_game, in_game},
    {"program_hex", r_hex, in_game, 0},
    {"files", r_files, in_game, in_game},
    {"file_count", r_count, in_game, in_game},
    {"total_size", r_count, in_game, in_game},
    {"outcome", r_outcome, in_game, in_game},
    {"files_deleted", r_count, in_game | in_results, in_game | in_results},
    {"bytes_deleted", r_count, in_game | in_results, in_game | in_results},
    {"archive", r_text, in_skipped, in_skipped},
    {"archive_hex", r_hex, in_skipped, 0},
    {"reason", r_reason, in_skipped, in_skipped},
};
const member_rule file_rules[] = {  // name, name_hex, size, deleted
    {"name", r_text, in_file, in_file},
    {"name_hex", r_hex, in_file, 0},
    {"size", r_count, in_file, in_file},
    {"deleted", r_bool, in_file, in_file},
};
constexpr int rule_count = sizeof rules / sizeof rules[0];
constexpr int file_rule_count = sizeof file_rules / sizeof file_rules[0];
static_assert(rule_count <= 32 && file_rule_count <= 32, "members are noted in a 32-bit mask");

template <int N>
int find_rule(const member_rule (&table)[N], const std::string& name) {
  for (int i = 0; i < N; ++i)
    if (table[i].name == name) return i;
  return -1;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

std::string quoted(const std::string& s) {
  std::string q = json(s).dump(-1, ' ', true, json::error_handler_t::replace);
  return q.size() > 40 ? q.substr(0, 37) + "..." : q;
}

std::string hex_bytes(const std::string& h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) {
    auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    out += static_cast<char>(digit(h[i]) * 16 + digit(h[i + 1]));
  }
  return out;
}

// A value as the parser hands it over, with its text for messages.
struct value {
  enum { v_string, v_signed, v_unsigned, v_float, v_bool, v_null, v_object, v_array } type;
  const std::string* text = nullptr;  // v_string; v_float's own spelling
  int64_t i = 0;
  uint64_t u = 0;
  bool b = false;

  std::string shown() const {
    switch (type) {
      case v_string: return quoted(*text);
      case v_signed: return std::to_string(i);
      case v_unsigned: return std::to_string(u);
      case v_float: return *text;
      case v_bool: return b ? "true" : "false";
      case v_null: return "null";
      case v_object: return "an object";
      case v_array: return "a list";
    }
    return "";
  }
  // The value as a count (0 and up, within 64 bits), or -1.
  int64_t count() const {
    if (type == v_signed) return i >= 0 ? i : -1;
    if (type == v_unsigned) return u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? u : -1;
    return -1;
  }
};

// What is wrong with v under rule r, or "".
std::string check_value(rule r, const value& v) {
  auto is_string = [&]() { return v.type == value::v_string; };
  switch (r) {
    case r_kind:
      if (is_string() && (*v.text == "game" || *v.text == "results" || *v.text == "skipped_archive")) return "";
      return v.shown() + " is not one of game, results, skipped_archive";
    case r_text:
      if (!is_string()) return v.shown() + " is not a string";
      return v.text->find('\0') != std::string::npos ? "holds NUL" : "";
    case r_hex: {
      if (!is_string()) return v.shown() + " is not a string";
      const std::string& h = *v.text;
      if (h.empty() || h.size() % 2) return v.shown() + " is not whole bytes in hex";
      for (size_t i = 0; i < h.size(); i += 2) {
        if (!is_hex_digit(h[i]) || !is_hex_digit(h[i + 1])) return v.shown() + " is not lower-case hex";
        if (h[i] == '0' && h[i + 1] == '0') return "holds NUL";
      }
      return "";
    }
    case r_machine_id:
      if (is_string() && !v.text->empty() && v.text->size() <= 64 &&
          v.text->find_first_not_of("0123456789abcdefABCDEF-") == std::string::npos)
        return "";
      return v.shown() + " is not a machine id (hex digits and dashes)";
    case r_run_id:
      if (is_string() && v.text->size() == 32 && v.text->find_first_not_of("0123456789abcdef") == std::string::npos)
        return "";
      return v.shown() + " is not a run id (32 lower-case hex digits)";
    case r_time:
      if (is_string() && fleet_time_seconds(*v.text) >= 0) return "";
      return v.shown() + " is not a time of the calendar (YYYY-MM-DDThh:mm:ssZ)";
    case r_count:
      if (v.count() >= 0) return "";
      if (v.type == value::v_signed) return v.shown() + " is below 0";
      if (v.type == value::v_unsigned) return v.shown() + " is too large";
      return v.shown() + " is not a whole number";
    case r_game_number: {
      int64_t n = v.count();
      if (n >= 1 && n <= 65535) return "";
      return v.shown() + " is not a whole number from 1 to 65535";
    }
    case r_bool: return v.type == value::v_bool ? "" : v.shown() + " is not true or false";
    case r_outcome:
      if (is_string() && (*v.text == "found" || *v.text == "deleted" || *v.text == "kept" ||
                          *v.text == "partly_deleted"))
        return "";
      return v.shown() + " is not one of found, deleted, kept, partly_deleted";
    case r_mode:
      if (is_string() && (*v.text == "search" || *v.text == "clean" || *v.text == "log")) return "";
      return v.shown() + " is not one of search, clean, log";
    case r_files: return v.type == value::v_array ? "" : v.shown() + " is not a list";
    case r_reason:
      for (const char* r : {"damaged", "encrypted", "size_limit", "time_limit", "unpacker_failed", "not_unpacked"})
        if (is_string() && *v.text == r) return "";
      return v.shown() + " is not a reason an archive is passed over for";
  }
  return "";
}

// The parser's events for one line, checked as they come and kept in a
// report_line: no tree of the line is built.
struct line_checker {
  using number_integer_t = int64_t;
  using number_unsigned_t = uint64_t;
  using number_float_t = double;
  using string_t = std::string;
  using binary_t = json::binary_t;

  report_line* out;
  explicit line_checker(report_line* o) : out(o) {}
  std::string error;
  int depth = 0;        // 1: the line's object; 2: the files list; 3: a file
  int member = -1;      // the rule of the member whose value comes next
  uint32_t seen = 0, file_seen = 0;
  size_t file_index = 0;
  // The names and their exact bytes, taken together at the end.
  std::string host_hex, search_path_hex, description_hex, program_hex, name_hex;
  report_file file;

  std::string where() const {
    if (depth >= 2) {
      std::string at = "files[" + std::to_string(file_index) + "]";
      return depth == 3 && member >= 0 ? at + "." + std::string(file_rules[member].name) : at;
    }
    return member >= 0 ? std::string(rules[member].name) : std::string();
  }
  bool fail(const std::string& why) {
    if (error.empty()) error = where() + ": " + why;
    return false;
  }

  bool take(const value& v) {
    if (depth == 2) return v.type == value::v_object || fail("not an object");
    if (depth == 3) return take_file(v);
    if (depth != 1 || member < 0) return fail("not a JSON object");
    const member_rule& m = rules[member];
    std::string why = check_value(m.r, v);
    if (!why.empty()) return fail(why);
    const std::string* t = v.text;
    report_run& run = out->run;
    report_game& g = out->game;
    report_results& res = out->results;
    int64_t n = v.count();
    switch (member) {
      case m_kind: out->kind = *t == "game" ? line_game : *t == "results" ? line_results : line_skipped; break;
      case m_host: run.host = *t; break;
      case m_host_hex: host_hex = *t; break;
      case m_machine_id: run.machine_id = *t; break;
      case m_run_id: run.run_id = *t; break;
      case m_start_time: run.start_time = *t; break;
      case m_end_time: res.end_time = *t; break;
      case m_search_path: run.search_path = *t; break;
      case m_search_path_hex: search_path_hex = *t; break;
      case m_mode: res.mode = *t; break;
      case m_files_checked: res.files_checked = n; break;
      case m_games_found: res.games_found = n; break;
      case m_game_bytes: res.game_bytes = n; break;
      case m_game_files: res.game_files = n; break;
      case m_games_deleted: res.games_deleted = n; break;
      case m_game_number: g.number = n; break;
      case m_description: g.description = *t; break;
      case m_description_hex: description_hex = *t; break;
      case m_exe_size: g.exe_size = n; break;
      case m_in_archive: g.in_archive = v.b; break;
      case m_program: g.program = *t; break;
      case m_program_hex: program_hex = *t; break;
      case m_files: break;
      case m_file_count: g.file_count = n; break;
      case m_total_size: g.total_size = n; break;
      case m_outcome: g.outcome = *t; break;
      case m_files_deleted: g.files_deleted = res.files_deleted = n; break;
      case m_bytes_deleted: g.bytes_deleted = res.bytes_deleted = n; break;
      case m_archive: case m_archive_hex: case m_reason: break;  // nothing kept of it
    }
    member = -1;
    return true;
  }
  bool take_file(const value& v) {
    const member_rule& m = file_rules[member];
    std::string why = check_value(m.r, v);
    if (!why.empty()) return fail(why);
    switch (member) {
      case 0: file.name = *v.text; break;
      case 1: name_hex = *v.text; break;
      case 2: file.size = v.count(); break;
      default: file.deleted = v.b;
    }
    member = -1;
    return true;
  }

  bool null() { return take({value::v_null}); }
  bool boolean(bool b) {
    value v{value::v_bool};
    v.b = b;
    return take(v);
  }
  bool number_integer(int64_t i) {
    value v{value::v_signed};
    v.i = i;
    return take(v);
  }
  bool number_unsigned(uint64_t u) {
    value v{value::v_unsigned};
    v.u = u;
    return take(v);
  }
  bool number_float(double, const std::string& s) {
    value v{value::v_float};
    v.text = &s;
    return take(v);
  }
  bool string(std::string& s) {
    value v{value::v_string};
    v.text = &s;
    return take(v);
  }
  bool binary(binary_t&) { return fail("not JSON"); }
  bool start_object(size_t) {
    if (depth == 0) return ++depth;
    if (depth == 2) {
      file = report_file();
      name_hex.clear();
      file_seen = 0;
      depth = 3;
      return true;
    }
    return take({value::v_object});
  }
  bool key(std::string& k) {
    if (depth == 3) {
      member = find_rule(file_rules, k);
      if (member < 0) {
        error = "files[" + std::to_string(file_index) + "]." + k + ": not a member of this kind of line";
        return false;
      }
      if (file_seen & (1u << member)) return fail("given twice");
      file_seen |= 1u << member;
      return true;
    }
    member = find_rule(rules, k);
    if (member < 0) {
      error = k + ": not a member of this kind of line";
      return false;
    }
    if (seen & (1u << member)) return fail("given twice");
    seen |= 1u << member;
    return true;
  }
  bool end_object() {
    if (depth == 3) {
      for (int i = 0; i < file_rule_count; ++i)
        if (file_rules[i].required && !(file_seen & (1u << i))) {
          member = i;
          return fail("missing");
        }
      if (!name_hex.empty()) file.name = hex_bytes(name_hex);
      out->game.files.push_back(file);
      ++file_index;
      member = -1;
      depth = 2;
      return true;
    }
    depth = 0;
    return true;
  }
  bool start_array(size_t) {
    if (depth == 1 && member >= 0 && rules[member].r == r_files) {
      out->game.files.clear();
      depth = 2;
      member = -1;
      return true;
    }
    return take({value::v_array});
  }
  bool end_array() {
    depth = 1;
    return true;
  }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& e) {
    // The parser's own words, without its code.
    std::string what = e.what();
    size_t at = what.find("] ");
    error = "not JSON: " + (at == std::string::npos ? what : what.substr(at + 2));
    return false;
  }

  // The members the line's kind must have and may have.
  bool finish() {
    int kind = out->kind == line_game ? in_game : out->kind == line_results ? in_results : in_skipped;
    for (int i = 0; i < rule_count; ++i) {
      bool has = seen & (1u << i);
      member = i;
      if (has && !(rules[i].where & kind)) return fail("not a member of this kind of line");
      if (!has && (rules[i].required & kind)) return fail("missing");
    }
    member = -1;
    if (!host_hex.empty()) out->run.host = hex_bytes(host_hex);
    if (!search_path_hex.empty()) out->run.search_path = hex_bytes(search_path_hex);
    if (!description_hex.empty()) out->game.description = hex_bytes(description_hex);
    if (!program_hex.empty()) out->game.program = hex_bytes(program_hex);
    return true;
  }
};

}  // namespace

std::string check_report_line(const std::string& text, report_line* out) {
  // Every member a kind must have is set again; the others are cleared.
  // Strings keep their room from line to line.
  out->kind = 0;
  out->run.machine_id.clear();
  out->run.run_id.clear();
  out->game.files.clear();
  line_checker c(out);
  if (text.empty() || text[0] != '{') return text.empty() ? "not JSON: an empty line" : "not a JSON object";
  if (!json::sax_parse(text, &c)) return c.error.empty() ? "not JSON" : c.error;
  if (!(c.seen & 1u)) return "kind: missing";
  if (!c.finish()) return c.error;
  return "";
}

report_reader::~report_reader() {
  if (f_) std::fclose(f_);
}

bool report_reader::open(const std::string& path, std::string* error) {
  file = path;
  f_ = std::fopen(path.c_str(), "rb");
  if (!f_) {
    *error = path + ": cannot read the report (" + std::strerror(errno) + ")";
    return false;
  }
  buf_.resize(64 * 1024);
  return true;
}

int report_reader::next(report_line* out, std::string* error) {
  auto damaged = [&](const std::string& why) {
    *error = file + ":" + std::to_string(line_no) + ": damaged report line (" + why + ")";
    return -1;
  };
  line_.clear();
  bool whole = false;
  for (;;) {
    if (pos_ == end_) {
      end_ = std::fread(buf_.data(), 1, buf_.size(), f_);
      pos_ = 0;
      if (end_ == 0) {
        if (std::ferror(f_)) {
          ++line_no;
          *error = file + ": cannot read the report (" + std::strerror(errno) + ")";
          return -1;
        }
        break;
      }
    }
    const char* start = buf_.data() + pos_;
    const char* nl = static_cast<const char*>(std::memchr(start, '\n', end_ - pos_));
    size_t n = nl ? static_cast<size_t>(nl - start) : end_ - pos_;
    line_.append(start, n);
    pos_ += n + (nl ? 1 : 0);
    if (line_.size() > report_max_line) {
      ++line_no;
      return damaged("longer than " + std::to_string(report_max_line >> 20) + " MiB");
    }
    if (nl) {
      whole = true;
      break;
    }
  }
  if (!whole && line_.empty()) {
    if (line_no == 0) {
      *error = file + ": empty report";
      return -1;
    }
    return 0;
  }
  ++line_no;
  if (!whole) return damaged("cut short: no line end");
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  if (ended_) return damaged("a line after the results");
  std::string why = check_report_line(line_, out);
  if (!why.empty()) return damaged(why);
  if (line_no == 1) first_ = out->run;
  else if (!(out->run == first_)) return damaged("a line of another run");
  if (out->kind == line_results) ended_ = true;
  return 1;
}
