// The POSIX half's files: opened, read and written by descriptor, looked
// at, made writable, deleted and wiped below a held directory.
#include "platform/os.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/os_shared.h"
#include "platform/posix/os_posix_calls.h"
#include "platform/posix/os_posix_internal.h"

int os_dir_fd(os_dir* dir) { return dir ? dir->fd : AT_FDCWD; }

static int open_status_of(int err) {
  if (err == ENOENT || err == ENOTDIR) return open_missing;
  if (err == EACCES || err == EPERM) return open_denied;
  return open_failed;
}

// Opens without blocking (a FIFO would wait for a writer for ever), then
// makes sure it is a regular file before anyone reads from it. Regular files
// ignore O_NONBLOCK, so it stays set; the length comes from the same check.
static int open_regular(os_dir* dir, const char* name, int flags, int* err, int64_t* length) {
  int nofollow = dir ? O_NOFOLLOW : 0;
  int fd;
  do {
    fd = sys_call.openat(os_dir_fd(dir), name, flags | nofollow | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // O_NOFOLLOW on a link gives ELOOP: the link is simply not a file here.
    *err = errno == ELOOP ? ENOENT : errno;
    return -1;
  }
  struct stat st;
  if (sys_call.fstat(fd, &st) != 0) {
    *err = errno;
    close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    *err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    close(fd);
    return -1;
  }
  *length = st.st_size;
  return fd;
}

static os_file* new_file(int fd, int64_t length) {
  os_file* f = static_cast<os_file*>(mymalloc(sizeof(os_file)));
  f->fd = fd;
  f->length = length;
  f->unchecked = 0;
  return f;
}

os_file* os_open_read(os_dir* dir, const char* name, int* status) {
  int err = 0;
  int64_t length = -1;
  int fd = open_regular(dir, name, O_RDONLY, &err, &length);
  if (fd < 0) {
    if (status) *status = open_status_of(err);
    return nullptr;
  }
  if (status) *status = open_ok;
  return new_file(fd, length);
}

os_file* os_open_listed(os_dir* dir, const char* name) {
  int fd;
  do {
    fd = sys_call.openat(os_dir_fd(dir), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  os_file* f = new_file(fd, -1);
  f->unchecked = 1;
  return f;
}

void os_close(os_file* f) {
  if (!f) return;
  close(f->fd);
  myfree(f);
}

// A file opened for reading is nobody's to write through this handle: its
// length is the one seen when it was opened.
int64_t os_file_length(os_file* f) {
  if (!f) return -1;
  if (f->length >= 0) return f->length;
  struct stat st;
  if (sys_call.fstat(f->fd, &st) != 0) return -1;
  if (f->unchecked) {
    if (!S_ISREG(st.st_mode)) return -1;
    f->unchecked = 0;
    f->length = st.st_size;
  }
  return st.st_size;
}

long os_pread(os_file* f, int64_t offset, void* buf, size_t n) {
  if (!f || offset < 0) return -1;
  size_t done = 0;
  char* p = static_cast<char*>(buf);
  while (done < n) {
    ssize_t r = sys_call.pread(f->fd, p + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<long>(done);
}

long os_pread_once(os_file* f, int64_t offset, void* buf, size_t n) {
  if (!f || offset < 0) return -1;
  ssize_t r;
  do {
    r = sys_call.pread(f->fd, buf, n, static_cast<off_t>(offset));
  } while (r < 0 && errno == EINTR);
  return r < 0 ? -1 : static_cast<long>(r);
}

long os_write(os_file* f, const void* buf, size_t n) {
  if (!f) return -1;
  size_t done = 0;
  const char* p = static_cast<const char*>(buf);
  while (done < n) {
    ssize_t r = sys_call.write(f->fd, p + done, n - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += static_cast<size_t>(r);
  }
  return static_cast<long>(done);
}

// The system opens a name exactly as it is written.
void os_name_as_opened(mystring*) {}

const char* base_name(const char* name) {
  const char* slash = strrchr(name, '/');
  return slash ? slash + 1 : name;
}

// Read-only is a file without any write bit, or one this user may not write.
// The bits are asked first: root passes the access test on any file.
static int writable(int at, const char* name, const struct stat& st) {
  if (S_ISLNK(st.st_mode) || (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return 0;
  return sys_call.faccessat(at, name, W_OK, 0) == 0;
}

int os_stat(os_dir* dir, const char* name, os_stat_info* out) {
  struct stat st;
  if (sys_call.fstatat(os_dir_fd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 1;
  uint8_t a = 0;
  if (S_ISDIR(st.st_mode)) a |= 0x10;
  if (S_ISREG(st.st_mode)) a |= 0x20;
  if (base_name(name)[0] == '.') a |= 0x02;
  if (!S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode) && !writable(os_dir_fd(dir), name, st)) a |= 0x01;
  out->size = st.st_size;
  out->mtime = st.st_mtime;
  out->attrib = a;
  return 0;
}

int os_can_write(os_dir* dir, const char* name) {
  struct stat st;
  if (sys_call.fstatat(os_dir_fd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  return writable(os_dir_fd(dir), name, st);
}

int chmod_held(int fd, mode_t mode) {
  if (sys_call.fchmod(fd, mode) == 0) return 0;
  if (errno != EBADF) return 1;
  mystring self = mysprintf("/proc/self/fd/%d", fd);
  return sys_call.fchmodat(AT_FDCWD, self.c_str(), mode, 0) == 0 ? 0 : 1;
}

namespace {

// The entry itself, never a link's target: for writing when this user may,
// else for reading, else as a bare handle. *writable tells which.
int open_entry(int at, const char* name, int* writable) {
  const int common = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const int modes[] = {O_WRONLY, O_RDONLY, O_PATH};
  for (int mode : modes) {
    int fd;
    do {
      fd = sys_call.openat(at, name, mode | common, 0);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      *writable = mode == O_WRONLY;
      return fd;
    }
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return -1;
  }
  return -1;
}

// Adds the owner's write bit to the file held open as fd, whose status is
// st; set-user-id and set-group-id bits never survive the change.
int add_owner_write(int fd, const struct stat& st) {
  return chmod_held(fd, (st.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID)) | S_IWUSR);
}

}  // namespace

// Through a descriptor of the file itself: the change reaches the file that
// was checked, never one put under its name in between. A file with another
// name is left as it is: that name would change too.
int os_clear_readonly(os_dir* dir, const char* name) {
  int writable = 0;
  held_fd fd(open_entry(os_dir_fd(dir), name, &writable));
  if (fd.fd < 0) return 1;
  struct stat st;
  if (sys_call.fstat(fd.fd, &st) != 0) return 1;
  if (!S_ISDIR(st.st_mode) && !(S_ISREG(st.st_mode) && st.st_nlink == 1)) return 1;
  return add_owner_write(fd.fd, st);
}

int os_delete(os_dir* dir, const char* name) {
  // Removing a link removes the link, never what it points at; removing a
  // name asks nothing of the file's own mode.
  return sys_call.unlinkat(os_dir_fd(dir), name, 0) == 0 ? 0 : 1;
}

// The wipe through one descriptor: the file is opened and checked to be a
// regular file with no other name, its name is removed, and only then is it
// overwritten, through what was opened. Killed at any moment, it leaves the
// file whole under its own name or nothing at all, and no other file's
// content or mode is ever touched. Write access, where it is missing, is
// given to the nameless file alone.
int os_wipe_delete(os_dir* dir, const char* name, os_file* notice) {
  int at = os_dir_fd(dir);
  int writable = 0;
  held_fd fd(open_entry(at, name, &writable));
  if (fd.fd < 0) return wipe_failed;
  struct stat st;
  if (sys_call.fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) return wipe_failed;
  if (sys_call.unlinkat(at, name, 0) != 0) return wipe_failed;
  // The name removed was the last one of the file held only when the file
  // has none left: otherwise its content shows under another.
  struct stat now;
  if (st.st_nlink != 1 || sys_call.fstat(fd.fd, &now) != 0 || now.st_nlink != 0) return wipe_unwiped;
  held_fd reopened;
  int out = fd.fd;
  if (!writable) {
    if ((now.st_mode & S_IWUSR) == 0 && add_owner_write(fd.fd, now) != 0) return wipe_unwiped;
    mystring self = mysprintf("/proc/self/fd/%d", fd.fd);
    reopened.reset(sys_call.open(self.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC, 0));
    if (reopened.fd < 0) return wipe_unwiped;
    out = reopened.fd;
  }
  int fl = sys_call.fcntl(out, F_GETFL, 0);
  if (fl >= 0) sys_call.fcntl(out, F_SETFL, fl & ~O_NONBLOCK);
  if (sys_call.ftruncate(out, 0) != 0) return wipe_unwiped;
  if (notice) {
    os_file written = {out, -1, 0};
    copy_file_content(notice, &written);
  }
  return wipe_done;
}

int os_remove_dir(const char* path) { return sys_call.rmdir(path) == 0 ? 0 : 1; }

int os_is_dir(const char* path) {
  struct stat st;
  return sys_call.stat_path(path, &st) == 0 && S_ISDIR(st.st_mode);
}
