// The Win32 half of the OS layer. Every path becomes a full path in the
// \\?\ form, so long paths work and no name is reinterpreted by the system.
#include "platform/os.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <deque>
#include <utility>

#include "platform/win32/os_win32_internal.h"

const char os_sep = '\\';
const int os_fold_case = 1;

// ---- conversions ----------------------------------------------------------

mywstring os_widen(const char* utf8) {
  mywstring out;
  if (!utf8 || !*utf8) return out;
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  if (n <= 0) return out;
  out.resize(static_cast<size_t>(n));
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, &out[0], n);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

mystring os_narrow(const wchar_t* wide, size_t len) {
  mystring out;
  if (len == 0) return out;
  int n = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return out;
  out.resize(static_cast<size_t>(n));
  WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(len), &out[0], n, nullptr, nullptr);
  return out;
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
  HANDLE h = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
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

// The file must exist already: the wipe overwrites a game program, it never
// makes a new file where one has vanished.
os_file* os_open_write_trunc(os_dir* dir, const char* name) {
  DWORD err = 0;
  HANDLE h = open_plain(dir, name, GENERIC_WRITE, &err);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  if (!SetEndOfFile(h)) {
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
    if (!ReadFile(f->h, p + done, want, &got, &at)) {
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
    if (!WriteFile(f->h, p + done, want, &put, nullptr) || put == 0) return -1;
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
