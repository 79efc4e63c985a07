// The Win32 half of the OS layer. Every path becomes a full path in the
// \\?\ form, so long paths work and no name is reinterpreted by the system.
#include "platform/os.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <shlobj.h>
#include <string>
#include <deque>
#include <utility>

#include "base/text.h"
#include "platform/os_shared.h"
#include "platform/win32/os_win32_calls.h"
#include "platform/win32/os_win32_internal.h"
#include "platform/win32/utf16.h"

const char os_sep = '\\';
const int os_fold_case = 1;

// ---- conversions ----------------------------------------------------------

mywstring os_widen(const char* utf8) { return utf8 ? utf8_to_utf16<mywstring>(utf8, strlen(utf8)) : mywstring(); }

mystring os_narrow(const wchar_t* wide, size_t len) { return utf16_to_utf8<mystring>(wide, len); }

void os_fold_name(mystring* text) {
  bool other_letters = false;
  for (char& c : *text) {
    c = static_cast<char>(ascii_lower(c));
    if (static_cast<unsigned char>(c) >= 0x80) other_letters = true;
  }
  if (!other_letters) return;
  mywstring wide = utf8_to_utf16<mywstring>(text->data(), text->size(), MB_ERR_INVALID_CHARS);
  if (wide.empty()) return;  // not UTF-8: left as it came
  bool changed = false;
  for (wchar_t& c : wide) {
    if (c < 0x80 || (c >= 0xD800 && c <= 0xDFFF)) continue;
    wchar_t lower = c;
    CharLowerBuffW(&lower, 1);
    // The file system matches names through its upper-case table: a lower
    // case that it does not match with the letter would name another file.
    if (lower == c || CompareStringOrdinal(&c, 1, &lower, 1, TRUE) != CSTR_EQUAL) continue;
    c = lower;
    changed = true;
  }
  if (changed) *text = os_narrow(wide.data(), wide.size());
}

static bool has_long_prefix(const mywstring& p) { return p.compare(0, 4, L"\\\\?\\") == 0; }

// GetFullPathNameW resolves "." and "..", the current directory and drive
// and turns "/" into "\"; the \\?\ form then takes the result literally.
static mywstring long_form(const mywstring& path) {
  if (path.empty()) return path;
  if (has_long_prefix(path)) return path;
  DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  mywstring full(n, L'\0');
  DWORD got = GetFullPathNameW(path.c_str(), n, &full[0], nullptr);
  if (got == 0 || got >= n) return path;
  full.resize(got);
  if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

mywstring os_full_path(os_dir* dir, const char* name) {
  if (!dir) return long_form(os_widen(name));
  mywstring p = dir->path;
  p += L'\\';
  p += os_widen(name);
  return p;
}

// ---- files ----------------------------------------------------------------

static int open_status_of(DWORD err) {
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
      return open_missing;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return open_denied;
    default:
      return open_failed;
  }
}

// Below a directory a link is opened as itself and then refused, so it is
// never read through; only plain disk files are accepted.
static HANDLE open_plain(os_dir* dir, const char* name, DWORD access, DWORD* err) {
  mywstring path = os_full_path(dir, name);
  DWORD flags = FILE_ATTRIBUTE_NORMAL | (dir ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  HANDLE h = sys_call.create_file(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *err = GetLastError();
    // A directory opened as a file reports a denial; it is not one.
    if (*err == ERROR_ACCESS_DENIED) {
      DWORD a = GetFileAttributesW(path.c_str());
      if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) *err = ERROR_DIRECTORY;
    }
    return h;
  }
  BY_HANDLE_FILE_INFORMATION info = {};
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    CloseHandle(h);
    *err = (dir && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) ? ERROR_FILE_NOT_FOUND : ERROR_DIRECTORY;
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

os_file* os_open_read(os_dir* dir, const char* name, int* status) {
  DWORD err = 0;
  HANDLE h = open_plain(dir, name, GENERIC_READ, &err);
  if (h == INVALID_HANDLE_VALUE) {
    if (status) *status = open_status_of(err);
    return nullptr;
  }
  if (status) *status = open_ok;
  os_file* f = static_cast<os_file*>(mymalloc(sizeof(os_file)));
  f->h = h;
  return f;
}

// The handle is looked at as it is opened: it costs the walk no call of
// its own here.
os_file* os_open_listed(os_dir* dir, const char* name) { return os_open_read(dir, name, nullptr); }

// The file must exist already: the wipe overwrites a game program, it never
// makes a new file where one has vanished.
os_file* os_open_write_trunc(os_dir* dir, const char* name) {
  DWORD err = 0;
  HANDLE h = open_plain(dir, name, GENERIC_WRITE, &err);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  // Another hard link shares the content: cutting it would reach that name too.
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!GetFileInformationByHandle(h, &info) || info.nNumberOfLinks > 1 || !SetEndOfFile(h)) {
    CloseHandle(h);
    return nullptr;
  }
  os_file* f = static_cast<os_file*>(mymalloc(sizeof(os_file)));
  f->h = h;
  return f;
}

void os_close(os_file* f) {
  if (!f) return;
  CloseHandle(f->h);
  myfree(f);
}

int64_t os_file_length(os_file* f) {
  LARGE_INTEGER n;
  if (!f || !GetFileSizeEx(f->h, &n)) return -1;
  return n.QuadPart;
}

// A read of a file on Windows ends short only at the file's end.
long os_pread_once(os_file* f, int64_t offset, void* buf, size_t n) { return os_pread(f, offset, buf, n); }

long os_pread(os_file* f, int64_t offset, void* buf, size_t n) {
  if (!f || offset < 0) return -1;
  size_t done = 0;
  char* p = static_cast<char*>(buf);
  while (done < n) {
    OVERLAPPED at = {};
    uint64_t pos = static_cast<uint64_t>(offset) + done;
    at.Offset = static_cast<DWORD>(pos);
    at.OffsetHigh = static_cast<DWORD>(pos >> 32);
    DWORD want = (n - done) > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n - done);
    DWORD got = 0;
    if (!sys_call.read_file(f->h, p + done, want, &got, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return -1;
    }
    if (got == 0) break;
    done += got;
  }
  return static_cast<long>(done);
}

long os_write(os_file* f, const void* buf, size_t n) {
  if (!f) return -1;
  size_t done = 0;
  const char* p = static_cast<const char*>(buf);
  while (done < n) {
    DWORD want = (n - done) > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n - done);
    DWORD put = 0;
    if (!sys_call.write_file(f->h, p + done, want, &put, nullptr) || put == 0) return -1;
    done += put;
  }
  return static_cast<long>(done);
}

// ---- environment ----------------------------------------------------------

// The values are read in UTF-16 and kept, converted, for the rest of the
// run (a value stays valid until the same name is asked for again and has
// changed); the cache lives outside the engine's memory count on purpose.
const char* os_getenv(const char* name) {
  // A deque, so that a value handed out earlier stays where it was.
  static std::deque<std::pair<std::string, std::string>>* cache = new std::deque<std::pair<std::string, std::string>>;
  mywstring wname = os_widen(name);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) return nullptr;
  std::wstring value(n, L'\0');
  DWORD got = GetEnvironmentVariableW(wname.c_str(), &value[0], n);
  if (got >= n) return nullptr;
  value.resize(got);
  mystring utf8 = os_narrow(value.c_str(), value.size());
  for (auto& e : *cache) {
    if (e.first == name) {
      if (e.second != utf8.c_str()) e.second.assign(utf8.c_str());
      return e.second.c_str();
    }
  }
  cache->emplace_back(name, utf8.c_str());
  return cache->back().second.c_str();
}

// Both the system's environment (read by os_getenv, handed to started
// programs) and the C runtime's copy (read by getenv) are changed. The
// runtime removes a variable set to the empty text, from the system's
// environment too, so the system's one is set last.
int os_setenv(const char* name, const char* value) {
  if (!name || !*name || strchr(name, '=')) return 1;
  mywstring wname = os_widen(name);
  mywstring wvalue = os_widen(value ? value : "");
  _wputenv_s(wname.c_str(), wvalue.c_str());
  if (SetEnvironmentVariableW(wname.c_str(), value ? wvalue.c_str() : nullptr)) return 0;
  return value ? 1 : 0;  // removing what is not there is no failure
}

// ---- directories ----------------------------------------------------------

namespace {

// A drive root keeps no final backslash in os_dir ("\\?\C:"), so that every
// name is joined with exactly one.
void drop_final_backslashes(mywstring* p) {
  while (p->size() > 4 && p->back() == L'\\') p->pop_back();
}

os_dir* new_dir(const mywstring& path) {
  os_dir* d = static_cast<os_dir*>(mymalloc(sizeof(os_dir)));
  new (d) os_dir{path};
  return d;
}

}  // namespace

int os_dir_open(os_dir* dir, const char* name, os_dir** out) {
  *out = nullptr;
  mywstring path = os_full_path(dir, name);
  DWORD a = GetFileAttributesW(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) return 1;
  // Below a directory a link or junction (or a mounted volume) is not entered.
  if (dir && (a & FILE_ATTRIBUTE_REPARSE_POINT)) return 2;
  drop_final_backslashes(&path);
  *out = new_dir(path);
  return 0;
}

void os_dir_close(os_dir* d) {
  if (!d) return;
  d->~os_dir();
  myfree(d);
}

int os_find_entries(const wchar_t* pattern, decltype(&::FindFirstFileExW) first, decltype(&::FindNextFileW) next,
                    DWORD flags, os_found_fn each, void* ctx) {
  WIN32_FIND_DATAW fd;
  HANDLE h = first(pattern, FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, flags);
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : 1;
  int result = 0;
  do {
    const wchar_t* n = fd.cFileName;
    if (n[0] == L'.' && (n[1] == 0 || (n[1] == L'.' && n[2] == 0))) continue;
    DWORD a = fd.dwFileAttributes;
    if (a & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) continue;
    if (each(ctx, n, (a & FILE_ATTRIBUTE_DIRECTORY) ? kind_dir : kind_file)) {
      FindClose(h);
      return 0;
    }
  } while (next(h, &fd));
  if (GetLastError() != ERROR_NO_MORE_FILES) result = 1;
  FindClose(h);
  return result;
}

namespace {

struct list_relay {
  os_list_fn fn;
  void* ctx;
};

int relay_found(void* ctx, const wchar_t* n, int kind) {
  list_relay* r = static_cast<list_relay*>(ctx);
  mystring name = os_narrow(n, wcslen(n));
  if (name.empty()) return 0;
  os_fold_name(&name);
  r->fn(r->ctx, name.c_str(), kind);
  return 0;
}

}  // namespace

int os_dir_list(os_dir* d, os_list_fn fn, void* ctx) {
  if (!d) return 1;
  list_relay r = {fn, ctx};
  mywstring pattern = d->path + L"\\*";
  return os_find_entries(pattern.c_str(), sys_call.find_first, sys_call.find_next, 0, relay_found, &r);
}

static int64_t unix_time_of(const FILETIME& ft) {
  uint64_t t = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return static_cast<int64_t>(t / 10000000u) - 11644473600LL;
}

int os_stat(os_dir* dir, const char* name, os_stat_info* out) {
  mywstring path = os_full_path(dir, name);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!sys_call.get_attributes(path.c_str(), GetFileExInfoStandard, &data)) return 1;
  out->size = static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  out->mtime = unix_time_of(data.ftLastWriteTime);
  // The low byte is the DOS attribute byte: read-only, hidden, system,
  // directory, archive.
  out->attrib = static_cast<uint8_t>(data.dwFileAttributes & 0x37);
  return 0;
}

// As the DOS access test: a file that exists and has no read-only attribute.
int os_can_write(os_dir* dir, const char* name) {
  DWORD a = GetFileAttributesW(os_full_path(dir, name).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY));
}

int os_clear_readonly(os_dir* dir, const char* name) {
  mywstring path = os_full_path(dir, name);
  DWORD a = GetFileAttributesW(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return 1;
  if (!(a & FILE_ATTRIBUTE_READONLY)) return 0;
  a &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (a == 0) a = FILE_ATTRIBUTE_NORMAL;
  return SetFileAttributesW(path.c_str(), a) ? 0 : 1;
}

int os_move_aside(os_dir* dir, const char* name, mystring* aside) {
  static unsigned serial = 0;
  const char* cut = name;
  for (const char* p = name; *p; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') cut = p + 1;
  mystring prefix(name, static_cast<size_t>(cut - name));
  mywstring from = os_full_path(dir, name);
  DWORD a = GetFileAttributesW(from.c_str());
  if (a == INVALID_FILE_ATTRIBUTES || (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) return 1;
  for (int tries = 0; tries < 100; ++tries) {
    mystring to = prefix + mysprintf(".purgatex-%lu-%u.del", static_cast<unsigned long>(GetCurrentProcessId()), ++serial);
    // Without MOVEFILE_REPLACE_EXISTING: a name that exists is never overwritten.
    if (sys_call.move_file(from.c_str(), os_full_path(dir, to.c_str()).c_str(), 0)) {
      *aside = to;
      return 0;
    }
    DWORD e = GetLastError();
    if (e != ERROR_ALREADY_EXISTS && e != ERROR_FILE_EXISTS) return 1;
  }
  return 1;
}

int os_delete(os_dir* dir, const char* name) {
  // A read-only file cannot be deleted until its attribute is cleared.
  if (!os_can_write(dir, name) && os_clear_readonly(dir, name) != 0) return 1;
  return sys_call.delete_file(os_full_path(dir, name).c_str()) ? 0 : 1;
}

int os_wipe_delete(os_dir* dir, const char* name, os_file* notice) { return wipe_delete_by_steps(dir, name, notice); }

int os_remove_dir(const char* path) {
  return RemoveDirectoryW(os_full_path(nullptr, path).c_str()) ? 0 : 1;
}

int os_is_dir(const char* path) {
  if (!path || !*path) return 0;
  DWORD a = GetFileAttributesW(os_full_path(nullptr, path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// ---- environment and time -------------------------------------------------

mystring os_program_dir(const char* argv0) {
  mywstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, &buf[0], static_cast<DWORD>(buf.size()));
    if (n == 0) return mystring();
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(buf.size() * 2);
  }
  size_t slash = buf.find_last_of(L"\\/");
  if (slash == mywstring::npos) return mystring();
  buf.resize(slash + 1);
  if (buf.compare(0, 4, L"\\\\?\\") == 0) buf.erase(0, 4);
  return os_narrow(buf.c_str(), buf.size());
}

mystring os_machine_data_dir() {
  // The folder the system keeps for every user's program data (C:\\ProgramData).
  PWSTR folder = nullptr;
  mystring dir;
  if (SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &folder) == S_OK && folder && *folder) {
    mywstring w(folder);
    if (w.back() != L'\\') w += L'\\';
    w += L"Purgatex\\";
    dir = os_narrow(w.c_str(), w.size());
  }
  CoTaskMemFree(folder);
  return dir;
}

mystring os_current_root() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  mywstring cwd(n ? n : 1, L'\0');
  DWORD got = n ? GetCurrentDirectoryW(n, &cwd[0]) : 0;
  if (got == 0 || got >= n) return mystring("c:\\");
  cwd.resize(got);
  if (cwd.compare(0, 4, L"\\\\?\\") == 0) cwd.erase(0, 4);
  mystring root;
  if (cwd.size() >= 2 && cwd[1] == L':') {
    root = os_narrow(cwd.c_str(), 2);
    root += '\\';
  } else if (cwd.compare(0, 2, L"\\\\") == 0) {
    // \\server\share\ for a network path
    size_t server_end = cwd.find(L'\\', 2);
    size_t share_end = server_end == mywstring::npos ? mywstring::npos : cwd.find(L'\\', server_end + 1);
    mywstring r = cwd.substr(0, share_end);
    root = os_narrow(r.c_str(), r.size());
    root += '\\';
  } else {
    return mystring("c:\\");
  }
  os_fold_name(&root);
  return root;
}

void os_localtime(int64_t t, struct tm* out) {
  __time64_t tt = static_cast<__time64_t>(t);
  if (_localtime64_s(out, &tt) != 0) memset(out, 0, sizeof *out);
}

void os_utctime(int64_t t, struct tm* out) {
  __time64_t tt = t;
  if (_gmtime64_s(out, &tt) != 0) memset(out, 0, sizeof *out);
}

mystring os_host_name() {
  wchar_t wide[256] = {0};
  DWORD n = sizeof wide / sizeof wide[0];
  if (GetComputerNameExW(ComputerNameDnsHostname, wide, &n) && n > 0) return os_narrow(wide, n);
  char buf[MAX_COMPUTERNAME_LENGTH + 1] = {0};
  n = sizeof buf;
  if (!GetComputerNameA(buf, &n)) return mystring();
  return mystring(buf, n);
}

mystring machine_guid_from(HKEY root, const wchar_t* key) {
  wchar_t wide[80];
  DWORD size = sizeof wide;
  // The program is 64-bit: it reads the registry's 64-bit view, the one
  // that holds MachineGuid.
  if (sys_call.reg_get_value(root, key, L"MachineGuid", RRF_RT_REG_SZ, nullptr, wide, &size) != ERROR_SUCCESS)
    return mystring();
  size_t len = size / sizeof(wchar_t);
  while (len > 0 && wide[len - 1] == 0) --len;
  // A GUID's hex digits and dashes; anything else names no machine.
  if (len == 0 || len > 64) return mystring();
  for (size_t i = 0; i < len; ++i) {
    wchar_t c = wide[i];
    if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F') || c == L'-'))
      return mystring();
  }
  return os_narrow(wide, len);
}

mystring os_machine_id() {
  return machine_guid_from(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography");
}

int os_random_bytes(void* buf, size_t n) {
  unsigned char* out = static_cast<unsigned char*>(buf);
  while (n > 0) {
    ULONG part = n > 0x10000000 ? 0x10000000 : static_cast<ULONG>(n);
    if (sys_call.gen_random(nullptr, out, part, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) return 1;
    out += part;
    n -= part;
  }
  return 0;
}

int64_t os_now() { return static_cast<int64_t>(_time64(nullptr)); }

void os_date_order(int* order, mystring* date_sep) {
  wchar_t buf[8];
  *order = 0;
  date_sep->assign(1, '/');
  if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_IDATE, buf, 8) > 0 && buf[0] >= L'0' && buf[0] <= L'2')
    *order = buf[0] - L'0';
  // One character of ASCII only: the log is not written in the locale's code page.
  if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDATE, buf, 8) > 0)
    *date_sep = buf[0] > 0 && buf[0] < 0x80 && buf[1] == 0 ? mystring(1, static_cast<char>(buf[0])) : mystring();
}

// ---- programs and scratch space -------------------------------------------

static bool is_plain_file(const mywstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

static mystring join_found(const mywstring& dir, const mywstring& name) {
  mywstring full = dir;
  if (!full.empty() && full.back() != L'\\' && full.back() != L'/') full += L'\\';
  full += name;
  return os_narrow(full.c_str(), full.size());
}

// The Windows rule: the current directory first, then each PATH entry.
mystring os_find_program(const char* name) {
  if (!name || !*name) return mystring();
  mywstring wname = os_widen(name);
  if (wname.find_first_of(L"\\/:") != mywstring::npos) return is_plain_file(long_form(wname)) ? mystring(name) : mystring();
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n) {
    mywstring cwd(n, L'\0');
    DWORD got = GetCurrentDirectoryW(n, &cwd[0]);
    if (got && got < n) {
      cwd.resize(got);
      mystring found = join_found(cwd, wname);
      if (is_plain_file(long_form(os_widen(found.c_str())))) return found;
    }
  }
  DWORD len = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (len == 0) return mystring();
  mywstring path(len, L'\0');
  DWORD got = GetEnvironmentVariableW(L"PATH", &path[0], len);
  if (got == 0 || got >= len) return mystring();
  path.resize(got);
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(L';', start);
    if (end == mywstring::npos) end = path.size();
    mywstring dir = path.substr(start, end - start);
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
    if (!dir.empty()) {
      mystring found = join_found(dir, wname);
      if (is_plain_file(long_form(os_widen(found.c_str())))) return found;
    }
    start = end + 1;
  }
  return mystring();
}

static bool usable_dir(const mywstring& path) {
  if (path.empty()) return false;
  DWORD a = GetFileAttributesW(long_form(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

namespace {

// Makes a directory named the prefix and a decimal number, eight characters
// at most, the first number from one of this process and moment that no
// file has yet; full(name) is the path to make. Returns the name, or empty.
template <class F>
mywstring make_numbered_dir(const char* prefix, F full) {
  mywstring wprefix = os_widen(prefix ? prefix : "");
  size_t digits = wprefix.size() < 8 ? 8 - wprefix.size() : 1;
  if (digits > 5) digits = 5;
  uint32_t range = 1;
  for (size_t i = 0; i < digits; ++i) range *= 10;
  uint32_t start = (GetCurrentProcessId() * 7919u + GetTickCount()) % range;
  for (uint32_t i = 0; i < range && i < 10000; ++i) {
    wchar_t num[16];
    _snwprintf(num, 16, L"%u", (start + i) % range);
    mywstring n = wprefix + num;
    if (CreateDirectoryW(full(n).c_str(), nullptr)) return n;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return mywstring();
  }
  return mywstring();
}

}  // namespace

mystring os_make_temp_dir(const char* prefix) {
  mywstring base;
  const char* from_env = temp_base_from_env([](const char* p) { return usable_dir(os_widen(p)); });
  if (from_env) {
    base = os_widen(from_env);
  } else {
    // The system's temporary directory; GetTempPathW names it without
    // checking it exists, so the drive root stands behind it.
    wchar_t sys[MAX_PATH + 2];
    DWORD n = GetTempPathW(MAX_PATH + 2, sys);
    if (n > 0 && n <= MAX_PATH + 1) base.assign(sys, n);
    if (!usable_dir(base)) {
      mystring root = os_current_root();
      base = os_widen(root.c_str());
    }
  }
  while (base.size() > 3 && (base.back() == L'\\' || base.back() == L'/')) base.pop_back();
  if (base.back() != L'\\' && base.back() != L'/') base += L'\\';
  mywstring n = make_numbered_dir(prefix, [&](const mywstring& n) { return long_form(base + n); });
  if (n.empty()) return mystring();
  mywstring path = base + n;
  return os_narrow(path.c_str(), path.size());
}

mystring os_make_temp_dir_held(const char* prefix, os_dir** dir, os_dir** parent, mystring* name) {
  *dir = nullptr;
  *parent = nullptr;
  mystring path = os_make_temp_dir(prefix);
  if (path.empty()) return path;
  size_t cut = path.find_last_of("\\/");
  mystring up = path.substr(0, cut);
  if (up.size() == 2 && up[1] == ':') up += '\\';
  *name = path.substr(cut + 1);
  if (os_dir_open(nullptr, up.c_str(), parent) != 0 || os_dir_open(*parent, name->c_str(), dir) != 0) {
    os_dir_close(*parent);
    *parent = nullptr;
    RemoveDirectoryW(long_form(os_widen(path.c_str())).c_str());
    return mystring();
  }
  return path;
}

mystring os_make_temp_dir_below(os_dir* parent, const char* parent_path, const char* prefix, os_dir** dir,
                                mystring* name) {
  *dir = nullptr;
  if (!parent) return mystring();
  mywstring n = make_numbered_dir(prefix, [&](const mywstring& n) { return parent->path + L"\\" + n; });
  if (n.empty()) return mystring();
  *name = os_narrow(n.c_str(), n.size());
  if (os_dir_open(parent, name->c_str(), dir) != 0) return mystring();
  mystring path(parent_path);
  if (path.empty() || (path.back() != '\\' && path.back() != '/')) path += '\\';
  return path + *name;
}

namespace {

// Empties a directory by its full path; junctions and links are removed as
// entries, never entered.
int empty_path(const mywstring& dir, int depth) {
  WIN32_FIND_DATAW fd;
  mywstring pattern = dir + L"\\*";
  HANDLE h = sys_call.find_first(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : 1;
  int left = 0;
  do {
    const wchar_t* n = fd.cFileName;
    if (n[0] == L'.' && (n[1] == 0 || (n[1] == L'.' && n[2] == 0))) continue;
    mywstring full = dir + L"\\" + n;
    DWORD a = fd.dwFileAttributes;
    if (a & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(full.c_str(), a & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    if (a & FILE_ATTRIBUTE_DIRECTORY) {
      if (!(a & FILE_ATTRIBUTE_REPARSE_POINT) && depth < 256) empty_path(full, depth + 1);
      if (!RemoveDirectoryW(full.c_str())) ++left;
    } else if (!sys_call.delete_file(full.c_str())) {
      ++left;
    }
  } while (sys_call.find_next(h, &fd));
  FindClose(h);
  return left ? 1 : 0;
}

}  // namespace

int os_empty_dir(os_dir* d) {
  if (!d) return 1;
  DWORD a = GetFileAttributesW(d->path.c_str());
  // A directory swapped for a junction is not emptied through it.
  if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_REPARSE_POINT)) return 1;
  return empty_path(d->path, 0);
}

int os_remove_dir_below(os_dir* parent, const char* name, os_dir* d) {
  if (!parent || !d) return 1;
  mywstring path = os_full_path(parent, name);
  DWORD a = GetFileAttributesW(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_REPARSE_POINT)) return 1;
  return RemoveDirectoryW(path.c_str()) ? 0 : 1;
}

namespace {

int dir_id(const mywstring& path, BY_HANDLE_FILE_INFORMATION* info) {
  HANDLE h = sys_call.create_file(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 1;
  BOOL ok = GetFileInformationByHandle(h, info);
  CloseHandle(h);
  return ok ? 0 : 1;
}

}  // namespace

int os_same_dir(os_dir* a, os_dir* b) {
  if (!a || !b) return 0;
  BY_HANDLE_FILE_INFORMATION x, y;
  if (dir_id(a->path, &x) != 0 || dir_id(b->path, &y) != 0) return _wcsicmp(a->path.c_str(), b->path.c_str()) == 0;
  return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

mystring os_lent_dir_path() { return mystring(); }

mystring os_real_program_name(const char* path) {
  if (!path) return mystring();
  mystring p(path);
  size_t cut = p.find_last_of("\\/");
  return cut == mystring::npos ? p : p.substr(cut + 1);
}

// One argument as the runtime's command-line parser (CommandLineToArgvW)
// gives it back: quoted when it holds a blank, a tab or a quote or is
// empty; backslashes doubled only before a quote.
void os_quote_argument(const mywstring& arg, mywstring* out) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == mywstring::npos) {
    *out += arg;
    return;
  }
  *out += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      out->append(backslashes * 2 + 1, L'\\');
    } else {
      out->append(backslashes, L'\\');
    }
    backslashes = 0;
    *out += c;
  }
  out->append(backslashes * 2, L'\\');
  *out += L'"';
}

mywstring os_command_line(const char* const* argv) {
  mywstring line;
  // The program name is read without backslash escapes; it holds no quote.
  line += L'"';
  line += os_widen(argv[0]);
  line += L'"';
  for (const char* const* a = argv + 1; *a; ++a) {
    line += L' ';
    os_quote_argument(os_widen(*a), &line);
  }
  return line;
}

namespace {

int64_t bytes_below(const mywstring& dir, int64_t limit, int depth) {
  int64_t total = 0;
  WIN32_FIND_DATAW fd;
  mywstring pattern = dir + L"\\*";
  HANDLE h = sys_call.find_first(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return 0;
  do {
    const wchar_t* n = fd.cFileName;
    if (n[0] == L'.' && (n[1] == 0 || (n[1] == L'.' && n[2] == 0))) continue;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (depth < 256) total += bytes_below(dir + L"\\" + n, limit - total, depth + 1);
    } else {
      total += static_cast<int64_t>((static_cast<uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow);
    }
  } while (total <= limit && sys_call.find_next(h, &fd));
  FindClose(h);
  return total;
}

struct win32_wait {
  HANDLE process;
  mywstring watch;
};

int wait_process(void* ctx, int ms, int* code) {
  win32_wait* w = static_cast<win32_wait*>(ctx);
  DWORD r = sys_call.wait_for(w->process, static_cast<DWORD>(ms));
  if (r == WAIT_TIMEOUT) return 0;
  if (r != WAIT_OBJECT_0) return -1;
  DWORD exit_code = 0;
  *code = GetExitCodeProcess(w->process, &exit_code) ? static_cast<int>(exit_code) : -1;
  return 1;
}

int64_t process_watched_bytes(void* ctx, int64_t limit) {
  return bytes_below(static_cast<win32_wait*>(ctx)->watch, limit, 0);
}

}  // namespace

int os_run(const char* const* argv, const os_run_limits* limits, void (*poll)(void*), void* poll_ctx) {
  if (!argv || !argv[0]) return -1;
  mywstring program = os_widen(argv[0]);
  mywstring line = os_command_line(argv);

  // Standard handles on the null device; only they are handed down.
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE in = sys_call.create_file(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  HANDLE nul = sys_call.create_file(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE || nul == INVALID_HANDLE_VALUE) {
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    return -1;
  }
  STARTUPINFOEXW si = {};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = in;
  si.StartupInfo.hStdOutput = nul;
  si.StartupInfo.hStdError = nul;
  HANDLE handles[2] = {in, nul};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  void* list_mem = size ? mymalloc(static_cast<uint32_t>(size)) : nullptr;
  LPPROC_THREAD_ATTRIBUTE_LIST list = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_mem);
  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
  if (list && InitializeProcThreadAttributeList(list, 1, 0, &size)) {
    if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof handles, nullptr, nullptr)) {
      si.lpAttributeList = list;
      flags |= EXTENDED_STARTUPINFO_PRESENT;
    } else {
      DeleteProcThreadAttributeList(list);
      myfree(list_mem);
      list = nullptr;
      list_mem = nullptr;
    }
  } else if (list_mem) {
    myfree(list_mem);
    list = nullptr;
    list_mem = nullptr;
  }
  // The program starts in the directory it is given, when the system can
  // take that directory's name as a current directory.
  mywstring start_dir;
  if (limits && limits->start_dir) {
    start_dir = limits->start_dir->path;
    if (has_long_prefix(start_dir)) start_dir.erase(0, 4);
    if (start_dir.size() == 2 && start_dir[1] == L':') start_dir += L'\\';
    if (start_dir.size() >= MAX_PATH - 1) start_dir.clear();
  }
  // A job that ends with this program: whatever way it ends, the unpacker
  // and all it started end too.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info = {};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info)) {
      CloseHandle(job);
      job = nullptr;
    }
  }
  if (job) flags |= CREATE_SUSPENDED;
  PROCESS_INFORMATION pi = {};
  BOOL started = sys_call.create_process(program.c_str(), &line[0], nullptr, nullptr, TRUE, flags, nullptr,
                                start_dir.empty() ? nullptr : start_dir.c_str(), &si.StartupInfo, &pi);
  if (started && job) {
    if (!AssignProcessToJobObject(job, pi.hProcess)) {
      CloseHandle(job);
      job = nullptr;
    }
    ResumeThread(pi.hThread);
  }
  if (!started && job) {
    CloseHandle(job);
    job = nullptr;
  }
  if (list) {
    DeleteProcThreadAttributeList(list);
    myfree(list_mem);
  }
  CloseHandle(in);
  CloseHandle(nul);
  if (!started) return -1;
  CloseHandle(pi.hThread);

  win32_wait w = {pi.hProcess, mywstring()};
  if (limits && limits->watch) {
    w.watch = limits->watch->path;
  } else if (limits && limits->watch_dir && *limits->watch_dir) {
    w.watch = long_form(os_widen(limits->watch_dir));
    drop_final_backslashes(&w.watch);
  }
  run_wait_ops ops = {wait_process, w.watch.empty() ? nullptr : process_watched_bytes, &w};
  int result = -1;
  if (run_wait(limits, ops, poll, poll_ctx, &result) != run_ended) {
    if (job) sys_call.terminate_job(job, 1);
    sys_call.terminate_process(pi.hProcess, 1);
    sys_call.wait_for(pi.hProcess, 5000);
    result = -1;
  }
  if (job) CloseHandle(job);  // what the program left running ends with it
  CloseHandle(pi.hProcess);
  return result;
}

// ---- report files ---------------------------------------------------------

FILE* os_open_report(const char* name) {
  if (!name || !*name) return nullptr;
  return _wfopen(os_widen(name).c_str(), L"wt");
}

void os_report_lf_only(FILE* f) {
  if (f) _setmode(_fileno(f), _O_BINARY);
}

int os_close_report(FILE* f, const char* name, int remove_empty) {
  if (!f) return 0;
  // What the stream holds is asked of its own handle before it is closed.
  HANDLE held = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  BY_HANDLE_FILE_INFORMATION info = {};
  int remove = remove_empty && name && *name && held != INVALID_HANDLE_VALUE && GetFileType(held) == FILE_TYPE_DISK &&
               GetFileInformationByHandle(held, &info) && info.nFileSizeHigh == 0 && info.nFileSizeLow == 0 &&
               !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
  int r = fclose(f) == 0 ? 0 : 1;
  if (!remove) return r;
  // Deleted through a handle of the name, and only when that is the same
  // file, still empty.
  HANDLE h = sys_call.create_file(os_widen(name).c_str(), DELETE | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return r;
  BY_HANDLE_FILE_INFORMATION now = {};
  if (GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &now) &&
      now.dwVolumeSerialNumber == info.dwVolumeSerialNumber && now.nFileIndexHigh == info.nFileIndexHigh &&
      now.nFileIndexLow == info.nFileIndexLow && now.nFileSizeHigh == 0 && now.nFileSizeLow == 0) {
    FILE_DISPOSITION_INFO gone = {};
    gone.DeleteFile = TRUE;
    SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
  }
  CloseHandle(h);
  return r;
}

void os_fill_standard_descriptors() {}  // a windowed program has none to fill
