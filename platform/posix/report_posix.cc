// The report files of the POSIX half: the log, the MIF file and the JSON
// report, reached one part of their path at a time so that a link planted
// on the way is not followed, and the standard descriptors filled.
#include "platform/os.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <cstdio>

#include "platform/os_shared.h"
#include "platform/posix/os_posix_calls.h"
#include "platform/posix/os_posix_internal.h"

namespace {

const long proc_fs_type = 0x9fa0;  // the file system of /proc

// A link may be followed on the way to a report file when it is this
// user's or root's; and in /proc, whose links (/proc/self, the names of open
// descriptors) are the system's own and planted by nobody.
int link_may_be_followed(const struct stat& link, int in_proc) {
  return in_proc || link.st_uid == geteuid() || link.st_uid == 0;
}

int read_link(int fd, mystring* out) {
  mystring buf(256, '\0');
  for (;;) {
    ssize_t n = sys_call.readlinkat(fd, "", &buf[0], buf.size());
    if (n < 0) return 1;
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      *out = buf;
      return 0;
    }
    if (buf.size() > (1u << 16)) return 1;
    buf.resize(buf.size() * 2);
  }
}

// Reaches the directory that holds a report file one part of its path at a
// time, each part looked at before it is passed through, so that a link on
// the way (the last part's too, with follow_last) is followed only when it
// may be. A link of /proc is followed by the system, which alone can; when
// it is the last part, *by_system is set and the name is to be opened
// following it. 0 with the directory held open in *dir_fd and the file's
// name in it in *last.
int reach_report_dir(const char* path, int follow_last, int* dir_fd, mystring* last, int* by_system) {
  *dir_fd = -1;
  *by_system = 0;
  if (!path || !*path) return 1;
  const int handle = O_PATH | O_CLOEXEC;
  held_fd dir(sys_call.openat(AT_FDCWD, path[0] == '/' ? "/" : ".", handle | O_DIRECTORY, 0));
  if (dir.fd < 0) return 1;
  mystring rest(path);
  size_t at = 0;
  int links_left = 40;  // as many as the system itself follows in one path
  for (;;) {
    while (at < rest.size() && rest[at] == '/') ++at;
    size_t end = rest.find('/', at);
    if (end == mystring::npos) end = rest.size();
    mystring part = rest.substr(at, end - at);
    size_t next = end;
    while (next < rest.size() && rest[next] == '/') ++next;
    int is_last = next >= rest.size();
    if (part.empty()) return 1;  // a path ending in "/" names no file
    held_fd here(sys_call.openat(dir.fd, part.c_str(), handle | O_NOFOLLOW, 0));
    struct stat st;
    if (here.fd < 0) {
      if (!is_last || errno != ENOENT) return 1;
    } else if (sys_call.fstat(here.fd, &st) != 0) {
      return 1;
    }
    if (here.fd < 0 || !S_ISLNK(st.st_mode) || (is_last && !follow_last)) {
      if (is_last) {
        *last = part;
        *dir_fd = dir.release();
        return 0;
      }
      if (!S_ISDIR(st.st_mode)) return 1;
      dir.reset(here.release());
      at = next;
      continue;
    }
    int in_proc = sys_call.fs_type(dir.fd) == proc_fs_type;
    if (!link_may_be_followed(st, in_proc) || --links_left < 0) return 1;
    if (in_proc) {
      if (is_last) {
        *last = part;
        *by_system = 1;
        *dir_fd = dir.release();
        return 0;
      }
      int through = sys_call.openat(dir.fd, part.c_str(), handle | O_DIRECTORY, 0);
      if (through < 0) return 1;
      dir.reset(through);
      at = next;
      continue;
    }
    // The link's text takes its place in what is left of the path.
    mystring target;
    if (read_link(here.fd, &target) != 0 || target.empty()) return 1;
    rest = target + rest.substr(end);
    at = 0;
    if (target[0] == '/') {
      dir.reset(sys_call.openat(AT_FDCWD, "/", handle | O_DIRECTORY, 0));
      if (dir.fd < 0) return 1;
    }
  }
}

// Another user's file in a sticky directory that everyone may write to is
// never taken for a report, whatever it is: the rule the system applies
// there to FIFOs and regular files when asked to, applied here whatever it
// is asked. The directory's owner and this user are trusted.
int planted_in_shared_dir(const struct stat& dir, const struct stat& file) {
  return (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH) && file.st_uid != geteuid() &&
         file.st_uid != dir.st_uid;
}

}  // namespace

FILE* os_open_report(const char* name) {
  int dir_fd = -1, by_system = 0;
  mystring last;
  if (reach_report_dir(name, 1, &dir_fd, &last, &by_system) != 0) return nullptr;
  held_fd dir(dir_fd);
  // Not waited on: a FIFO nobody reads fails at once (ENXIO); and a link
  // put in the checked name's place since is not followed (ELOOP).
  int flags = O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (by_system ? 0 : O_NOFOLLOW);
  held_fd file;
  do {
    file.reset(sys_call.openat(dir.fd, last.c_str(), flags, 0666));
  } while (file.fd < 0 && errno == EINTR);
  if (file.fd < 0) return nullptr;
  struct stat st, where;
  if (sys_call.fstat(file.fd, &st) != 0 || sys_call.fstat(dir.fd, &where) != 0) return nullptr;
  if (planted_in_shared_dir(where, st)) return nullptr;
  // Emptied only now, once the file is known to be one to take.
  if (S_ISREG(st.st_mode) && sys_call.ftruncate(file.fd, 0) != 0) return nullptr;
  int fl = sys_call.fcntl(file.fd, F_GETFL, 0);
  if (fl >= 0) sys_call.fcntl(file.fd, F_SETFL, fl & ~O_NONBLOCK);
  // A write to what is not a file may wait for its reader: a stop signal
  // must be able to end that wait.
  int watched = !S_ISREG(st.st_mode);
  if (watched && stop_signal_watch(file.fd) != 0) return nullptr;
  FILE* f = sys_call.fdopen(file.fd, "w");
  if (!f) {
    if (watched) stop_signal_unwatch(file.fd);
    return nullptr;
  }
  file.release();
  return f;
}

void os_report_lf_only(FILE*) {}  // LF is the line end here already

int os_close_report(FILE* f, const char* name, int remove_empty) {
  if (!f) return 0;
  int fd = fileno(f);
  struct stat held;
  int remove = remove_empty && name && *name && fd >= 0 && sys_call.fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
               held.st_size == 0;
  if (remove) {
    // Deleted only while the name, reached as it was when opened, still
    // leads to the open file itself (not through a link).
    int dir_fd = -1, by_system = 0;
    mystring last;
    if (reach_report_dir(name, 0, &dir_fd, &last, &by_system) == 0) {
      held_fd dir(dir_fd);
      struct stat named;
      if (sys_call.fstatat(dir.fd, last.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(named.st_mode) &&
          named.st_dev == held.st_dev && named.st_ino == held.st_ino && named.st_size == 0)
        sys_call.unlinkat(dir.fd, last.c_str(), 0);
    }
  }
  if (fd >= 0) stop_signal_unwatch(fd);
  return sys_call.fclose(f) == 0 ? 0 : 1;
}

void os_fill_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (sys_call.fcntl(fd, F_GETFD, 0) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is the closed one.
    int got = sys_call.open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    if (got >= 0 && got != fd) close(got);
  }
}
