// The Win32 half's files and directories. Every directory is held by a
// handle that others may read and write through but that keeps it from
// being renamed, moved or removed; what lies below it is opened relative to
// that handle, never by its path again. Before anything is removed,
// overwritten or handed to another program through such a handle, the
// handle is checked to be the entry itself: a plain file on disk, no
// reparse point (a link, a junction, a mount), and, where the system
// follows a link although it was asked not to (Wine), named by the system
// where the entry is.
#include <cstring>
#include <new>

#include "platform/os.h"
#include "platform/os_shared.h"
#include "platform/win32/os_win32_calls.h"
#include "platform/win32/os_win32_internal.h"

namespace {

const ULONG share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Others may read and write a held directory, never rename or remove it.
const ULONG share_held = FILE_SHARE_READ | FILE_SHARE_WRITE;
const ACCESS_MASK dir_access = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
// A directory the program makes is one it removes again.
const ACCESS_MASK made_dir_access = dir_access | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | DELETE;
const ULONG as_dir = FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT | FILE_OPEN_REPARSE_POINT;
const ULONG as_file = FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT;
const size_t listing_bytes = 65536;

DWORD error_of(NTSTATUS st) {
  // A directory where a file was asked for is no denial.
  if (st == static_cast<NTSTATUS>(0xC00000BAL)) return ERROR_DIRECTORY;
  DWORD e = RtlNtStatusToDosError(st);
  return e ? e : ERROR_GEN_FAILURE;
}

// A name below a directory in the system's form: backslashes only, never
// a path of its own.
mywstring relative_name(const char* name) {
  mywstring w = os_widen(name);
  for (wchar_t& c : w)
    if (c == L'/') c = L'\\';
  return w;
}

os_dir* new_dir(HANDLE h, const mywstring& path, int can_delete) {
  os_dir* d = static_cast<os_dir*>(mymalloc(sizeof(os_dir)));
  new (d) os_dir{h, path, can_delete};
  return d;
}

os_file* new_file(HANDLE h) {
  os_file* f = static_cast<os_file*>(mymalloc(sizeof(os_file)));
  f->h = h;
  return f;
}

// A drive root keeps no final backslash in os_dir ("\\?\C:"), so that every
// name is joined with exactly one.
void drop_final_backslashes(mywstring* p) {
  while (p->size() > 4 && p->back() == L'\\') p->pop_back();
}

mywstring joined(const mywstring& dir, const mywstring& name) {
  mywstring p = dir;
  p += L'\\';
  p += name;
  return p;
}

// A path with the trailing dots and blanks of each of its names dropped:
// Wine names "d." as "d" and "e " as "e" at the end of a path, but keeps
// the blank within one.
mywstring without_name_ends(const mywstring& p) {
  mywstring out;
  out.reserve(p.size());
  for (wchar_t c : p) {
    if (c == L'\\')
      while (!out.empty() && (out.back() == L'.' || out.back() == L' ')) out.pop_back();
    out += c;
  }
  while (!out.empty() && (out.back() == L'.' || out.back() == L' ')) out.pop_back();
  return out;
}

// The file's number on its volume: cheap, unlike the volume's own number.
bool file_index(HANDLE h, LARGE_INTEGER* index) {
  IO_STATUS_BLOCK io = {};
  return NT_SUCCESS(sys_call.nt_query_info(h, &io, index, sizeof *index, FileInternalInformation));
}

bool basic_info(HANDLE h, FILE_BASIC_INFO* out) { return sys_call.get_info(h, FileBasicInfo, out, sizeof *out) != 0; }

bool set_attributes(HANDLE h, DWORD attributes) {
  FILE_BASIC_INFO b = {};  // times left as they are
  b.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
  return sys_call.set_info(h, FileBasicInfo, &b, sizeof b) != 0;
}

}  // namespace

DWORD open_relative(HANDLE root, const mywstring& name, ACCESS_MASK access, ULONG share, ULONG options,
                    ULONG disposition, HANDLE* out) {
  *out = INVALID_HANDLE_VALUE;
  if ((!name.empty() && name[0] == L'\\') || name.size() > 32000) return ERROR_INVALID_NAME;
  mywstring n = name;
  UNICODE_STRING u;
  u.Buffer = n.empty() ? nullptr : &n[0];
  u.Length = u.MaximumLength = static_cast<USHORT>(n.size() * sizeof(wchar_t));
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &u, 0, root, nullptr);
  IO_STATUS_BLOCK io = {};
  HANDLE h = nullptr;
  NTSTATUS st = sys_call.nt_create_file(&h, access | SYNCHRONIZE, &oa, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                                        disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (!NT_SUCCESS(st)) return error_of(st);
  *out = h;
  return 0;
}

int held_kind(HANDLE h) {
  if (sys_call.file_type(h) != FILE_TYPE_DISK) return held_other;
  FILE_ATTRIBUTE_TAG_INFO t = {};
  if (!sys_call.get_info(h, FileAttributeTagInfo, &t, sizeof t)) return held_other;
  if (t.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return held_link;
  if (t.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) return held_dir;
  return held_plain;
}

mywstring final_path_of(HANDLE h) {
  mywstring p(300, L'\0');
  for (int tries = 0; tries < 3; ++tries) {
    DWORD n = sys_call.final_path(h, &p[0], static_cast<DWORD>(p.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return mywstring();
    if (n < p.size()) {
      p.resize(n);
      return p;
    }
    p.assign(n + 1, L'\0');
  }
  return mywstring();
}

bool names_entry(HANDLE parent, const mywstring& name, HANDLE h) {
  mywstring at = final_path_of(h);
  mywstring up = final_path_of(parent);
  if (at.empty() || up.empty()) return true;
  if (up.back() == L'\\') up.pop_back();
  mywstring want = without_name_ends(joined(up, name));
  at = without_name_ends(at);
  return CompareStringOrdinal(want.c_str(), static_cast<int>(want.size()), at.c_str(), static_cast<int>(at.size()),
                              TRUE) == CSTR_EQUAL;
}

DWORD open_entry(HANDLE parent, const mywstring& name, ACCESS_MASK access, int check_name, HANDLE* out) {
  HANDLE h;
  DWORD err = open_relative(parent, name, access, share_all, as_file, FILE_OPEN, &h);
  if (err) return err;
  int kind = held_kind(h);
  if (kind == held_plain && check_name && !names_entry(parent, name, h)) kind = held_link;
  if (kind != held_plain) {
    CloseHandle(h);
    // A link is no entry to act on, as though it were not there.
    return kind == held_link ? ERROR_FILE_NOT_FOUND : ERROR_DIRECTORY;
  }
  *out = h;
  return 0;
}

int remove_open_file(HANDLE h) {
  // Where the system has it, the read-only state is passed over by the
  // delete itself, and the name goes as the handle closes.
  disposition_ex ex = {dispose_delete | dispose_posix | dispose_ignore_readonly};
  if (sys_call.set_info(h, disposition_ex_class, &ex, sizeof ex)) return 0;
  FILE_BASIC_INFO b = {};
  if (!basic_info(h, &b)) return 1;
  FILE_DISPOSITION_INFO gone = {TRUE};
  if (!(b.FileAttributes & FILE_ATTRIBUTE_READONLY))
    return sys_call.set_info(h, FileDispositionInfo, &gone, sizeof gone) ? 0 : 1;
  // The attribute belongs to the file, not to this name: it is cleared for
  // the delete and set again, through the same handle, for any other name.
  if (!set_attributes(h, b.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) return 1;
  int r = sys_call.set_info(h, FileDispositionInfo, &gone, sizeof gone) ? 0 : 1;
  set_attributes(h, b.FileAttributes);
  return r;
}

int listed_kind(const wchar_t* n, size_t length, DWORD a) {
  if (length == 0 || (n[0] == L'.' && (length == 1 || (length == 2 && n[1] == L'.')))) return 0;
  if (a & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) return 0;
  return (a & FILE_ATTRIBUTE_DIRECTORY) ? kind_dir : kind_file;
}

int list_held(HANDLE held, held_entry_fn each, void* ctx) {
  // Through a handle of its own to the same directory: a handle that has
  // listed once gives the same entries again under Wine, however the
  // directory changed since.
  HANDLE h;
  if (open_relative(held, mywstring(), FILE_LIST_DIRECTORY, share_all, FILE_DIRECTORY_FILE, FILE_OPEN, &h)) return 1;
  void* buf = mymalloc(listing_bytes);
  FILE_INFO_BY_HANDLE_CLASS cls = FileIdBothDirectoryRestartInfo;
  int result = 0;
  for (;;) {
    if (!sys_call.get_info(h, cls, buf, listing_bytes)) {
      DWORD e = GetLastError();
      // A first read that finds nothing at all is an empty directory.
      if (e != ERROR_NO_MORE_FILES && !(e == ERROR_FILE_NOT_FOUND && cls == FileIdBothDirectoryRestartInfo)) result = 1;
      break;
    }
    cls = FileIdBothDirectoryInfo;
    const char* at = static_cast<const char*>(buf);
    bool stop = false;
    for (;;) {
      const FILE_ID_BOTH_DIR_INFO* e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
      if (each(ctx, e)) {
        stop = true;
        break;
      }
      if (!e->NextEntryOffset) break;
      at += e->NextEntryOffset;
    }
    if (stop) break;
  }
  myfree(buf);
  CloseHandle(h);
  return result;
}

// ---- files ----------------------------------------------------------------

namespace {

int open_status_of(DWORD err) {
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

// A file named by a path of its own (the data files, the exclusion list):
// links are followed there, as the user named them; only a plain disk file
// is accepted.
DWORD open_by_path(const char* path, ACCESS_MASK access, HANDLE* out) {
  mywstring p = os_full_path(path);
  HANDLE h = sys_call.create_file(p.c_str(), access, share_all, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    // A directory opened as a file reports a denial; it is not one.
    if (err == ERROR_ACCESS_DENIED) {
      DWORD a = sys_call.attributes_of(p.c_str());
      if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) err = ERROR_DIRECTORY;
    }
    return err;
  }
  if (held_kind(h) != held_plain) {
    CloseHandle(h);
    return ERROR_DIRECTORY;
  }
  *out = h;
  return 0;
}

// The file `name` below dir (or the path name), opened for the access
// given; below a directory, only when it is the plain entry itself.
DWORD open_file_at(os_dir* dir, const char* name, ACCESS_MASK access, int check_name, HANDLE* out) {
  *out = INVALID_HANDLE_VALUE;
  if (!dir) return open_by_path(name, access, out);
  return open_entry(dir->h, relative_name(name), access, check_name, out);
}

}  // namespace

os_file* os_open_read(os_dir* dir, const char* name, int* status) {
  HANDLE h;
  // The stamps of what is opened are only read: a link opened as itself
  // holds none, so a read asks no more of the handle than what it is.
  DWORD err = open_file_at(dir, name, FILE_READ_DATA | FILE_READ_ATTRIBUTES, 0, &h);
  if (err) {
    if (status) *status = open_status_of(err);
    return nullptr;
  }
  if (status) *status = open_ok;
  return new_file(h);
}

// The handle is looked at as it is opened, with the cheap questions only:
// it costs the walk no call of its own here.
os_file* os_open_listed(os_dir* dir, const char* name) { return os_open_read(dir, name, nullptr); }

void os_close(os_file* f) {
  if (!f) return;
  CloseHandle(f->h);
  myfree(f);
}

int64_t os_file_length(os_file* f) {
  LARGE_INTEGER n;
  if (!f || !sys_call.file_size(f->h, &n)) return -1;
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
    if (!sys_call.read_file(f->h, p + done, want, &got, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return -1;
    }
    if (got == 0) break;
    done += got;
  }
  return static_cast<long>(done);
}

// A read of a file on Windows ends short only at the file's end.
long os_pread_once(os_file* f, int64_t offset, void* buf, size_t n) { return os_pread(f, offset, buf, n); }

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

// ---- directories ----------------------------------------------------------

namespace {

// Opens a directory held against renames; where someone else holds it open
// to rename or remove it, it is still read, through a handle that shares
// that right, since everything below it is reached through the handle.
HANDLE open_held_dir(HANDLE parent, const mywstring& name, DWORD* err) {
  HANDLE h;
  *err = open_relative(parent, name, dir_access, share_held, as_dir, FILE_OPEN, &h);
  if (*err == ERROR_SHARING_VIOLATION) *err = open_relative(parent, name, dir_access, share_all, as_dir, FILE_OPEN, &h);
  return *err ? INVALID_HANDLE_VALUE : h;
}

}  // namespace

int os_dir_open(os_dir* dir, const char* name, os_dir** out) {
  *out = nullptr;
  if (!dir) {
    // The search path itself is the user's: a link on the way to it is followed.
    mywstring path = os_full_path(name);
    HANDLE h = sys_call.create_file(path.c_str(), dir_access, share_held, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION)
      h = sys_call.create_file(path.c_str(), dir_access, share_all, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                               nullptr);
    if (h == INVALID_HANDLE_VALUE) return 1;
    if (held_kind(h) != held_dir) {
      CloseHandle(h);
      return 1;
    }
    drop_final_backslashes(&path);
    *out = new_dir(h, path, 0);
    return 0;
  }
  mywstring n = relative_name(name);
  DWORD err = 0;
  HANDLE h = open_held_dir(dir->h, n, &err);
  if (h == INVALID_HANDLE_VALUE) return 1;
  // Below a directory a link, a junction or a mounted volume is not
  // entered, nor a link that the system followed by itself.
  int kind = held_kind(h);
  if (kind != held_dir || !names_entry(dir->h, n, h)) {
    CloseHandle(h);
    return kind == held_dir || kind == held_link ? 2 : 1;
  }
  *out = new_dir(h, joined(dir->path, n), 0);
  return 0;
}

void os_dir_close(os_dir* d) {
  if (!d) return;
  if (d->h != INVALID_HANDLE_VALUE) CloseHandle(d->h);
  d->~os_dir();
  myfree(d);
}

namespace {

struct list_relay {
  os_list_short_fn fn;
  void* ctx;
};

int relay_listed(void* ctx, const FILE_ID_BOTH_DIR_INFO* e) {
  list_relay* r = static_cast<list_relay*>(ctx);
  size_t length = e->FileNameLength / sizeof(wchar_t);
  int kind = listed_kind(e->FileName, length, e->FileAttributes);
  if (!kind) return 0;
  mystring name = os_narrow(e->FileName, length);
  if (name.empty()) return 0;
  mystring short_name;
  if (e->ShortNameLength) short_name = os_narrow(e->ShortName, e->ShortNameLength / sizeof(wchar_t));
  r->fn(r->ctx, name.c_str(), kind, short_name.empty() ? nullptr : short_name.c_str());
  return 0;
}

struct plain_relay {
  os_list_fn fn;
  void* ctx;
};

void without_short(void* ctx, const char* name, int kind, const char*) {
  plain_relay* r = static_cast<plain_relay*>(ctx);
  r->fn(r->ctx, name, kind);
}

}  // namespace

int os_dir_list_with_short(os_dir* d, os_list_short_fn fn, void* ctx) {
  if (!d) return 1;
  list_relay r = {fn, ctx};
  return list_held(d->h, relay_listed, &r);
}

int os_dir_list(os_dir* d, os_list_fn fn, void* ctx) {
  plain_relay r = {fn, ctx};
  return os_dir_list_with_short(d, without_short, &r);
}

void os_name_as_opened(mystring* name) {
  while (!name->empty() && (name->back() == '.' || name->back() == ' ')) name->pop_back();
}

namespace {

int64_t unix_time_of(const LARGE_INTEGER& t) {
  return static_cast<int64_t>(static_cast<uint64_t>(t.QuadPart) / 10000000u) - 11644473600LL;
}

int64_t unix_time_of(const FILETIME& ft) {
  LARGE_INTEGER t;
  t.LowPart = ft.dwLowDateTime;
  t.HighPart = static_cast<LONG>(ft.dwHighDateTime);
  return unix_time_of(t);
}

}  // namespace

int os_stat(os_dir* dir, const char* name, os_stat_info* out) {
  if (!dir) {
    mywstring path = os_full_path(name);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!sys_call.get_attributes(path.c_str(), GetFileExInfoStandard, &data)) return 1;
    out->size = static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    out->mtime = unix_time_of(data.ftLastWriteTime);
    out->attrib = static_cast<uint8_t>(data.dwFileAttributes & 0x37);
    return 0;
  }
  HANDLE h;
  if (open_relative(dir->h, relative_name(name), FILE_READ_ATTRIBUTES, share_all, FILE_OPEN_REPARSE_POINT, FILE_OPEN,
                    &h))
    return 1;
  FILE_BASIC_INFO b = {};
  FILE_STANDARD_INFO s = {};
  int ok = basic_info(h, &b) && sys_call.get_info(h, FileStandardInfo, &s, sizeof s);
  CloseHandle(h);
  if (!ok) return 1;
  out->size = s.EndOfFile.QuadPart;
  out->mtime = unix_time_of(b.LastWriteTime);
  // The low byte is the DOS attribute byte: read-only, hidden, system,
  // directory, archive.
  out->attrib = static_cast<uint8_t>(b.FileAttributes & 0x37);
  return 0;
}

// As the DOS access test: a file that exists and has no read-only attribute.
int os_can_write(os_dir* dir, const char* name) {
  os_stat_info st;
  return os_stat(dir, name, &st) == 0 && !(st.attrib & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY));
}

int os_clear_readonly(os_dir* dir, const char* name) {
  HANDLE h;
  if (open_file_at(dir, name, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 1, &h)) return 1;
  FILE_BASIC_INFO b = {};
  int r = 1;
  if (basic_info(h, &b))
    r = !(b.FileAttributes & FILE_ATTRIBUTE_READONLY) ||
                set_attributes(h, b.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))
            ? 0
            : 1;
  CloseHandle(h);
  return r;
}

int os_delete(os_dir* dir, const char* name) {
  HANDLE h;
  if (open_file_at(dir, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 1, &h)) return 1;
  int r = remove_open_file(h);
  CloseHandle(h);
  return r;
}

int os_wipe_delete(os_dir* dir, const char* name, os_file* notice) {
  HANDLE h;
  if (open_file_at(dir, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 1, &h)) return wipe_failed;
  FILE_STANDARD_INFO st = {};
  FILE_BASIC_INFO b = {};
  if (!sys_call.get_info(h, FileStandardInfo, &st, sizeof st) || !basic_info(h, &b)) {
    CloseHandle(h);
    return wipe_failed;
  }
  // Another hard link shares the content: that name would show the notice.
  if (st.NumberOfLinks > 1) {
    int r = remove_open_file(h);
    CloseHandle(h);
    return r ? wipe_failed : wipe_unwiped;
  }
  // The only name: the read-only state, the file's own, gives way to the
  // write, and the very file is opened again for it, not looked up again.
  const DWORD readonly = b.FileAttributes & FILE_ATTRIBUTE_READONLY;
  if (readonly && !set_attributes(h, b.FileAttributes & ~readonly)) {
    CloseHandle(h);
    return wipe_failed;
  }
  HANDLE w = sys_call.reopen_file(h, FILE_WRITE_DATA | SYNCHRONIZE, share_all, 0);
  // The delete is settled before a byte is written: a file that cannot go
  // keeps its content, and once it is set the file goes when the handle
  // closes, however the program ends.
  FILE_DISPOSITION_INFO gone = {TRUE};
  disposition_ex ex = {dispose_delete | dispose_posix};
  int set = sys_call.set_info(h, disposition_ex_class, &ex, sizeof ex) ||
            sys_call.set_info(h, FileDispositionInfo, &gone, sizeof gone);
  if (!set) {
    if (w != INVALID_HANDLE_VALUE) CloseHandle(w);
    if (readonly) set_attributes(h, b.FileAttributes);
    CloseHandle(h);
    return wipe_failed;
  }
  int wiped = 0;
  if (w != INVALID_HANDLE_VALUE) {
    os_file out = {w};
    if (notice) copy_file_content(notice, &out);
    sys_call.set_end_of_file(w);
    CloseHandle(w);
    wiped = 1;
  }
  CloseHandle(h);
  return wiped ? wipe_done : wipe_unwiped;
}

int os_remove_dir(const char* path) { return sys_call.remove_directory(os_full_path(path).c_str()) ? 0 : 1; }

int os_is_dir(const char* path) {
  if (!path || !*path) return 0;
  DWORD a = sys_call.attributes_of(os_full_path(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// ---- scratch directories --------------------------------------------------

namespace {

struct named {
  mywstring name;
  DWORD attributes;
};

int collect_all(void* ctx, const FILE_ID_BOTH_DIR_INFO* e) {
  size_t length = e->FileNameLength / sizeof(wchar_t);
  const wchar_t* n = e->FileName;
  if (n[0] == L'.' && (length == 1 || (length == 2 && n[1] == L'.'))) return 0;
  static_cast<myvector<named>*>(ctx)->push_back({mywstring(n, length), e->FileAttributes});
  return 0;
}

// Empties the directory held as h: links, junctions, pipes and devices are
// removed as entries, never entered or followed; subdirectories with all
// they hold. 0 when nothing was left.
int empty_held(HANDLE h, int depth) {
  myvector<named> entries;
  if (list_held(h, collect_all, &entries) != 0) return 1;
  int left = 0;
  for (const named& e : entries) {
    HANDLE x;
    bool dir = (e.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    DWORD err = dir ? open_relative(h, e.name, made_dir_access, share_all, as_dir, FILE_OPEN, &x)
                    : open_relative(h, e.name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, share_all,
                                    FILE_OPEN_REPARSE_POINT, FILE_OPEN, &x);
    if (err) {
      ++left;
      continue;
    }
    int kind = held_kind(x);
    // A link the system followed by itself cannot be removed as an entry:
    // removing it would remove what it leads to. It stays.
    bool removable = kind == held_link || names_entry(h, e.name, x);
    if (removable && kind == held_dir && depth < 256 && empty_held(x, depth + 1) != 0) removable = false;
    if (!removable || remove_open_file(x) != 0) ++left;
    CloseHandle(x);
  }
  return left ? 1 : 0;
}

struct numbered_below {
  HANDLE parent;
  ACCESS_MASK access;
  HANDLE made;
};

// Makes a directory named the prefix and a decimal number below parent
// (os_numbered_name). Its handle, or INVALID_HANDLE_VALUE.
HANDLE make_numbered_below(HANDLE parent, const char* prefix, ACCESS_MASK access, mywstring* name) {
  numbered_below b = {parent, access, INVALID_HANDLE_VALUE};
  *name = os_numbered_name(
      prefix,
      [](void* ctx, const mywstring& n) {
        numbered_below* b = static_cast<numbered_below*>(ctx);
        DWORD err = open_relative(b->parent, n, b->access, share_held, FILE_DIRECTORY_FILE, FILE_CREATE, &b->made);
        if (!err) return 1;
        return err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS ? 0 : -1;
      },
      &b);
  return name->empty() ? INVALID_HANDLE_VALUE : b.made;
}

}  // namespace

mystring os_make_temp_dir_held(const char* const* bases, const char* prefix, os_dir** dir, os_dir** parent,
                               mystring* name) {
  *dir = nullptr;
  *parent = nullptr;
  mystring base = os_temp_base(bases);
  if (base.empty() || os_dir_open(nullptr, base.c_str(), parent) != 0) return mystring();
  mystring path = os_make_temp_dir_below(*parent, base.c_str(), prefix, dir, name);
  if (path.empty()) {
    os_dir_close(*parent);
    *parent = nullptr;
  }
  return path;
}

mystring os_make_temp_dir_below(os_dir* parent, const char* parent_path, const char* prefix, os_dir** dir,
                                mystring* name) {
  *dir = nullptr;
  if (!parent) return mystring();
  mywstring n;
  HANDLE h = make_numbered_below(parent->h, prefix, made_dir_access, &n);
  if (h == INVALID_HANDLE_VALUE) return mystring();
  *name = os_narrow(n.c_str(), n.size());
  *dir = new_dir(h, joined(parent->path, n), 1);
  mystring path(parent_path);
  if (path.empty() || (path.back() != '\\' && path.back() != '/')) path += '\\';
  return path + *name;
}

int os_empty_dir(os_dir* d) { return d ? empty_held(d->h, 0) : 1; }

int os_same_dir(os_dir* a, os_dir* b) {
  if (!a || !b) return 0;
  LARGE_INTEGER x, y;
  if (!file_index(a->h, &x) || !file_index(b->h, &y)) return _wcsicmp(a->path.c_str(), b->path.c_str()) == 0;
  if (x.QuadPart != y.QuadPart) return 0;
  // The same number: the volumes decide (asked only now, it costs more).
  BY_HANDLE_FILE_INFORMATION p = {}, q = {};
  return sys_call.file_info(a->h, &p) && sys_call.file_info(b->h, &q) &&
         p.dwVolumeSerialNumber == q.dwVolumeSerialNumber;
}

int os_remove_dir_below(os_dir* parent, const char* name, os_dir* d) {
  if (!parent || !d || !d->can_delete) return 1;
  // Only while the name still leads to the directory held: then it goes
  // through its own handle, the one that keeps it from being renamed.
  HANDLE h;
  if (open_relative(parent->h, relative_name(name), FILE_READ_ATTRIBUTES, share_all, as_dir, FILE_OPEN, &h)) return 1;
  LARGE_INTEGER x, y;
  bool same = held_kind(h) == held_dir && file_index(h, &x) && file_index(d->h, &y) && x.QuadPart == y.QuadPart;
  CloseHandle(h);
  if (!same) return 1;
  FILE_DISPOSITION_INFO gone = {TRUE};
  if (!sys_call.set_info(d->h, FileDispositionInfo, &gone, sizeof gone)) return 1;
  // The directory goes as its handle closes: now, and d holds nothing more.
  CloseHandle(d->h);
  d->h = INVALID_HANDLE_VALUE;
  return 0;
}

// ---- a file handed to a started program -----------------------------------

namespace {

// The extension the plain name keeps, so that the program reads the file
// as the kind it is: up to three letters or digits, lower-cased.
mywstring plain_extension(const char* name) {
  const char* dot = std::strrchr(name, '.');
  if (!dot) return mywstring();
  mywstring ext = L".";
  for (const char* p = dot + 1; *p; ++p) {
    char c = *p;
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) || ext.size() > 3)
      return mywstring();
    ext += static_cast<wchar_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return ext.size() > 1 ? ext : mywstring();
}

int copy_open_file(HANDLE from, HANDLE to) {
  char buf[65536];
  for (;;) {
    DWORD got = 0;
    if (!sys_call.read_file(from, buf, sizeof buf, &got, nullptr)) return 1;
    if (got == 0) return 0;
    DWORD put = 0;
    if (!sys_call.write_file(to, buf, got, &put, nullptr) || put != got) return 1;
  }
}

}  // namespace

int stage_file(os_dir* dir, const char* name, os_dir* below, os_stage* out) {
  HANDLE f;
  mywstring n = relative_name(name);
  if (open_entry(dir->h, n, FILE_READ_DATA | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 1, &f) &&
      open_entry(dir->h, n, FILE_READ_DATA | FILE_READ_ATTRIBUTES, 1, &f))
    return 1;
  // Held without the right to remove it: the program started there opens
  // it as its current directory, which a handle with that right would
  // refuse.
  HANDLE h = make_numbered_below(below->h, "ung", made_dir_access & ~static_cast<ACCESS_MASK>(DELETE), &out->name);
  if (h == INVALID_HANDLE_VALUE) {
    CloseHandle(f);
    return 1;
  }
  out->dir = new_dir(h, joined(below->path, out->name), 0);
  out->file = L"archive" + plain_extension(name);
  // A second name for the very file checked; where the volumes differ, a
  // copy of it read through the same handle.
  size_t bytes = sizeof(FILE_LINK_INFORMATION) + out->file.size() * sizeof(wchar_t);
  FILE_LINK_INFORMATION* link = static_cast<FILE_LINK_INFORMATION*>(mymalloc(static_cast<uint32_t>(bytes)));
  std::memset(link, 0, bytes);
  link->ReplaceIfExists = FALSE;
  link->RootDirectory = h;
  link->FileNameLength = static_cast<ULONG>(out->file.size() * sizeof(wchar_t));
  std::memcpy(link->FileName, out->file.data(), link->FileNameLength);
  IO_STATUS_BLOCK io = {};
  int r = NT_SUCCESS(sys_call.nt_set_info(f, &io, link, static_cast<ULONG>(bytes), FileLinkInformation)) ? 0 : 1;
  myfree(link);
  if (r) {
    HANDLE copy;
    if (!open_relative(h, out->file, FILE_WRITE_DATA | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, FILE_NON_DIRECTORY_FILE,
                       FILE_CREATE, &copy)) {
      r = copy_open_file(f, copy);
      CloseHandle(copy);
    }
  }
  CloseHandle(f);
  if (r) unstage(below, out);
  return r;
}

void unstage(os_dir* below, os_stage* s) {
  if (!s->dir) return;
  os_empty_dir(s->dir);
  // Given back first, then opened again to be removed, while it is still
  // the directory made (else it goes with the scratch directory).
  LARGE_INTEGER made;
  bool known = file_index(s->dir->h, &made);
  os_dir_close(s->dir);
  s->dir = nullptr;
  HANDLE h;
  if (!known || open_relative(below->h, s->name, DELETE | FILE_READ_ATTRIBUTES, share_all, as_dir, FILE_OPEN, &h))
    return;
  LARGE_INTEGER now;
  if (held_kind(h) == held_dir && file_index(h, &now) && now.QuadPart == made.QuadPart) remove_open_file(h);
  CloseHandle(h);
}

namespace {

struct size_sum {
  HANDLE dir;
  const mywstring* skip;
  int64_t limit;
  int depth;
  int64_t total;
};

int64_t bytes_below_held(HANDLE h, int64_t limit, int depth, const mywstring* skip);

int add_size(void* ctx, const FILE_ID_BOTH_DIR_INFO* e) {
  size_sum* s = static_cast<size_sum*>(ctx);
  size_t length = e->FileNameLength / sizeof(wchar_t);
  int kind = listed_kind(e->FileName, length, e->FileAttributes);
  if (kind == kind_file) {
    s->total += e->EndOfFile.QuadPart;
  } else if (kind == kind_dir && s->depth < 256) {
    mywstring n(e->FileName, length);
    if (!(s->skip && *s->skip == n)) {
      HANDLE x;
      if (!open_relative(s->dir, n, dir_access, share_all, as_dir, FILE_OPEN, &x)) {
        if (held_kind(x) == held_dir) s->total += bytes_below_held(x, s->limit - s->total, s->depth + 1, nullptr);
        CloseHandle(x);
      }
    }
  }
  return s->total > s->limit;
}

int64_t bytes_below_held(HANDLE h, int64_t limit, int depth, const mywstring* skip) {
  size_sum s = {h, skip, limit, depth, 0};
  list_held(h, add_size, &s);
  return s.total;
}

}  // namespace

int64_t held_bytes(os_dir* d, int64_t limit, const mywstring* skip) {
  return d ? bytes_below_held(d->h, limit, 0, skip) : 0;
}
