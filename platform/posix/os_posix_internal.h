// The records behind the opaque handles of the POSIX half.
#pragma once

#include <sys/types.h>

struct os_file {
  int fd;
};

struct os_dir {
  int fd;     // O_DIRECTORY descriptor, reached without following links
  dev_t dev;  // file system of the walk's starting directory
};

// The descriptor names are relative to: the directory, or the current one.
int os_dir_fd(os_dir* dir);
