// The front-end operations of purgatex.
#include "dos/front_end_dos.h"


#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "dos/break.h"
#include "dos/screen.h"
#include "platform/console.h"

dos_front_end the_dos_front_end;

// The third is the horizontal line of the PC's character set, which a
// terminal shows from its Unicode form.
const char* const spinner_chars[4] = {"|", "/", "\xE2\x94\x80", "\\"};
int spinner_position = 0;

namespace {

void print_line(const char* text) {
  fputs(text, stdout);
  fputc('\n', stdout);
}

// Printed lines of batch mode; nothing in quiet mode.
void echo_line(const char* text) {
  if (!run_options.quiet) print_line(text);
}

}  // namespace

int dos_read_key() {
  if (screen_active) return screen_read_key();
  fflush(stdout);  // the question stands on the terminal before the wait
  for (;;) {
    check_break();
    if (stop_answers_no()) return -1;
    int key = console_read_key();
    if (key != console_key_break) return key < 0 ? -1 : key;
  }
}

void dos_front_end::show_labels(const char* const* labels) {
  if (screen_active) screen_show_labels(labels);
}

void dos_front_end::show_field(int row, const char* text) {
  if (screen_active)
    screen_show_field(row, text);
  else
    echo_line(text);
}

void dos_front_end::show_status(status_place place, const char* text) {
  if (screen_active)
    screen_show_status(place, text);
  else
    echo_line(text);
}

void dos_front_end::add_line(const char* text) {
  if (screen_active)
    screen_add_line(text);
  else
    echo_line(text);
}

void dos_front_end::clear_activity() {
  if (screen_active) screen_clear_activity();
}

int dos_front_end::ask_yes_no(const char* question) {
  if (run_options.auto_yes) return 'y';
  for (;;) {
    int key;
    if (question && screen_active) {
      key = screen_message_box(question);
    } else {
      if (question) message_box(question);
      key = dos_read_key();
    }
    // A question nobody can answer any more is answered no.
    if (key < 0) return 'n';
    key = ascii_lower(key);
    if (key == 'y' || key == 'n') return key;
    bell();
  }
}

int dos_front_end::ask_delete_game(const char* question) {
  clear_activity();
  add_line(question);
  return ask_yes_no(nullptr);
}

int dos_front_end::poll_stop() {
  check_break();
  if (!run_options.break_enabled) return 0;
  if (screen_active ? !screen_key_waiting() : !console_key_waiting_rationed()) return 0;
  // The first half of an extended key is passed over.
  for (;;) {
    int key = dos_read_key();
    if (key < 0) return 0;
    if (key != 0) return key;
  }
}

// The spinner and the bell are for a person at a terminal: into a file, a
// pipe or a cron mail they only add bytes to every line.
void dos_front_end::spin() {
  if (!console_output_is_terminal()) return;
  fputs(spinner_chars[spinner_position], stdout);
  fputc('\b', stdout);
  spinner_position = (spinner_position + 1) % 4;
  fflush(stdout);
}

void dos_front_end::wait_key() {
  int key = dos_read_key();
  if (key < 0) return;
  if (screen_active)
    screen_push_key(key);
  else
    console_push_key(key);
}

int dos_front_end::print(const char* text) {
  fputs(text, stdout);
  fflush(stdout);
  return static_cast<int>(strlen(text));
}

int dos_front_end::message_box(const char* text) {
  if (screen_active) return screen_message_box(text);
  print_line(text);
  fflush(stdout);
  return 0;
}

void dos_front_end::bell() {
  if (!console_output_is_terminal()) return;
  fputc(7, stdout);
  fflush(stdout);
}
