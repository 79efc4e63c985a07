// What the two front ends of purgatex share.
#include "dos/front_end_dos.h"

#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "dos/break.h"
#include "platform/console.h"

// The third is the horizontal line of the PC's character set, which a
// terminal shows from its Unicode form.
const char* const spinner_chars[4] = {"|", "/", "\xE2\x94\x80", "\\"};
int spinner_position = 0;

int dos_front_end::ask_yes_no(const char* question) {
  if (run_options.auto_yes) return 'y';
  for (;;) {
    int key = question ? put_question(question) : read_key();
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
  if (!key_waiting()) return 0;
  // The first half of an extended key is passed over.
  for (;;) {
    int key = read_key();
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
  int key = read_key();
  if (key >= 0) push_key(key);
}

int dos_front_end::print(const char* text) {
  fputs(text, stdout);
  fflush(stdout);
  return static_cast<int>(strlen(text));
}

void dos_front_end::bell() {
  FILE* to = console_terminal_output();
  if (!to) return;
  fflush(stdout);
  fputc(7, to);
  fflush(to);
}
