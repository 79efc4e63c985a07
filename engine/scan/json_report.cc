// The machine-readable report: JSON Lines, one object per game found and a
// closing object with the run's results, for gathering runs of many PCs.
#include "engine/scan/json_report.h"

#include <cstring>
#include <ctime>

#include "base/text.h"
#include "engine/database/identify.h"
#include "engine/scan/archive.h"
#include "engine/scan/report.h"
#include "engine/scan/walk.h"

namespace {

mystring iso_time(int64_t t) {
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024-01. The trailing Z is
  // right only because the time is split as UTC.
  struct tm tm;
  os_utctime(t, &tm);
  return mysprintf("%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                   tm.tm_min, tm.tm_sec);
}

// The quoted JSON string of text; bytes that are not valid UTF-8 become
// U+FFFD. Sets *exact to 0 when that happened.
mystring json_string(const char* text, int* exact) {
  mystring out = "\"";
  *exact = 1;
  for (const char* p = text; *p;) {
    unsigned char c = static_cast<unsigned char>(*p);
    size_t len = utf8_char_length(p);
    // Only the one stray byte is replaced, and scanning resumes at the next, so "a\xE9b" keeps
    // both its letters.
    if (c >= 0x80 && len == 1) {  // a byte outside any valid sequence
      out += "\xEF\xBF\xBD";
      *exact = 0;
      ++p;
      continue;
    }
    if (len > 1) {
      out.append(p, len);
      p += len;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += mysprintf("\\u%04x", c);
        else out += static_cast<char>(c);
    }
    ++p;
  }
  out += "\"";
  return out;
}

mystring hex_of_bytes(const unsigned char* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  mystring out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

mystring hex_of(const char* text) { return hex_of_bytes(reinterpret_cast<const unsigned char*>(text), strlen(text)); }

// int64_t is plain long on some platforms, while %lld needs long long.
long long ll(int64_t v) { return static_cast<long long>(v); }

// The members that tell one run from every other: the host, the machine's
// identity (two PCs may share a host name) and the run id (two runs may
// start in the same second), then the start time.
mystring run_head() {
  mystring o = json_member("host", json_report.host.c_str());
  if (!json_report.machine_id.empty()) o += ",\"machine_id\":\"" + json_report.machine_id + "\"";
  if (!json_report.run_id.empty()) o += ",\"run_id\":\"" + json_report.run_id + "\"";
  o += ",\"start_time\":\"" + iso_time(json_report.start_time) + "\",";
  return o;
}

// The members every game object starts with.
mystring game_head(const identified_game& game, int in_archive) {
  const verify_record& rec = game.record;
  size_t n = 0;
  while (n < sizeof rec.description && rec.description[n]) ++n;
  mystring description(rec.description, n);
  mystring o = "{\"kind\":\"game\",";
  o += run_head();
  o += json_member("search_path", run_options.search_path.c_str());
  o += mysprintf(",\"game_number\":%u,", static_cast<unsigned>(game.number));
  o += json_member("description", description.c_str());
  o += mysprintf(",\"exe_size\":%lld,\"in_archive\":%s,", ll(rec.file_length), in_archive ? "true" : "false");
  return o;
}

// What was done with a game of `count` files of which `deleted` went.
const char* outcome_of(long count, long deleted) {
  // With 3 files, 3 deleted gives "deleted" and 1 gives "partly_deleted"; zero or less falls
  // through to the mode test.
  if (deleted > 0) return deleted >= count ? "deleted" : "partly_deleted";
  // In Search mode a game left in place was kept on the user's answer.
  return run_options.mode == mode_search ? "kept" : "found";
}

void json_write_line(mystring line) {
  FILE* out = run_options.json_file;
  if (!out || report_write_failed) return;
  line += "\n";
  // Flushing after each line hands finished objects to the system at once and brings a write error
  // to light here.
  if (std::fwrite(line.data(), 1, line.size(), out) != line.size() || std::fflush(out) != 0)
    report_write_error("Cannot write JSON report");
}

}  // namespace

// Returns the member without commas around it. The field name is not escaped, so it must be plain
// text. When bytes had to be replaced, a second member keeps the original: "a\xE9" as name adds
// "name_hex":"61e9".
mystring json_member(const char* field, const char* text) {
  int exact = 1;
  mystring o = "\"";
  o += field;
  o += "\":";
  o += json_string(text, &exact);
  if (!exact) {
    o += ",\"";
    o += field;
    o += "_hex\":\"" + hex_of(text) + "\"";
  }
  return o;
}

void json_report_start() {
  json_report.host = os_host_name();
  // The machine id is the system's own text; one of another form is passed
  // over rather than written into the report.
  json_report.machine_id = os_machine_id();
  unsigned char random[16];
  json_report.run_id = os_random_bytes(random, sizeof random) == 0 ? hex_of_bytes(random, sizeof random) : mystring();
  json_report.start_time = os_now();
}

void json_write_game(const dir_entry& entry, const identified_game& game, long count, int64_t total, long deleted,
                     int64_t bytes_deleted, const dir_listing& list, const char* dir_prefix) {
  if (!run_options.json_file) return;
  mystring path = dir_prefix;
  path += entry.name;
  mystring o = game_head(game, 0);
  o += json_member("program", path.c_str());
  o += ",\"files\":[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) o += ",";
    o += "{" + json_member("name", list[i].name.c_str());
    o += mysprintf(",\"size\":%lld,\"deleted\":%s}", ll(list[i].size), list[i].deleted ? "true" : "false");
  }
  o += mysprintf("],\"file_count\":%ld,\"total_size\":%lld,\"outcome\":\"%s\",", count, ll(total),
                 outcome_of(count, deleted));
  o += mysprintf("\"files_deleted\":%ld,\"bytes_deleted\":%lld}", deleted > 0 ? deleted : 0L,
                 ll(deleted > 0 ? bytes_deleted : 0));
  json_write_line(o);
}

void json_write_archive_game(const char* archive_path, const identified_game& game, int64_t size, long deleted) {
  if (!run_options.json_file) return;
  mystring o = game_head(game, 1);
  o += json_member("program", archive_path);
  // The archive is the game's one file.
  const char* base = archive_path;
  for (const char* p = archive_path; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  o += ",\"files\":[{" + json_member("name", base);
  o += mysprintf(",\"size\":%lld,\"deleted\":%s}]", ll(size), deleted > 0 ? "true" : "false");
  o += mysprintf(",\"file_count\":1,\"total_size\":%lld,\"outcome\":\"%s\",", ll(size), outcome_of(1, deleted));
  o += mysprintf("\"files_deleted\":%d,\"bytes_deleted\":%lld}", deleted > 0 ? 1 : 0, ll(deleted > 0 ? size : 0));
  json_write_line(o);
}

// An archive the search could not look into, on a line of its own.
void json_write_skipped_archive(const char* archive_path, int reason) {
  if (!run_options.json_file) return;
  mystring o = "{\"kind\":\"skipped_archive\",";
  o += run_head();
  o += json_member("search_path", run_options.search_path.c_str());
  o += ",";
  o += json_member("archive", archive_path);
  o += mysprintf(",\"reason\":\"%s\"}", skipped_reason_code(reason));
  json_write_line(o);
}

void json_write_results() {
  if (!run_options.json_file) return;
  const scan_totals_record& t = scan_totals;
  static const char* const mode_names[] = {"none", "search", "clean", "log", "help"};
  int mode = run_options.mode >= 0 && run_options.mode <= 4 ? run_options.mode : 0;
  mystring o = "{\"kind\":\"results\",";
  o += run_head();
  o += "\"end_time\":\"" + iso_time(os_now()) + "\",";
  o += json_member("search_path", run_options.search_path.c_str());
  o += mysprintf(",\"mode\":\"%s\",\"files_checked\":%lld,\"games_found\":%lld,\"game_bytes\":%lld,"
                 "\"game_files\":%lld,\"games_deleted\":%lld,\"files_deleted\":%lld,\"bytes_deleted\":%lld}",
                 mode_names[mode], ll(t.files_checked), ll(t.games_found), ll(t.game_bytes_total),
                 ll(t.game_files_total), ll(t.games_deleted), ll(t.files_deleted), ll(t.bytes_deleted));
  json_write_line(o);
}
