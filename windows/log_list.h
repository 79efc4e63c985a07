// The log of purgatew: the newest report lines in the log list box, the
// older ones moved, oldest first, into the log_overflow store. Store then
// list hold the whole log in order.
#pragma once

#include <cstdint>

#include "base/memory.h"

const int log_list_max = 801;  // lines the list box keeps

struct log_overflow_record {
  myvector<char> store;  // the moved lines, each followed by a zero byte
  uint32_t line_count = 0;
};
extern log_overflow_record log_overflow;

// Report text not yet ended by a newline; a line that outgrows it is
// carried on to a further line.
const int pending_line_size = 80;
struct pending_line_record {
  char text[pending_line_size];
  int fill = 0;
};
extern pending_line_record pending_line;

// Adds one line (UTF-8, no newline) at the end of the list, moving the
// oldest line into the store when the list is full.
void log_list_append(const char* line);
// log_printf's output: every newline ends a line of the list.
void log_text(const char* text);
// fe_print's output: the message as one line, pieces of at most
// print_line_max characters if it is longer. Returns its length.
const int print_line_max = 119;
int log_print(const char* text);
// Empties the list and frees the store.
void clear_log();
void free_log_overflow();
