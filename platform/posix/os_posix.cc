// The POSIX half of the OS layer: names, the environment, the machine and
// the time. Files, directories, reports, scratch space and started
// programs have files of their own.
#include "platform/os.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/os_shared.h"
#include "platform/posix/os_posix_calls.h"
#include "platform/posix/os_posix_internal.h"

const char os_sep = '/';
const int os_fold_case = 0;

// A lower-cased name would name another file here.
void os_fold_name(mystring*) {}
// ---- environment and time -------------------------------------------------

const char* os_getenv(const char* name) { return getenv(name); }

int os_setenv(const char* name, const char* value) {
  if (!name || !*name || strchr(name, '=')) return 1;
  return (value ? sys_call.setenv(name, value, 1) : sys_call.unsetenv(name)) == 0 ? 0 : 1;
}

static mystring current_dir() {
  mystring buf(256, '\0');
  for (;;) {
    if (sys_call.getcwd(&buf[0], buf.size())) {
      buf.resize(strlen(buf.c_str()));
      return buf;
    }
    if (errno != ERANGE || buf.size() > (1u << 24)) return mystring();
    buf.resize(buf.size() * 2);
  }
}

mystring os_program_dir(const char* argv0) {
  mystring path;
  mystring link(256, '\0');
  for (;;) {
    ssize_t n = sys_call.readlink("/proc/self/exe", &link[0], link.size());
    if (n < 0) break;
    if (static_cast<size_t>(n) < link.size()) {
      link.resize(static_cast<size_t>(n));
      path = link;
      break;
    }
    link.resize(link.size() * 2);
  }
  if (path.empty() && argv0 && *argv0) {
    // Without /proc: the name it was started by, found along PATH when bare.
    path = strchr(argv0, '/') ? mystring(argv0) : os_find_program(argv0);
  }
  size_t slash = path.rfind('/');
  if (slash == mystring::npos) return mystring();
  path.resize(slash + 1);
  return path;
}

mystring os_machine_data_dir() { return mystring("/var/lib/purgatex/"); }

mystring os_current_root() {
  mystring cwd = current_dir();
  struct stat st;
  if (cwd.empty() || cwd[0] != '/' || sys_call.stat_path(cwd.c_str(), &st) != 0) return mystring("/");
  // Walk up while the parent is still on the same file system.
  mystring root = cwd;
  while (root.size() > 1) {
    size_t slash = root.rfind('/');
    mystring parent = slash == 0 ? mystring("/") : root.substr(0, slash);
    struct stat up;
    if (sys_call.stat_path(parent.c_str(), &up) != 0 || up.st_dev != st.st_dev) break;
    root = parent;
  }
  if (root.back() != '/') root += '/';
  return root;
}

void os_localtime(int64_t t, struct tm* out) {
  time_t tt = static_cast<time_t>(t);
  if (!localtime_r(&tt, out)) memset(out, 0, sizeof *out);
}

void os_utctime(int64_t t, struct tm* out) {
  time_t tt = static_cast<time_t>(t);
  if (!gmtime_r(&tt, out)) memset(out, 0, sizeof *out);
}

mystring os_host_name() {
  char buf[256] = {0};
  if (sys_call.gethostname(buf, sizeof buf - 1) != 0) return mystring();
  return mystring(buf);
}

mystring machine_id_from(const char* path) {
  int fd;
  do {
    fd = sys_call.open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return mystring();
  char buf[64];
  size_t got = 0;
  while (got < sizeof buf) {
    ssize_t n = sys_call.read(fd, buf + got, sizeof buf - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  // 32 lower-case hex digits and a line end; anything else (an empty file,
  // "uninitialized" of a first boot) names no machine.
  size_t len = got;
  if (len > 0 && buf[len - 1] == '\n') --len;
  if (len != 32) return mystring();
  for (size_t i = 0; i < len; ++i)
    if (!((buf[i] >= '0' && buf[i] <= '9') || (buf[i] >= 'a' && buf[i] <= 'f'))) return mystring();
  return mystring(buf, len);
}

mystring os_machine_id() { return machine_id_from("/etc/machine-id"); }

int os_random_bytes(void* buf, size_t n) {
  unsigned char* out = static_cast<unsigned char*>(buf);
  size_t got = 0;
  while (got < n) {
    ssize_t r = sys_call.getrandom(out + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return 1;
    got += static_cast<size_t>(r);
  }
  return 0;
}

int64_t os_now() { return static_cast<int64_t>(time(nullptr)); }

// Reads the order of day, month and year and the separator out of a date
// format such as "%m/%d/%y", "%d.%m.%Y" or "%F". The separator is the text
// between the first two fields, blanks left out, taken whole; when the text
// between the last two differs ("%Y年%m月%d日"), there is no one separator.
void parse_date_format(const char* fmt, int* order, mystring* date_sep) {
  char seen[3] = {0, 0, 0};
  int n = 0;
  mystring gaps[2];
  char fixed = 0;  // %D and %F bring their own
  for (const char* p = fmt; *p && n < 3; ++p) {
    if (*p != '%') {
      if (n > 0 && *p != ' ') gaps[n - 1] += *p;
      continue;
    }
    ++p;
    while (*p == 'E' || *p == 'O' || *p == '-' || *p == '_' || *p == '0' || *p == '^' || *p == '#') ++p;
    switch (*p) {
      case 'd': case 'e': seen[n++] = 'd'; break;
      case 'm': case 'b': case 'B': case 'h': seen[n++] = 'm'; break;
      case 'y': case 'Y': case 'C': case 'G': case 'g': seen[n++] = 'y'; break;
      case 'D':  // %m/%d/%y
        if (n == 0) { seen[0] = 'm'; seen[1] = 'd'; seen[2] = 'y'; n = 3; fixed = '/'; }
        break;
      case 'F':  // %Y-%m-%d
        if (n == 0) { seen[0] = 'y'; seen[1] = 'm'; seen[2] = 'd'; n = 3; fixed = '-'; }
        break;
      case 0: --p; break;
      default: break;
    }
  }
  if (seen[0] == 'y') *order = 2;
  else if (seen[0] == 'd') *order = 1;
  else *order = 0;
  if (fixed)
    date_sep->assign(1, fixed);
  else if (n == 3 && gaps[1] != gaps[0])
    date_sep->clear();
  else
    *date_sep = gaps[0];
}

void os_date_order(int* order, mystring* date_sep) {
  // A locale object of its own, so the program's own locale is left alone.
  locale_t loc = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
  if (!loc) loc = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
  const char* fmt = loc ? nl_langinfo_l(D_FMT, loc) : "%m/%d/%y";
  parse_date_format(fmt ? fmt : "%m/%d/%y", order, date_sep);
  if (loc) freelocale(loc);
}
