#include "dos/prompts.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/text.h"
#include "dos/kit.h"
#include "dos/menu.h"
#include "dos/screen.h"
#include "dos/screen_buffer.h"
#include "engine/scan/report.h"
#include "platform/os.h"

int screen_message_box(const char* text) {
  if (!screen_active) {
    fputs(text, stdout);
    fputc('\n', stdout);
    fflush(stdout);
    return 0;
  }
  int is_short = text_char_count(text) < 39;
  const panel& left = is_short ? layout.short_box_left : layout.long_box_left;
  const panel& right = is_short ? layout.short_box_right : layout.long_box_right;
  const text_field& field = is_short ? layout.short_message : layout.long_message;
  // A question too long for the box ("<path> is read only, delete ? [y/n]")
  // loses the head of its path, as the activity line does, never the
  // question itself.
  mystring shown(text);
  size_t room = static_cast<size_t>(field.width - 1);
  static const char tail[] = "[y/n]";
  if (shown.size() >= sizeof tail - 1 && shown.compare(shown.size() - (sizeof tail - 1), mystring::npos, tail) == 0)
    shorten_path_left(&shown, room);
  // The area under the box and its shadow, two columns past its right edge.
  int first = left.col;
  int last = right.col + right.width - 1 + 2;
  saved_rect under;
  screen_save_rect(first, 9, last - first + 1, 5, &under);
  int cursor = screen_buffer.cursor_visible;
  screen_show_cursor(0);
  draw_panel(left);
  draw_panel(right);
  write_field(field, shown.c_str());
  int key = screen_read_key();
  // The second half of an extended key goes with the box it closed.
  if (key == 0) screen_read_key();
  screen_restore_rect(under);
  screen_show_cursor(cursor);
  return key;
}

void close_reports() {
  close_report_file(run_options.log_name.c_str(), &run_options.log_file);
  close_report_file(run_options.mif_name.c_str(), &run_options.mif_file);
  close_report_file(run_options.json_name.c_str(), &run_options.json_file);
}

void close_reports_and_exit(int code) {
  close_reports();
  exit_program(code);
}

void ask_terminate() {
  if (fe_ask_yes_no("Terminate Purgatex ? [y/n]") == 'y') close_reports_and_exit(1);
}

// Whether a typed name is the log file already open: the same text (letter
// case ignored where the file system ignores it) or another name of the same
// file, which reopening would truncate.
static int is_open_log(const mystring& name) {
  const mystring& old = run_options.log_name;
  if (os_fold_case ? same_ascii_text(name.c_str(), old.c_str()) : name == old) return 1;
  std::error_code ec;
  return std::filesystem::equivalent(std::filesystem::path(name.c_str()), std::filesystem::path(old.c_str()), ec) &&
         !ec;
}

void select_log_file() {
  draw_panel(layout.activity_panel);
  write_field(layout.activity_label, "Enter file name:");
  for (;;) {
    int cancelled = 0;
    mystring name = edit_field(layout.entry_field, run_options.log_name.c_str(), &cancelled);
    if (cancelled) return;
    if (run_options.log_file && is_open_log(name)) return;
    FILE* f = os_open_report(name.c_str());
    if (!f) {
      fe_error("Cannot open Log File");
      continue;
    }
    if (run_options.log_file) close_report_file(run_options.log_name.c_str(), &run_options.log_file);
    run_options.log_file = f;
    run_options.log_name = name;
    return;
  }
}

int search_path_exists(const char* path) { return os_is_dir(path) ? 1 : 0; }

void select_search_path() {
  draw_panel(layout.activity_panel);
  write_field(layout.activity_label, "Enter search path:");
  for (;;) {
    int cancelled = 0;
    mystring path = edit_field(layout.entry_field, run_options.search_path.c_str(), &cancelled);
    if (cancelled) return;
    if (search_path_exists(path.c_str())) {
      run_options.search_path = path;
      return;
    }
    fe_error(" Cannot find search path !");
  }
}
