// The read-ahead workers' view of the disk on Win32: full paths of their
// own, searched with FindFirstFileExW and read with handles that share
// everything, so that the walk's own opens, renames and deletes are never
// refused because a worker has the file open.
#include "platform/readahead.h"

#include <windows.h>

#include <cstring>
#include <string>

#include "platform/win32/os_win32_internal.h"
#include "platform/win32/utf16.h"

struct os_ra_dir {
  std::wstring path;  // \\?\ form, no final backslash
};

namespace {

std::wstring path_below(const os_ra_dir* d, const char* name) {
  std::wstring p = d->path;
  p += L'\\';
  p += utf8_to_utf16<std::wstring>(name, strlen(name));
  return p;
}

}  // namespace

// Console control events come on a thread of their own on Windows.
void os_ra_worker_begins() {}

os_ra_dir* os_ra_dir_of(os_dir* d) {
  if (!d) return nullptr;
  return new os_ra_dir{std::wstring(d->path.data(), d->path.size())};
}

os_ra_dir* os_ra_dir_below(os_ra_dir* d, const char* name) {
  if (!d) return nullptr;
  std::wstring p = path_below(d, name);
  DWORD a = GetFileAttributesW(p.c_str());
  // A link, a junction or a mounted volume is not entered, as by the walk.
  if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY) || (a & FILE_ATTRIBUTE_REPARSE_POINT))
    return nullptr;
  return new os_ra_dir{p};
}

namespace {

struct ra_relay {
  os_ra_list_fn fn;
  void* ctx;
};

int relay_found(void* ctx, const wchar_t* n, int kind) {
  ra_relay* r = static_cast<ra_relay*>(ctx);
  std::string name = utf16_to_utf8<std::string>(n, wcslen(n));
  return name.empty() ? 0 : r->fn(r->ctx, name.c_str(), kind);
}

}  // namespace

int os_ra_dir_list(os_ra_dir* d, os_ra_list_fn fn, void* ctx) {
  if (!d) return 1;
  ra_relay r = {fn, ctx};
  std::wstring pattern = d->path + L"\\*";
  return os_find_entries(pattern.c_str(), ::FindFirstFileExW, ::FindNextFileW, FIND_FIRST_EX_LARGE_FETCH, relay_found,
                         &r);
}

// Windows has no read that tells whether it waited, so the time tells: a
// first page served from the cache comes in microseconds, one that waits
// for a disk takes a tenth of a millisecond and more.
int os_ra_warm_file(os_ra_dir* d, const char* name, size_t bytes) {
  if (!d) return -1;
  std::wstring p = path_below(d, name);
  HANDLE h = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  int cached = -1;
  // What the handle is, from the cheap questions only: the file's full
  // record costs as much as the read itself under Wine.
  FILE_ATTRIBUTE_TAG_INFO tag = {};
  if (GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
      !(tag.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    char buf[8192];
    DWORD want = static_cast<DWORD>(bytes < sizeof buf ? bytes : sizeof buf);
    DWORD got = 0;
    LARGE_INTEGER freq, start, end;
    QueryPerformanceFrequency(&freq);
    QueryPerformanceCounter(&start);
    BOOL read = ReadFile(h, buf, want, &got, nullptr);
    QueryPerformanceCounter(&end);
    if (read && got > 0) cached = (end.QuadPart - start.QuadPart) * 10000 < freq.QuadPart ? 1 : 0;
  }
  CloseHandle(h);
  return cached;
}

void os_ra_dir_close(os_ra_dir* d) { delete d; }

// Windows keeps no count of a thread's disk reads to ask.
int64_t os_ra_blocks_read(os_ra_dir*) { return -1; }

// The walk lists every directory itself on Windows.
os_ra_stamp os_ra_stamp_of(os_ra_dir*) { return os_ra_stamp(); }
int os_ra_stamp_matches(const os_ra_stamp&, os_dir*) { return 0; }
int os_ra_counts_reads(os_dir*) { return 0; }
int64_t os_ra_thread_blocks() { return -1; }
