// The faults of the tests, put into the POSIX half's call table.
#include "platform/test_faults.h"

#include <algorithm>
#include <cerrno>

#include "platform/posix/os_posix_calls.h"

namespace {

struct fault_state {
  int calls;
  size_t pass;
};
// Indexed by fault kind, so fault_start has to stay the highest value.
fault_state state[fault_start + 1];

ssize_t failing_pread(int fd, void* buf, size_t n, off_t at) {
  fault_state& s = state[fault_read];
  // Here pass counts calls: with 2, the first two reads go through and the third fails. Failed
  // calls are counted too.
  if (static_cast<size_t>(s.calls++) >= s.pass) {
    errno = EIO;
    return -1;
  }
  return sys_default.pread(fd, buf, n, at);
}

ssize_t failing_write(int fd, const void* buf, size_t n) {
  fault_state& s = state[fault_write];
  ++s.calls;
  if (s.pass == 0) {
    errno = ENOSPC;
    return -1;
  }
  // Here pass is a byte budget: with 10, a write of 8 leaves 2, the next 8 are cut to a short
  // write of 2, then ENOSPC follows.
  ssize_t r = sys_default.write(fd, buf, std::min(n, s.pass));
  if (r > 0) s.pass -= static_cast<size_t>(r);
  return r;
}

#if PURGA_HAVE_GETDENTS64
// A first short part of the entries, then the error.
ssize_t failing_getdents(int fd, void* buf, size_t n) {
  if (state[fault_list].calls++ > 0) {
    errno = EIO;
    return -1;
  }
  return sys_default.getdents(fd, buf, std::min<size_t>(n, 64));
}
#else
struct dirent* failing_readdir(DIR* d) {
  // Null alone would mean the end of the directory; errno marks it as an error.
  if (state[fault_list].calls++ > 0) {
    errno = EIO;
    return nullptr;
  }
  return sys_default.readdir(d);
}
#endif

int failing_unlinkat(int, const char*, int) {
  ++state[fault_delete].calls;
  errno = EIO;
  return -1;
}

pid_t failing_fork() {
  ++state[fault_start].calls;
  errno = EAGAIN;
  return -1;
}

}  // namespace

os_fault::os_fault(fault_kind k, size_t pass) : kind(k) {
  state[k] = {0, pass};
  switch (k) {
    case fault_read: sys_call.pread = failing_pread; break;
    case fault_write: sys_call.write = failing_write; break;
#if PURGA_HAVE_GETDENTS64
    case fault_list: sys_call.getdents = failing_getdents; break;
#else
    case fault_list: sys_call.readdir = failing_readdir; break;
#endif
    case fault_delete: sys_call.unlinkat = failing_unlinkat; break;
    case fault_start: sys_call.fork = failing_fork; break;
  }
}

// Restores the default, not the previous entry, so two faults of one kind must not overlap.
os_fault::~os_fault() {
  switch (kind) {
    case fault_read: sys_call.pread = sys_default.pread; break;
    case fault_write: sys_call.write = sys_default.write; break;
#if PURGA_HAVE_GETDENTS64
    case fault_list: sys_call.getdents = sys_default.getdents; break;
#else
    case fault_list: sys_call.readdir = sys_default.readdir; break;
#endif
    case fault_delete: sys_call.unlinkat = sys_default.unlinkat; break;
    case fault_start: sys_call.fork = sys_default.fork; break;
  }
}

int os_fault::calls() const { return state[kind].calls; }
