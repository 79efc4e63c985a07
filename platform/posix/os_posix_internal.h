// The records behind the opaque handles of the POSIX half.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>

#include "base/memory.h"

struct posix_calls;

struct os_file {
  int fd;
  int64_t length;  // from the check at opening; -1 when written through
  int unchecked;   // opened as listed: kind and length not asked yet
};

struct os_dir {
  int fd;      // O_DIRECTORY descriptor, reached without following links
  dev_t dev;   // file system of the walk's starting directory
  int listed;  // 1 once read: the next listing starts over from the top
  // Which directory it is and its last change, as seen when it was opened.
  ino_t ino;
  int64_t changed_ns;
};

// The descriptor names are relative to: the directory, or the current one.
int os_dir_fd(os_dir* dir);

// Order (0 month-day-year, 1 day-month-year, 2 year-month-day) and date
// separator of a strftime date format such as the locale's D_FMT.
void parse_date_format(const char* fmt, int* order, mystring* date_sep);

// What the walk needs to know of a directory before it enters it. A mount
// point is the root of a mount even when it shows the same device as its
// parent (a bind mount of the same file system).
struct dir_facts {
  int is_dir;
  int mount_root;
  dev_t dev;
  ino_t ino = 0;
  int64_t changed_ns = 0;  // its status last changed (ctime), in nanoseconds
};
struct posix_calls;
// One look at name below at through the given calls (links not followed,
// nothing mounted on the way); 0 on success.
int look_at(const posix_calls& calls, int at, const char* name, int flags, dir_facts* out);

// The kind of one listed entry of the directory open as fd on device dev,
// or 0 for what the walk leaves out. d_type answers without a further
// call; a mount point is told apart only when it is opened.
int entry_kind_at(const posix_calls& calls, int fd, dev_t dev, const char* name, unsigned char type);
int is_dot_or_dotdot(const char* n);

// A directory opened through the given calls: by name below at (below set:
// links not followed, and another file system than parent_dev, or a mount
// point, refused with 2), or as the walk's starting point. 0 with the
// descriptor and the walk's device.
// facts, when given, gets what was seen of it.
int open_dir_fd(const posix_calls& calls, int at, const char* name, int below, dev_t parent_dev, int* fd, dev_t* dev,
                dir_facts* facts = nullptr);
// Lists the directory open as fd (on device dev) through the given calls,
// reporting what os_dir_list reports; fn returning non-zero ends the
// listing early. rewind: the descriptor was read before. 0 when read whole.
typedef int (*os_list_step)(void* ctx, const char* name, int kind);
int list_dir_fd(const posix_calls& calls, int fd, dev_t dev, int rewind, os_list_step fn, void* ctx);

// The machine id held in the file at path, as os_machine_id reads
// /etc/machine-id; empty when it is missing or not of the id's form.
mystring machine_id_from(const char* path);

// Report descriptors a stop signal is to make non-blocking, so that a write
// that waits on a reader that never reads gives up and the program can
// stop. 0 once watched (at once non-blocking when the stop came already);
// non-zero when no place is free.
int stop_signal_watch(int fd);
void stop_signal_unwatch(int fd);

// A descriptor closed when it goes out of scope.
struct held_fd {
  int fd = -1;
  held_fd() = default;
  explicit held_fd(int f) : fd(f) {}
  ~held_fd() {
    if (fd >= 0) close(fd);
  }
  held_fd(const held_fd&) = delete;
  held_fd& operator=(const held_fd&) = delete;
  void reset(int f) {
    if (fd >= 0) close(fd);
    fd = f;
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

// What follows the last '/' of a name.
const char* base_name(const char* name);

// Changes the mode of the file held open as fd. A bare handle is changed
// through the system's name for the descriptor, which leads to that very
// file whatever happens to its names.
int chmod_held(int fd, mode_t mode);

// The descriptor a started program finds its lent directory on.
const int lent_fd = 3;

// The supervisor of a started program, in the forked child: starts the
// program with argv and waits for it (see child_posix.cc). Never returns.
[[noreturn]] void supervise(const char* const* argv, pid_t parent, int start_fd, int lent, int report_fd,
                            int open_max);
