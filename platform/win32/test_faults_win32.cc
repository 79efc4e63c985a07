// The faults of the tests, put into the Win32 half's call table.
#include "platform/test_faults.h"

#include <algorithm>

#include "platform/win32/os_win32_calls.h"
#include "platform/win32/os_win32_internal.h"

namespace {

// What pass counts depends on the fault: calls let through for a read, bytes let through for a
// write. The other faults fail from the first call and ignore it.
struct fault_state {
  int calls;
  size_t pass;
};
// Indexed by fault_kind, with fault_start as the highest index.
fault_state state[fault_start + 1];

// With a pass of 2, the calls numbered 0 and 1 reach the system and the third fails. Failed calls
// are counted too.
BOOL WINAPI failing_read(HANDLE h, LPVOID buf, DWORD n, LPDWORD got, LPOVERLAPPED at) {
  fault_state& s = state[fault_read];
  if (static_cast<size_t>(s.calls++) >= s.pass) {
    SetLastError(ERROR_CRC);
    return FALSE;
  }
  return sys_default.read_file(h, buf, n, got, at);
}

// Behaves like a volume with pass bytes left. With 500 left, a write of 1000 succeeds but reports
// 500 written, and the next call fails as a full disk.
BOOL WINAPI failing_write(HANDLE h, LPCVOID buf, DWORD n, LPDWORD put, LPOVERLAPPED at) {
  fault_state& s = state[fault_write];
  ++s.calls;
  if (s.pass == 0) {
    if (put) *put = 0;
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
  }
  DWORD want = static_cast<DWORD>(std::min<size_t>(n, s.pass));
  BOOL ok = sys_default.write_file(h, buf, want, put, at);
  if (ok && put) s.pass -= *put;
  return ok;
}

// The first part of a listing is read, the next read fails.
BOOL WINAPI failing_list(HANDLE h, FILE_INFO_BY_HANDLE_CLASS cls, LPVOID buf, DWORD size) {
  if (cls != FileIdBothDirectoryInfo) return sys_default.get_info(h, cls, buf, size);
  ++state[fault_list].calls;
  SetLastError(ERROR_CRC);
  return FALSE;
}

// A delete is a disposition set on the file's handle: refused; every other
// setting passes.
BOOL WINAPI failing_delete(HANDLE h, FILE_INFO_BY_HANDLE_CLASS cls, LPVOID buf, DWORD size) {
  if (cls != FileDispositionInfo && cls != disposition_ex_class) return sys_default.set_info(h, cls, buf, size);
  ++state[fault_delete].calls;
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

BOOL WINAPI failing_create_process(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID,
                                   LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION) {
  ++state[fault_start].calls;
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return FALSE;
}

}  // namespace

os_fault::os_fault(fault_kind k, size_t pass) : kind(k) {
  state[k] = {0, pass};
  switch (k) {
    case fault_read: sys_call.read_file = failing_read; break;
    case fault_write: sys_call.write_file = failing_write; break;
    case fault_list: sys_call.get_info = failing_list; break;
    case fault_delete: sys_call.set_info = failing_delete; break;
    case fault_start: sys_call.create_process = failing_create_process; break;
  }
}

os_fault::~os_fault() {
  switch (kind) {
    case fault_read: sys_call.read_file = sys_default.read_file; break;
    case fault_write: sys_call.write_file = sys_default.write_file; break;
    case fault_list: sys_call.get_info = sys_default.get_info; break;
    case fault_delete: sys_call.set_info = sys_default.set_info; break;
    case fault_start: sys_call.create_process = sys_default.create_process; break;
  }
}

int os_fault::calls() const { return state[kind].calls; }
