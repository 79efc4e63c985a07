// The report files of the Win32 half: the log, the MIF file and the JSON
// report. A link as the report's name leads the writes into a file of the
// link maker's choosing, so it is followed only when it belongs to the user
// running the program or to the Administrators group; a link whose maker
// the system cannot tell (Wine, which follows a link to a file by itself)
// is not followed at all.
#include "platform/os.h"

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>

#include "platform/win32/os_win32_calls.h"
#include "platform/win32/os_win32_internal.h"

namespace {

const ULONG share_rw = FILE_SHARE_READ | FILE_SHARE_WRITE;
const ULONG share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

FILE* stream_of(HANDLE h) {
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_TEXT);
  if (fd < 0) {
    CloseHandle(h);
    return nullptr;
  }
  FILE* f = _fdopen(fd, "wt");
  if (!f) _close(fd);
  return f;
}

bool is_running_user(PSID sid) {
  HANDLE token = nullptr;
  if (!sys_call.open_process_token(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD n = 0;
  sys_call.token_info(token, TokenUser, nullptr, 0, &n);
  bool same = false;
  if (n > 0) {
    void* buf = mymalloc(n);
    if (sys_call.token_info(token, TokenUser, buf, n, &n)) same = EqualSid(sid, static_cast<TOKEN_USER*>(buf)->User.Sid);
    myfree(buf);
  }
  CloseHandle(token);
  return same;
}

bool same_index(HANDLE a, HANDLE b) {
  IO_STATUS_BLOCK io = {};
  LARGE_INTEGER x, y;
  return NT_SUCCESS(sys_call.nt_query_info(a, &io, &x, sizeof x, FileInternalInformation)) &&
         NT_SUCCESS(sys_call.nt_query_info(b, &io, &y, sizeof y, FileInternalInformation)) && x.QuadPart == y.QuadPart;
}

// Whether the file open as h is the entry of its name, where the system
// names it: a link the system followed by itself names its target.
bool named_as_given(const mywstring& name, HANDLE h) {
  mywstring full = os_absolute(name);
  size_t cut = full.find_last_of(L'\\');
  if (cut == mywstring::npos || cut + 1 >= full.size()) return false;
  mywstring up = full.substr(0, cut + 1);  // with its backslash: "C:\" is the root, "C:" is not
  mywstring up_long = up.compare(0, 2, L"\\\\") == 0 ? up : L"\\\\?\\" + up;
  HANDLE parent = sys_call.create_file(up_long.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (parent == INVALID_HANDLE_VALUE) return false;
  bool named = names_entry(parent, full.substr(cut + 1), h);
  CloseHandle(parent);
  return named;
}

}  // namespace

// What an administrator makes is the Administrators group's.
bool link_owner_trusted(HANDLE h) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (sys_call.get_security(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &sd) !=
          ERROR_SUCCESS ||
      !owner) {
    if (sd) LocalFree(sd);
    return false;
  }
  bool trusted = IsWellKnownSid(owner, WinBuiltinAdministratorsSid) || is_running_user(owner);
  LocalFree(sd);
  return trusted;
}

FILE* os_open_report(const char* name) {
  if (!name || !*name) return nullptr;
  // As given: NUL, CON and \\.\ names keep their meaning.
  mywstring w = os_widen(name);
  // A new file: nothing, not even a dangling link, stood in its place.
  HANDLE h = sys_call.create_file(w.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, share_rw, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h != INVALID_HANDLE_VALUE) return stream_of(h);
  DWORD err = GetLastError();
  if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) return nullptr;
  // What is there is looked at as itself first. A link that leads nowhere
  // cannot be opened (Wine); it is not followed into a new file.
  HANDLE look = sys_call.create_file(w.c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL, share_all, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (look == INVALID_HANDLE_VALUE) return nullptr;
  int kind = held_kind(look);
  if (kind == held_other) {
    // A device or a pipe: written to as it is, nothing to cut.
    CloseHandle(look);
    h = sys_call.create_file(w.c_str(), GENERIC_WRITE, share_rw, nullptr, OPEN_EXISTING, 0, nullptr);
    return h == INVALID_HANDLE_VALUE ? nullptr : stream_of(h);
  }
  if (kind == held_dir) {
    CloseHandle(look);
    return nullptr;
  }
  if (kind == held_link) {
    if (!link_owner_trusted(look)) {
      CloseHandle(look);
      return nullptr;
    }
    h = sys_call.create_file(w.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, share_rw, nullptr, OPEN_EXISTING, 0,
                             nullptr);
    // The link followed must be the one checked, still in its place.
    HANDLE again = sys_call.create_file(w.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    bool same = again != INVALID_HANDLE_VALUE && held_kind(again) == held_link && same_index(look, again);
    if (again != INVALID_HANDLE_VALUE) CloseHandle(again);
    CloseHandle(look);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    if (!same || held_kind(h) != held_plain) {
      CloseHandle(h);
      return nullptr;
    }
  } else {
    if (!named_as_given(w, look)) {
      CloseHandle(look);
      return nullptr;
    }
    // The very file looked at, opened again for writing.
    h = sys_call.reopen_file(look, GENERIC_WRITE | FILE_READ_ATTRIBUTES, share_rw, 0);
    CloseHandle(look);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
  }
  // Cut only now, once the file is known to be the one meant.
  if (!sys_call.set_end_of_file(h)) {
    CloseHandle(h);
    return nullptr;
  }
  return stream_of(h);
}

void os_report_lf_only(FILE* f) {
  if (f) _setmode(_fileno(f), _O_BINARY);
}

int os_close_report(FILE* f, const char* name, int remove_empty) {
  if (!f) return 0;
  // What the stream holds is asked of its own handle before it is closed.
  HANDLE held = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  BY_HANDLE_FILE_INFORMATION info = {};
  int remove = remove_empty && name && *name && held != INVALID_HANDLE_VALUE && sys_call.file_type(held) == FILE_TYPE_DISK &&
               sys_call.file_info(held, &info) && info.nFileSizeHigh == 0 && info.nFileSizeLow == 0 &&
               !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
  int r = fclose(f) == 0 ? 0 : 1;
  if (!remove) return r;
  // Deleted through a handle of the name, and only when that is the same
  // file, still empty.
  HANDLE h = sys_call.create_file(os_widen(name).c_str(), DELETE | FILE_READ_ATTRIBUTES, share_all, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return r;
  BY_HANDLE_FILE_INFORMATION now = {};
  if (sys_call.file_type(h) == FILE_TYPE_DISK && sys_call.file_info(h, &now) &&
      now.dwVolumeSerialNumber == info.dwVolumeSerialNumber && now.nFileIndexHigh == info.nFileIndexHigh &&
      now.nFileIndexLow == info.nFileIndexLow && now.nFileSizeHigh == 0 && now.nFileSizeLow == 0) {
    FILE_DISPOSITION_INFO gone = {};
    gone.DeleteFile = TRUE;
    sys_call.set_info(h, FileDispositionInfo, &gone, sizeof gone);
  }
  CloseHandle(h);
  return r;
}

void os_fill_standard_descriptors() {}  // a windowed program has none to fill
