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
mywstring os_absolute(const mywstring& path) {
  DWORD n = sys_call.full_path_name(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return mywstring();
  mywstring full(n, L'\0');
  DWORD got = sys_call.full_path_name(path.c_str(), n, &full[0], nullptr);
  if (got == 0 || got >= n) return mywstring();
  full.resize(got);
  return full;
}

static mywstring long_form(const mywstring& path) {
  if (path.empty()) return path;
  if (has_long_prefix(path)) return path;
  mywstring full = os_absolute(path);
  if (full.empty()) return path;
  if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

mywstring os_full_path(const char* path) { return long_form(os_widen(path)); }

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
  if (sys_call.set_environment(wname.c_str(), value ? wvalue.c_str() : nullptr)) return 0;
  return value ? 1 : 0;  // removing what is not there is no failure
}

// ---- directories ----------------------------------------------------------

int os_find_entries(const wchar_t* pattern, decltype(&::FindFirstFileExW) first, decltype(&::FindNextFileW) next,
                    DWORD flags, os_found_fn each, void* ctx) {
  WIN32_FIND_DATAW fd;
  HANDLE h = first(pattern, FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, flags);
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : 1;
  int result = 0;
  do {
    const wchar_t* n = fd.cFileName;
    int kind = listed_kind(n, wcslen(n), fd.dwFileAttributes);
    if (!kind) continue;
    if (each(ctx, n, kind)) {
      FindClose(h);
      return 0;
    }
  } while (next(h, &fd));
  if (GetLastError() != ERROR_NO_MORE_FILES) result = 1;
  FindClose(h);
  return result;
}

// ---- environment and time -------------------------------------------------

mystring os_program_dir(const char* argv0) {
  mywstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = sys_call.module_file_name(nullptr, &buf[0], static_cast<DWORD>(buf.size()));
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
  if (sys_call.known_folder(FOLDERID_ProgramData, 0, nullptr, &folder) == S_OK && folder && *folder) {
    mywstring w(folder);
    if (w.back() != L'\\') w += L'\\';
    w += L"Purgatex\\";
    dir = os_narrow(w.c_str(), w.size());
  }
  CoTaskMemFree(folder);
  return dir;
}

mystring os_current_root() {
  DWORD n = sys_call.current_directory(0, nullptr);
  mywstring cwd(n ? n : 1, L'\0');
  DWORD got = n ? sys_call.current_directory(n, &cwd[0]) : 0;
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
  if (sys_call.computer_name_ex(ComputerNameDnsHostname, wide, &n) && n > 0) return os_narrow(wide, n);
  char buf[MAX_COMPUTERNAME_LENGTH + 1] = {0};
  n = sizeof buf;
  if (!sys_call.computer_name(buf, &n)) return mystring();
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
  if (sys_call.locale_info(LOCALE_USER_DEFAULT, LOCALE_IDATE, buf, 8) > 0 && buf[0] >= L'0' && buf[0] <= L'2')
    *order = buf[0] - L'0';
  // One character of ASCII only: the log is not written in the locale's code page.
  if (sys_call.locale_info(LOCALE_USER_DEFAULT, LOCALE_SDATE, buf, 8) > 0)
    *date_sep = buf[0] > 0 && buf[0] < 0x80 && buf[1] == 0 ? mystring(1, static_cast<char>(buf[0])) : mystring();
}

// ---- programs and scratch space -------------------------------------------

static bool is_plain_file(const mywstring& path) {
  DWORD a = sys_call.attributes_of(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

static mystring join_found(const mywstring& dir, const mywstring& name) {
  mywstring full = dir;
  if (!full.empty() && full.back() != L'\\' && full.back() != L'/') full += L'\\';
  full += name;
  return os_narrow(full.c_str(), full.size());
}

namespace {

// A directory of PATH that names one place whatever the current directory
// is: a drive and a backslash, or a network share.
bool absolute_dir(const mywstring& d) {
  return (d.size() >= 3 && d[1] == L':' && (d[2] == L'\\' || d[2] == L'/')) || d.compare(0, 2, L"\\\\") == 0;
}

}  // namespace

// The program's own folder, then each directory of PATH. Never the current
// directory, which during a search may well lie in the tree searched: a
// program planted there would run as the administrator.
mystring os_find_program(const char* name) {
  if (!name || !*name) return mystring();
  mywstring wname = os_widen(name);
  if (wname.find_first_of(L"\\/:") != mywstring::npos) return is_plain_file(long_form(wname)) ? mystring(name) : mystring();
  mystring own = os_program_dir(nullptr);
  if (!own.empty()) {
    mystring found = join_found(os_widen(own.c_str()), wname);
    if (is_plain_file(long_form(os_widen(found.c_str())))) return found;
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
    // A relative entry ("." or "bin") would be looked up in the current directory.
    if (absolute_dir(dir)) {
      mystring found = join_found(dir, wname);
      if (is_plain_file(long_form(os_widen(found.c_str())))) return found;
    }
    start = end + 1;
  }
  return mystring();
}

static bool usable_dir(const mywstring& path) {
  if (path.empty()) return false;
  DWORD a = sys_call.attributes_of(long_form(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

mywstring os_numbered_name(const char* prefix, int (*make)(void* ctx, const mywstring& name), void* ctx) {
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
    int made = make(ctx, n);
    if (made > 0) return n;
    if (made < 0) break;
  }
  return mywstring();
}

mystring os_temp_base(const char* const* bases) {
  mywstring base;
  const char* named = temp_base_from(bases, [](const char* p) { return usable_dir(os_widen(p)); });
  if (named) {
    base = os_widen(named);
  } else {
    // The system's temporary directory; GetTempPathW names it without
    // checking it exists, so the drive root stands behind it.
    wchar_t sys[MAX_PATH + 2];
    DWORD n = sys_call.temp_path(MAX_PATH + 2, sys);
    if (n > 0 && n <= MAX_PATH + 1) base.assign(sys, n);
    if (!usable_dir(base)) {
      mystring root = os_current_root();
      base = os_widen(root.c_str());
    }
  }
  // A drive's root keeps its backslash: "C:" alone is a current directory.
  while (base.size() > 3 && (base.back() == L'\\' || base.back() == L'/')) base.pop_back();
  return os_narrow(base.c_str(), base.size());
}

mystring os_make_temp_dir(const char* const* bases, const char* prefix) {
  mystring b = os_temp_base(bases);
  if (b.empty()) return mystring();
  mywstring base = os_widen(b.c_str());
  if (base.back() != L'\\' && base.back() != L'/') base += L'\\';
  mywstring n = os_numbered_name(
      prefix,
      [](void* ctx, const mywstring& n) {
        if (sys_call.create_directory(long_form(*static_cast<mywstring*>(ctx) + n).c_str(), nullptr)) return 1;
        return GetLastError() == ERROR_ALREADY_EXISTS ? 0 : -1;
      },
      &base);
  if (n.empty()) return mystring();
  mywstring path = base + n;
  return os_narrow(path.c_str(), path.size());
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

struct win32_wait {
  HANDLE process;
  os_dir* watch;
  const mywstring* skip;  // the stage below watch, which is not the program's doing
};

int wait_process(void* ctx, int ms, int* code) {
  win32_wait* w = static_cast<win32_wait*>(ctx);
  DWORD r = sys_call.wait_for(w->process, static_cast<DWORD>(ms));
  if (r == WAIT_TIMEOUT) return 0;
  if (r != WAIT_OBJECT_0) return -1;
  DWORD exit_code = 0;
  *code = sys_call.exit_code_of(w->process, &exit_code) ? static_cast<int>(exit_code) : -1;
  return 1;
}

int64_t process_watched_bytes(void* ctx, int64_t limit) {
  win32_wait* w = static_cast<win32_wait*>(ctx);
  return held_bytes(w->watch, limit, w->skip);
}

// What a run holds for the program: the stage of the file it is handed and
// a watched directory opened by its path; given back however the run ends.
struct run_holds {
  os_dir* below = nullptr;
  os_stage stage;
  os_dir* opened_watch = nullptr;
  void release() {
    if (below) unstage(below, &stage);
    below = nullptr;
    os_dir_close(opened_watch);
    opened_watch = nullptr;
  }
  ~run_holds() { release(); }
};

// The program running now, with its job: ended, with everything it
// started, when this program goes out through exit while it runs (a
// confirmed Ctrl-Break), before the exit clean-up removes the directories
// it works in.
HANDLE running_job = nullptr;
HANDLE running_process = nullptr;
run_holds* running_holds = nullptr;  // given back too, or they would keep those directories

void stop_running_program() {
  if (running_job) sys_call.terminate_job(running_job, 1);
  if (running_process) {
    sys_call.terminate_process(running_process, 1);
    sys_call.wait_for(running_process, 5000);
  }
  if (running_holds) running_holds->release();
  running_job = nullptr;
  running_process = nullptr;
  running_holds = nullptr;
}


}  // namespace

int os_run(const char* const* argv, const os_run_limits* limits, void (*poll)(void*), void* poll_ctx) {
  if (!argv || !argv[0]) return -1;
  // Registered after the exit clean-up of the program (at its start), so
  // run before it.
  static int registered = 0;
  if (!registered) {
    registered = 1;
    atexit(stop_running_program);
  }
  run_holds holds;
  // A program can only start in a directory named by its path, which is
  // looked up again and may name something else by then, or nothing the
  // system takes (AUX, a path too long): the file it is handed is given it
  // in a directory of the run's own instead, as the very file checked.
  myvector<const char*> args;
  mystring staged;
  for (const char* const* a = argv; *a; ++a) args.push_back(*a);
  if (limits && limits->start_dir && limits->start_file && limits->watch) {
    if (stage_file(limits->start_dir, limits->start_file, limits->watch, &holds.stage) != 0) return -1;
    holds.below = limits->watch;
    staged = os_narrow(holds.stage.file.c_str(), holds.stage.file.size());
    for (const char*& a : args)
      if (std::strcmp(a, limits->start_file) == 0) a = staged.c_str();
  }
  args.push_back(nullptr);
  mywstring program = os_widen(argv[0]);
  mywstring line = os_command_line(args.data());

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
  sys_call.init_attribute_list(nullptr, 1, 0, &size);
  void* list_mem = size ? mymalloc(static_cast<uint32_t>(size)) : nullptr;
  LPPROC_THREAD_ATTRIBUTE_LIST list = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_mem);
  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
  if (list && sys_call.init_attribute_list(list, 1, 0, &size)) {
    if (sys_call.update_attribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof handles, nullptr, nullptr)) {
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
  if (holds.stage.dir || (limits && limits->start_dir)) {
    start_dir = holds.stage.dir ? holds.stage.dir->path : limits->start_dir->path;
    if (has_long_prefix(start_dir)) start_dir.erase(0, 4);
    if (start_dir.size() == 2 && start_dir[1] == L':') start_dir += L'\\';
    if (start_dir.size() >= MAX_PATH - 1) start_dir.clear();
  }
  // A job that ends with this program: whatever way it ends, the unpacker
  // and all it started end too.
  HANDLE job = sys_call.create_job(nullptr, nullptr);
  if (job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info = {};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!sys_call.set_job_info(job, JobObjectExtendedLimitInformation, &info, sizeof info)) {
      CloseHandle(job);
      job = nullptr;
    }
  }
  if (job) flags |= CREATE_SUSPENDED;
  PROCESS_INFORMATION pi = {};
  BOOL started = sys_call.create_process(program.c_str(), &line[0], nullptr, nullptr, TRUE, flags, nullptr,
                                start_dir.empty() ? nullptr : start_dir.c_str(), &si.StartupInfo, &pi);
  if (started && job) {
    if (!sys_call.assign_to_job(job, pi.hProcess)) {
      CloseHandle(job);
      job = nullptr;
    }
    // A program that cannot be let go would be waited for for ever: it is
    // ended instead, and it did not start.
    if (sys_call.resume_thread(pi.hThread) == static_cast<DWORD>(-1)) {
      sys_call.terminate_process(pi.hProcess, 1);
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
      started = FALSE;
    }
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

  win32_wait w = {pi.hProcess, nullptr, holds.stage.dir ? &holds.stage.name : nullptr};
  if (limits && limits->watch) {
    w.watch = limits->watch;
  } else if (limits && limits->watch_dir && *limits->watch_dir &&
             os_dir_open(nullptr, limits->watch_dir, &holds.opened_watch) == 0) {
    w.watch = holds.opened_watch;
  }
  run_wait_ops ops = {wait_process, w.watch ? process_watched_bytes : nullptr, &w};
  int result = -1;
  running_job = job;
  running_process = pi.hProcess;
  running_holds = &holds;
  int ended = run_wait(limits, ops, poll, poll_ctx, &result);
  running_job = nullptr;
  running_process = nullptr;
  running_holds = nullptr;
  if (ended != run_ended) {
    if (job) sys_call.terminate_job(job, 1);
    sys_call.terminate_process(pi.hProcess, 1);
    sys_call.wait_for(pi.hProcess, 5000);
    result = -1;
  }
  if (job) CloseHandle(job);  // what the program left running ends with it
  CloseHandle(pi.hProcess);
  return result;
}

