// The process-wide run state and the forwarding of the front-end
// operations to the front end in force.
#include "engine/run/run_state.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/text.h"

const char* const game_labels[] = {"Game found   :", "  ", "Description  :", "  ", "EXE size     :", "  ",
                                   "No. of files :", "  ", "Total size   :", ""};
const char* const totals_labels[] = {"Games found  :", "  ", "Games deleted:", "  ", "Files deleted:", "  ",
                                     "Bytes deleted:", "  ", "Search path  :", ""};
const char* const results_labels[] = {"Files checked:", "  ", "Games found  :", "  ", "Total size   :", "  ",
                                      "Files deleted:", "  ", "Total deleted:", ""};

void front_end::exit_program(int code) { std::exit(code); }

int front_end::message_box_with_hint(const char* text, const char* hint) {
  int r = message_box(text);
  if (hint && *hint) {
    std::fprintf(stderr, "%s\n", hint);
    std::fflush(stderr);
  }
  return r;
}

namespace {

// Stands in until a program installs its own front end, so that a report
// made before that (or by a tool that never installs one) is still seen
// and never goes through a null pointer.
struct plain_front_end : silent_front_end {
  int print(const char* text) override {
    int n = std::fputs(text, stdout);
    std::fflush(stdout);
    return n < 0 ? 0 : static_cast<int>(std::strlen(text));
  }
  int message_box(const char* text) override {
    std::fprintf(stderr, "%s\n", text);
    return 0;
  }
  void bell() override {
    std::fputc(7, stdout);
    std::fflush(stdout);
  }
};

plain_front_end plain_fe;

}  // namespace

run_record the_run = [] {
  run_record r;
  r.settings.fe = &plain_fe;
  return r;
}();

namespace {

// A report made while other files are still being set up, before the
// record is, finds the plain front end.
front_end* in_force() { return the_run.settings.fe ? the_run.settings.fe : &plain_fe; }

}  // namespace

void reset_program_settings() { program_settings = program_settings_record{&plain_fe}; }

void reset_run() {
  if (the_run.database.stamp_index) myfree(the_run.database.stamp_index);
  // Made anew rather than assigned, so that every text and list gives its
  // memory back (an assigned string keeps what it had); every name of a
  // part still reaches the new record.
  the_run.~run_record();
  new (&the_run) run_record();
  the_run.settings.fe = &plain_fe;
}

void fe_show_labels(const char* const* labels) { in_force()->show_labels(labels); }
void fe_show_field(int row, const char* text) { in_force()->show_field(row, text); }
void fe_show_status(status_place place, const char* text) { in_force()->show_status(place, text); }
void fe_add_line(const char* text) { in_force()->add_line(text); }
void fe_clear_activity() { in_force()->clear_activity(); }
int fe_ask_yes_no(const char* question) { return in_force()->ask_yes_no(question); }
int fe_ask_delete_game(const char* question) { return in_force()->ask_delete_game(question); }
int fe_poll_stop() { return in_force()->poll_stop(); }
void fe_spin() { in_force()->spin(); }
void fe_wait_key() { in_force()->wait_key(); }

int fe_print(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  mystring text = mysprintf_va(format, ap);
  va_end(ap);
  return in_force()->print(text.c_str());
}

int message_box(const char* text) { return in_force()->message_box(text); }

void exit_program(int code) {
  if (the_run.stop_before_exit) the_run.stop_before_exit();
  in_force()->exit_program(code);
  std::abort();  // a front end whose exit returned
}

void ring_bell() { in_force()->bell(); }

void fe_error(const char* text) {
  ring_bell();
  message_box(text);
}

namespace {

// The message box holds one line of the screen: 79 characters, cut between
// characters. A fixed buffer, since the heap may just have failed; it holds
// 79 characters of four bytes each.
struct fatal_text {
  char message[79 * 4 + 1];
  explicit fatal_text(const char* text) {
    std::snprintf(message, sizeof message, "Fatal Error: %s", text ? text : "");
    message[utf8_cut(message, 79)] = 0;
  }
};

}  // namespace

void fe_fatal(const char* text, FILE* file) {
  fatal_text t(text);
  ring_bell();
  message_box(t.message);
  if (file) std::fclose(file);
  exit_program(1);
}

void fe_fatal_hint(const char* text, const char* hint) {
  fatal_text t(text);
  ring_bell();
  in_force()->message_box_with_hint(t.message, hint);
  exit_program(1);
}

void out_of_memory_console(int what, uint32_t size) {
  if (what == oom_realloc) fe_fatal("Out of memory in realloc", nullptr);
  if (what == oom_too_large) fe_fatal("Out of memory in mymalloc", nullptr);
  ring_bell();
  std::printf("Out of memory in mymalloc\n try to alloc %" PRIu32 " bytes\n", size);
  std::printf("mallocspace = %ld \n", mallocspace);
  std::fflush(stdout);
  exit_program(1);
}

void out_of_memory_boxed(int what, uint32_t size) {
  if (what == oom_too_large) fe_fatal("Out of memory in mymalloc", nullptr);
  ring_bell();
  if (what == oom_malloc) fe_fatal("Out of memory in mymalloc", nullptr);
  // A fixed buffer: the heap has just failed.
  char text[96];
  std::snprintf(text, sizeof text, "Out of memory in realloc try %lu bytes mallocspace = %ld", static_cast<unsigned long>(size),
                mallocspace);
  fe_fatal(text, nullptr);
}
