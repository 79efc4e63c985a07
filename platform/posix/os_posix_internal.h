// The records behind the opaque handles of the POSIX half.
#pragma once

#include <sys/types.h>

#include <cstdint>

struct os_file {
  int fd;
  int64_t length;  // from the check at opening; -1 when written through
};

struct os_dir {
  int fd;      // O_DIRECTORY descriptor, reached without following links
  dev_t dev;   // file system of the walk's starting directory
  int listed;  // 1 once read: the next listing starts over from the top
};

// The descriptor names are relative to: the directory, or the current one.
int os_dir_fd(os_dir* dir);

// Order (0 month-day-year, 1 day-month-year, 2 year-month-day) and date
// separator of a strftime date format such as the locale's D_FMT.
void parse_date_format(const char* fmt, int* order, mystring* date_sep);
