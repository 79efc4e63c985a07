// The log, the info-panel texts, the batch summary and the closing of the
// report files.
#include "engine/scan/report.h"

#include <cstdarg>
#include <cstring>
#include <ctime>

#include "base/text.h"
#include "engine/database/identify.h"
#include "engine/scan/archive.h"
#include "engine/scan/json_report.h"
#include "engine/scan/mif.h"
#include "engine/scan/names.h"
#include "engine/scan/walk.h"

// A record that cannot be written ends the run, so that no further game is
// deleted without one. Nothing more is written to either file after that.
void report_write_error(const char* text) {
  report_write_failed = 1;
  fe_fatal(text, nullptr);
}

namespace {

void appendf(mystring* out, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
void appendf(mystring* out, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  *out += mysprintf_va(format, ap);
  va_end(ap);
}

// One piece of report text to wherever the log goes. Text of any length is
// written whole; each piece is flushed so that a run cut short keeps what
// was written.
void log_write(const mystring& text) {
  if (run_options.log_only_if_found || text.empty()) return;
  if (program_settings.log_sink) {
    program_settings.log_sink(text.c_str());
    return;
  }
  FILE* out = run_options.log_file;
  if (!out || report_write_failed) return;
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0)
    report_write_error("Cannot write Log File");
}

long long ll(int64_t v) { return static_cast<long long>(v); }

// The record's description, which need not be terminated in its field.
mystring description_of(const verify_record& rec) {
  size_t n = 0;
  while (n < sizeof rec.description && rec.description[n]) ++n;
  mystring d(rec.description, n);
  return shown_text(d.c_str());
}

void show_field_f(int row, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
void show_field_f(int row, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  mystring text = mysprintf_va(format, ap);
  va_end(ap);
  fe_show_field(row, text.c_str());
}

// The two lines of a block that say what was deleted, when anything was.
void append_deleted(mystring* b, long deleted, int64_t bytes) {
  if (deleted <= 0) return;
  appendf(b, "Files deleted     : %ld\n", deleted);
  appendf(b, "Files deleted size: %lld Bytes\n", ll(bytes));
}

const char* const month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The header's date and time; each call overwrites it.
char date_time_buffer[128];

}  // namespace

void log_printf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  mystring text = mysprintf_va(format, ap);
  va_end(ap);
  log_write(text);
}

void log_game_block(const dir_entry& entry, const identified_game& game, long count, int64_t total, long deleted,
                    int64_t bytes_deleted, const dir_listing& list, const char* dir_prefix, const mystring& mif_row) {
  const verify_record& rec = game.record;
  // The block is composed first and written in one piece.
  mystring b = "Game found        : ";
  b += shown_path(dir_prefix, entry.name.c_str());
  b += "\n";
  appendf(&b, "Description       : %s\n", description_of(rec).c_str());
  appendf(&b, "Exe size          : %lld Bytes\n", ll(rec.file_length));
  appendf(&b, "Files found       : %ld\n", count);
  appendf(&b, "Total game size   : %lld Bytes\n", ll(total));
  if (count > 0) {
    b += "Game file names   :";
    int per_line = program_settings.names_per_line > 0 ? program_settings.names_per_line : 6;
    for (size_t i = 0; i < list.size(); ++i) {
      if (i % static_cast<size_t>(per_line) == 0) b += "\n ";
      appendf(&b, "%-13s", shown_text(list[i].name.c_str()).c_str());
    }
    b += "\n";
  }
  append_deleted(&b, deleted, bytes_deleted);
  b += "\n";
  log_write(b);
  write_mif_text(mif_row);  // made before the game's files were dealt with
  json_write_game(entry, game, count, total, deleted, bytes_deleted, list, dir_prefix);
}

void log_archive_block(const char* archive_path, const identified_game& game, int64_t size, long deleted,
                       const mystring& mif_row) {
  const verify_record& rec = game.record;
  mystring b = "Game found in     : ";
  append_shown(&b, archive_path);
  b += "\n";
  appendf(&b, "Description       : %s\n", description_of(rec).c_str());
  appendf(&b, "File size         : %lld Bytes\n", ll(size));
  append_deleted(&b, deleted, size);
  b += "\n";
  log_write(b);
  write_mif_text(mif_row);  // made before the game's files were dealt with
  json_write_archive_game(archive_path, game, size, deleted);
}

void show_game_panel(const dir_entry& entry, const verify_record& rec, int64_t size) {
  fe_show_labels(game_labels);
  fe_show_field(1, shown_text(entry.name.c_str()).c_str());
  fe_show_field(2, description_of(rec).c_str());
  int64_t exe = rec.file_length;
  show_field_f(3, "%lld Bytes", ll(size < exe ? size : exe));
  show_field_f(4, "%d", static_cast<int>(rec.locator.name_count));
  show_field_f(5, "%lld Bytes", ll(size));
}

void show_running_totals() {
  fe_show_labels(totals_labels);
  show_field_f(1, "%lld", ll(scan_totals.games_found));
  show_field_f(2, "%lld", ll(scan_totals.games_deleted));
  show_field_f(3, "%lld", ll(scan_totals.files_deleted));
  show_field_f(4, "%lld Bytes", ll(scan_totals.bytes_deleted));
  fe_show_field(5, shown_text(run_options.search_path.c_str()).c_str());
}

void show_final_results() {
  const scan_totals_record& t = scan_totals;
  if (!run_options.batch) {
    fe_show_status(status_line, "Displaying search results");
    fe_show_labels(results_labels);
    show_field_f(1, "%lld", ll(t.files_checked));
    show_field_f(2, "%lld", ll(t.games_found));
    show_field_f(3, "%lld Bytes", ll(t.game_bytes_total));
    show_field_f(4, "%lld", ll(t.files_deleted));
    show_field_f(5, "%lld Bytes", ll(t.bytes_deleted));
  } else if (!run_options.quiet) {
    fe_print("Total files searched: %lld\n", ll(t.files_checked));
    fe_print("Games found         : %lld\n", ll(t.games_found));
    fe_print("Total games size    : %lld Bytes\n", ll(t.game_bytes_total));
    fe_print("Total games files   : %lld\n", ll(t.game_files_total));
    fe_print("Games deleted       : %lld\n", ll(t.games_deleted));
    fe_print("Files deleted       : %lld\n", ll(t.files_deleted));
  }
  mystring b = "\n  SEARCH FINAL RESULTS\n\n";
  b += "Search Path           : ";
  append_shown(&b, run_options.search_path.c_str());
  b += "\n";
  appendf(&b, "Total files checked   : %lld\n", ll(t.files_checked));
  appendf(&b, "Total files           : %lld\n", ll(t.files_listed));
  appendf(&b, "Games found           : %lld\n", ll(t.games_found));
  appendf(&b, "Total games size      : %lld Bytes\n", ll(t.game_bytes_total));
  appendf(&b, "Total games files     : %lld\n", ll(t.game_files_total));
  appendf(&b, "Games deleted         : %lld\n", ll(t.games_deleted));
  appendf(&b, "Files deleted         : %lld\n", ll(t.files_deleted));
  appendf(&b, "Total bytes deleted   : %lld\n", ll(t.bytes_deleted));
  // What the search could not look into is named before the run's block ends.
  for (const skipped_archive& a : t.skipped_archives) {
    b += "Archive not examined  : ";
    append_shown(&b, a.path.c_str());
    b += " (";
    b += skipped_reason_text(a.reason);
    b += ")\n";
  }
  b.append(72, '*');
  b += "\n";
  log_write(b);
  json_write_results();
  // purgatew's front end does not wait here.
  if (!run_options.batch) fe_wait_key();
}

int close_report_file(const char* name, FILE** stream) {
  if (!stream || !*stream) return 0;
  long position = std::ftell(*stream);
  FILE* f = *stream;
  *stream = nullptr;
  // Only a file that really is empty goes, and only while its name still
  // leads to the file opened: a stream that never wrote can sit on a device
  // or on a file that someone else filled or put there since.
  os_close_report(f, name, position == 0);
  return 1;
}

mystring date_time_text(const struct tm& tm, int order, const char* date_sep, int windows_form) {
  int mon = tm.tm_mon >= 0 && tm.tm_mon < 12 ? tm.tm_mon : 0;
  if (windows_form)
    return mysprintf("Date and Time: %s %d %d  %02d:%02d:%02d", month_names[mon], tm.tm_mday, tm.tm_year + 1900,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
  mystring day = mysprintf("%d", tm.tm_mday);
  mystring year = mysprintf("%d", tm.tm_year + 1900);
  const char* parts[3];
  switch (order) {
    case 1:
      parts[0] = day.c_str(), parts[1] = month_names[mon], parts[2] = year.c_str();
      break;
    case 2:
      parts[0] = year.c_str(), parts[1] = month_names[mon], parts[2] = day.c_str();
      break;
    default:  // 0, and any order the system does not define: month day year
      parts[0] = month_names[mon], parts[1] = day.c_str(), parts[2] = year.c_str();
      break;
  }
  const char* ds = date_sep;
  const char* ts = ":";
  return mysprintf("Time: %02d%s%02d%s%02d    Date:%s%s%s%s%s", tm.tm_hour, ts, tm.tm_min, ts, tm.tm_sec, parts[0], ds,
                   parts[1], ds, parts[2]);
}

mystring date_separator_of(const char* locale_sep) {
  // A byte past ASCII on its own is not UTF-8: the log would not be either.
  size_t len = utf8_char_length(locale_sep);
  unsigned first = static_cast<unsigned char>(locale_sep[0]);
  int whole = len > 1 || (len == 1 && first > ' ' && first < 0x7F);
  if (whole && !locale_sep[len]) return mystring(locale_sep);
  return mystring("/");
}

const char* date_time_string() {
  struct tm tm;
  std::memset(&tm, 0, sizeof tm);
  os_localtime(os_now(), &tm);
  int order = 0;
  mystring sep = "-";
  if (!program_settings.windows_date_form) {
    os_date_order(&order, &sep);
    sep = date_separator_of(sep.c_str());
  }
  mystring text = date_time_text(tm, order, sep.c_str(), program_settings.windows_date_form);
  std::snprintf(date_time_buffer, sizeof date_time_buffer, "%s", text.c_str());
  return date_time_buffer;
}
