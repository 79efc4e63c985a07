// The batch front end: the engine's output as printed lines (none in quiet
// mode), questions and messages always printed, keys from the terminal.
#include <cstdio>

#include "dos/break.h"
#include "dos/front_end_dos.h"
#include "platform/console.h"

batch_front_end the_batch_front_end;

static void print_line(const char* text) {
  fputs(text, stdout);
  fputc('\n', stdout);
}

// Printed lines of batch mode; nothing in quiet mode.
static void echo_line(const char* text) {
  if (!run_options.quiet) print_line(text);
}

// Labels and the activity panel belong to the screen.
void batch_front_end::show_labels(const char* const*) {}
void batch_front_end::clear_activity() {}

void batch_front_end::show_field(int, const char* text) { echo_line(text); }
void batch_front_end::show_status(status_place, const char* text) { echo_line(text); }
void batch_front_end::add_line(const char* text) { echo_line(text); }

int batch_front_end::message_box(const char* text) {
  print_line(text);
  fflush(stdout);
  return 0;
}

int batch_front_end::read_key() {
  fflush(stdout);  // the question stands on the terminal before the wait
  for (;;) {
    check_break();
    if (stop_answers_no()) return -1;
    int key = console_read_key();
    if (key != console_key_break) return key < 0 ? -1 : key;
  }
}

int batch_front_end::key_waiting() { return console_key_waiting_rationed(); }

void batch_front_end::push_key(int key) { console_push_key(key); }

// A question stands where the person answering it looks: with the output
// in a file, on the terminal the keys come from.
int batch_front_end::put_question(const char* question) {
  FILE* to = console_terminal_output();
  if (!to || to == stdout) {
    message_box(question);
  } else {
    fputs(question, to);
    fputc('\n', to);
    fflush(to);
  }
  return read_key();
}
