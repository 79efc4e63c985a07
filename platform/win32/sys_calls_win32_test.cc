// Every entry of the Win32 half's call table failed in turn, with the error
// a real failure of that call gives, on the operations of the layer that
// use it. Each operation must end in a clear error (or, where the layer has
// another way, do its work all the same), delete nothing it was not asked
// to, and leave no handle open and no block allocated. An entry added to
// the table without a case here fails the test.
#include "platform/sys_calls.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/console.h"
#include "platform/os.h"
#include "platform/sys_calls_test_ops.h"
#include "platform/test_util.h"
#include "platform/win32/os_win32_calls.h"
#include "platform/win32/console_win32_internal.h"
#include "platform/win32/os_win32_internal.h"

using namespace test_util;

namespace {

// ---- the failing form of every entry ---------------------------------------

DWORD fail_error = ERROR_GEN_FAILURE;
intptr_t fail_value = 0;  // what the failing call answers
int fail_calls = 0;

template <class F>
struct failing;
template <class R, class... A>
struct failing<R(WINAPI*)(A...)> {
  static R WINAPI call(A...) {
    ++fail_calls;
    SetLastError(fail_error);
    if constexpr (std::is_pointer<R>::value)
      return reinterpret_cast<R>(fail_value);
    else
      return static_cast<R>(fail_value);
  }
};

struct failing_form {
  const char* name;
  sys_call_fn fn;
};
#define FAILING_FORM(name, system) {#name, reinterpret_cast<sys_call_fn>(&failing<decltype(&::system)>::call)},
const failing_form failing_forms[] = {PURGA_WIN32_CALLS(FAILING_FORM)};
#undef FAILING_FORM

sys_call_fn failing_form_of(const char* name) {
  for (const failing_form& f : failing_forms)
    if (strcmp(f.name, name) == 0) return f.fn;
  return nullptr;
}

// ---- what is counted around every operation --------------------------------

DWORD open_handles() {
  DWORD n = 0;
  return GetProcessHandleCount(GetCurrentProcess(), &n) ? n : 0;
}

// ---- the operations ----------------------------------------------------------

struct tree {
  scratch s;
  std::string root;
  os_dir* dir = nullptr;
  os_file* notice = nullptr;
  std::string helper = helper_path();

  tree() : root(s.path) {
    make_dir(s / "keep");
    write_file(s / "keep" + sep() + "k.txt", "keep");
    write_file(s / "a.exe", std::string(300, 'a'));
    write_file(s / "ro.dat", "read only");
    SetFileAttributesA((s / "ro.dat").c_str(), FILE_ATTRIBUTE_READONLY);
    write_file(s / "del.dat", "to delete");
    write_file(s / "wipe.exe", std::string(100, 'w'));
    write_file(s / "notice", "notice");
    make_dir(s / "sub");
    write_file(s / "sub" + sep() + "b.dat", "b");
    make_dir(s / "empty");
    make_dir(s / "grow");
    make_dir(s / "watch");
    os_dir_open(nullptr, root.c_str(), &dir);
    notice = os_open_read(nullptr, (s / "notice").c_str(), nullptr);
  }
  ~tree() {
    os_close(notice);
    os_dir_close(dir);
    SetFileAttributesA((s / "ro.dat").c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  bool exists(const std::string& name) const {
    return GetFileAttributesA((s / name).c_str()) != INVALID_FILE_ATTRIBUTES;
  }
};

struct operation {
  const char* name;
  int (*run)(tree& t);  // 0 when done, else the layer's error
};

int report(tree& t) {
  std::string name = t.s / "r.log";
  FILE* f = os_open_report(name.c_str());
  if (!f) return 1;
  fputs("line\n", f);
  if (os_close_report(f, name.c_str(), 0) != 0) return 1;
  std::string got;
  return read_file(name, &got) && got.find("line") == 0 ? 0 : -1;
}

// Where the scratch space is asked for, as a run hands its TMP.
const char* scratch_bases[] = {"", nullptr};

int scratch_space(tree&) {
  os_dir *d = nullptr, *parent = nullptr, *below = nullptr;
  mystring name, below_name;
  mystring path = os_make_temp_dir_held(scratch_bases, "sc", &d, &parent, &name);
  if (path.empty()) return 1;
  int r = 0;
  mystring inner = os_make_temp_dir_below(d, path.c_str(), "in", &below, &below_name);
  if (inner.empty()) r = 1;
  write_file(std::string(path.c_str()) + "\\f", "x");
  if (below) write_file(std::string(inner.c_str()) + "\\g", "y");
  os_dir_close(below);
  if (os_empty_dir(d) != 0) r = 1;
  if (!os_same_dir(d, d)) r = 1;
  if (os_remove_dir_below(parent, name.c_str(), d) != 0) r = 1;
  os_dir_close(d);
  os_dir_close(parent);
  if (r) remove_tree(path.c_str());
  return r;
}

int run_program(tree& t) {
  const char* argv[] = {t.helper.c_str(), "exit", "3", nullptr};
  os_run_limits limits = {};
  limits.max_bytes = 1 << 30;
  limits.watch = t.dir;
  limits.seconds = 10;  // a program left waiting is stopped: the run fails
  int code = os_run(argv, &limits, nullptr, nullptr);
  return code == 3 ? 0 : 1;
}

// A program that writes past the limit is stopped with all it started.
int run_stopped(tree& t) {
  os_dir* grow = nullptr;
  if (os_dir_open(t.dir, "grow", &grow) != 0) return -1;
  std::string where = t.s / "grow";
  const char* argv[] = {t.helper.c_str(), "fill", where.c_str(), "200000", nullptr};
  os_run_limits limits = {};
  limits.max_bytes = 100000;
  limits.watch = grow;
  limits.seconds = 10;
  ULONGLONG start = GetTickCount64();
  int code = os_run(argv, &limits, nullptr, nullptr);
  os_dir_close(grow);
  return code == -1 && GetTickCount64() - start < 9000 ? 0 : 1;
}

// A program handed a file of its start directory by a plain name.
int run_with_file(tree& t) {
  os_dir* watch = nullptr;
  if (os_dir_open(t.dir, "watch", &watch) != 0) return -1;
  const char* argv[] = {t.helper.c_str(), "exit", "3", "a.exe", nullptr};
  os_run_limits limits = {};
  limits.watch = watch;
  limits.start_dir = t.dir;
  limits.start_file = "a.exe";
  limits.seconds = 10;
  int code = os_run(argv, &limits, nullptr, nullptr);
  os_dir_close(watch);
  return code == 3 ? 0 : 1;
}

// A path looked at without a held directory.
int look_by_path(tree& t) {
  os_stat_info info;
  if (os_stat(nullptr, (t.s / "a.exe").c_str(), &info) != 0) return 1;
  return info.size == 300 ? 0 : 1;
}

// Scratch space in the system's own place, where the run names none.
int system_scratch(tree& t) {
  (void)t;
  mystring path = os_make_temp_dir(nullptr, "sy");
  if (path.empty()) return 1;
  return os_remove_dir(path.c_str()) == 0 ? 0 : -1;
}

// A link made by this user may be followed to a report: the owner of what
// the test made is asked.
int link_owner(tree& t) {
  mywstring w = os_widen(t.root.c_str());
  HANDLE h = CreateFileW(w.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  bool trusted = link_owner_trusted(h);
  CloseHandle(h);
  return trusted ? 0 : 1;
}

int environment(tree&) {
  if (os_setenv("PURGA_CALLS_TEST", "1") != 0) return 1;
  const char* v = os_getenv("PURGA_CALLS_TEST");
  int r = v && strcmp(v, "1") == 0 ? 0 : 1;
  if (os_setenv("PURGA_CALLS_TEST", nullptr) != 0) return 1;
  return os_getenv("PURGA_CALLS_TEST") ? 1 : r;
}

int machine(tree&) {
  unsigned char bytes[16];
  if (os_random_bytes(bytes, sizeof bytes) != 0) return 1;
  if (os_host_name().empty()) return 1;
  if (os_program_dir(nullptr).empty()) return 1;
  if (os_machine_data_dir().empty()) return 1;
  if (os_machine_id().empty()) return 1;
  int order = -1;
  mystring date_sep;
  os_date_order(&order, &date_sep);
  if (order < 0 || order > 2) return 1;
  return os_current_root().empty() ? 1 : 0;
}

int programs(tree& t) {
  if (os_find_program(t.helper.c_str()).empty()) return 1;
  return os_real_program_name(t.helper.c_str()).empty() ? 1 : 0;
}

// A side of the console of the test's own (CONIN$ or CONOUT$).
HANDLE console_side(const wchar_t* name) {
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     0, nullptr);
}

// The x key typed on the console.
void type_x(HANDLE in) {
  INPUT_RECORD rec = {};
  rec.EventType = KEY_EVENT;
  rec.Event.KeyEvent.bKeyDown = TRUE;
  rec.Event.KeyEvent.wRepeatCount = 1;
  rec.Event.KeyEvent.wVirtualKeyCode = 'X';
  rec.Event.KeyEvent.uChar.UnicodeChar = L'x';
  DWORD done = 0;
  WriteConsoleInputW(in, &rec, 1, &done);
}

// A console of the test's own: a key put into it read back, and a
// Ctrl-Break caught.
int console_keys(tree&) {
  FreeConsole();
  if (!AllocConsole()) return -2;
  HANDLE in = console_side(L"CONIN$");
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(in), _O_RDONLY);
  console_set_input(fd);
  type_x(in);
  int r = console_key_waiting() && console_read_key() == 'x' ? 0 : 1;
  console_restore();
  console_set_input(-1);
  _close(fd);
  FreeConsole();
  return r;
}

// The size of a console of the test's own.
int console_size(tree&) {
  FreeConsole();
  if (!AllocConsole()) return -2;
  HANDLE out = console_side(L"CONOUT$");
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(out), _O_WRONLY);
  console_set_output(fd);
  int cols = 0, rows = 0;
  int r = console_window_size(&cols, &rows) == 0 && cols > 0 && rows > 0 ? 0 : 1;
  console_set_output(1);
  _close(fd);
  FreeConsole();
  return r;
}

// The break handler put in place and called as the system calls it: the
// request is recorded and wakes a key wait. (A real Ctrl-C is not sent: a
// handler the system refused would leave it to end the test.)
int console_break(tree&) {
  FreeConsole();
  if (!AllocConsole()) return -2;
  console_catch_break();
  int r = console_on_control(CTRL_C_EVENT) && console_take_break() ? 0 : 1;
  FreeConsole();
  return r;
}

// The full screen on a console of the test's own: taken, drawn on, a key
// read from it, and put back.
int screen_got = 0;
void screen_put(int key) { screen_got = key; }
int console_screen(tree&) {
  FreeConsole();
  if (!AllocConsole()) return -2;
  HANDLE out = console_side(L"CONOUT$");
  HANDLE in = console_side(L"CONIN$");
  HANDLE old_out = GetStdHandle(STD_OUTPUT_HANDLE), old_in = GetStdHandle(STD_INPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, out);
  SetStdHandle(STD_INPUT_HANDLE, in);
  int cols = 0, rows = 0, r = 1;
  if (console_screen_open(2, 1, &cols, &rows) == console_screen_ok) {
    console_cell cells[2] = {{'o', 0x1F}, {'k', 0x1F}};
    console_screen_draw(cells, 2, 1, 1, 1, 1);
    // What the new console put in its input first is not looked at.
    FlushConsoleInputBuffer(in);
    type_x(in);
    screen_got = 0;
    r = console_screen_keys(0, screen_put) == 0 && screen_got == 'x' ? 0 : 1;
    console_screen_close();
  }
  SetStdHandle(STD_OUTPUT_HANDLE, old_out);
  SetStdHandle(STD_INPUT_HANDLE, old_in);
  CloseHandle(in);
  CloseHandle(out);
  FreeConsole();
  return r;
}

const operation operations[] = {
    {"open_read", sys_call_ops::open_read<tree>},
    {"open_listed", sys_call_ops::open_listed<tree>},
    {"list", sys_call_ops::list<tree>},
    {"look", sys_call_ops::look<tree>},
    {"clear_readonly", sys_call_ops::clear_readonly<tree>},
    {"delete", sys_call_ops::delete_file<tree>},
    {"wipe", sys_call_ops::wipe<tree>},
    {"remove_dir", sys_call_ops::remove_dir<tree>},
    {"report", report},
    {"empty_report", sys_call_ops::empty_report<tree>},
    {"scratch", scratch_space},
    {"run", run_program},
    {"environment", environment},
    {"machine", machine},
    {"programs", programs},
    {"console_keys", console_keys},
    {"console_break", console_break},
    {"console_size", console_size},
    {"run_stopped", run_stopped},
    {"console_screen", console_screen},
    {"run_with_file", run_with_file},
    {"look_by_path", look_by_path},
    {"system_scratch", system_scratch},
    {"link_owner", link_owner},
};

TEST(sys_calls, walked_by_name) {
  // The table starts with the system's own calls, though the linker may
  // have given the first copy the import's address instead.
  sys_call_set(nullptr, nullptr);
  int n = 0;
  for (const char* name = sys_call_next(nullptr); name; name = sys_call_next(name)) {
    ++n;
    ASSERT_NE(nullptr, sys_call_get(name)) << name;
    EXPECT_EQ(sys_call_get(name), sys_call_system(name)) << name;
  }
  EXPECT_EQ(sys_call_count, n);
  EXPECT_EQ(nullptr, sys_call_get("no_such_call"));
  EXPECT_EQ(1, sys_call_set("no_such_call", nullptr));
  sys_call_fn fails = failing_form_of("read_file");
  ASSERT_EQ(0, sys_call_set("read_file", fails));
  EXPECT_EQ(fails, sys_call_get("read_file"));
  EXPECT_EQ(reinterpret_cast<sys_call_fn>(sys_call.read_file), fails);
  sys_call_set(nullptr, nullptr);
  EXPECT_EQ(sys_call_system("read_file"), sys_call_get("read_file"));
}

// ---- the cases: how each entry fails and what it does to the operations -----

using sys_call_ops::copes;
using sys_call_ops::fails;
using sys_call_ops::use;
struct entry_case {
  const char* entry;
  DWORD error;     // the system's error for it
  intptr_t value;  // what the call answers when it fails
  std::vector<use> uses;
  const char* also = nullptr;  // another entry failed with it, as its own case says
};

const intptr_t no_handle = -1;  // INVALID_HANDLE_VALUE, INVALID_FILE_ATTRIBUTES, WAIT_FAILED
const intptr_t denied = static_cast<LONG>(0xC0000022);  // STATUS_ACCESS_DENIED

const std::vector<entry_case> cases = {
    {"create_file", ERROR_ACCESS_DENIED, no_handle, {{"report", fails}, {"empty_report", fails}, {"scratch", fails}, {"run", fails}}},
    {"reopen_file", ERROR_ACCESS_DENIED, no_handle, {{"wipe", fails}}},
    // The notice goes into a file that has no name left.
    {"read_file", ERROR_CRC, FALSE, {{"open_read", fails}, {"open_listed", fails}, {"wipe", copes}}},
    {"write_file", ERROR_DISK_FULL, FALSE, {{"wipe", copes}}},
    {"set_end_of_file", ERROR_ACCESS_DENIED, FALSE, {{"wipe", copes}}},
    {"get_attributes", ERROR_ACCESS_DENIED, FALSE, {{"look_by_path", fails}}},
    // The scratch space stays in the named place, whatever it is asked.
    {"attributes_of", ERROR_ACCESS_DENIED, no_handle, {{"look", fails}, {"programs", fails}, {"scratch", copes}}},
    {"file_info", ERROR_INVALID_FUNCTION, FALSE, {{"empty_report", fails}, {"scratch", fails}}},
    {"file_size", ERROR_INVALID_FUNCTION, FALSE, {{"open_read", fails}, {"open_listed", fails}, {"wipe", copes}}},
    {"create_directory", ERROR_DISK_FULL, FALSE, {{"system_scratch", fails}}},
    {"remove_directory", ERROR_SHARING_VIOLATION, FALSE, {{"remove_dir", fails}}},
    // A path the system cannot make whole is taken as it was given.
    {"full_path_name", ERROR_FILENAME_EXCED_RANGE, 0, {{"look", copes}, {"remove_dir", copes}, {"scratch", copes}, {"programs", copes}}},
    {"current_directory", ERROR_ACCESS_DENIED, 0, {{"machine", copes}}},
    // The drive's root stands behind the system's temporary directory.
    {"temp_path", ERROR_ENVVAR_NOT_FOUND, 0, {{"system_scratch", copes}}},
    {"module_file_name", ERROR_INSUFFICIENT_BUFFER, 0, {{"machine", fails}}},
    {"known_folder", ERROR_FILE_NOT_FOUND, static_cast<LONG>(E_FAIL), {{"machine", fails}}},
    // Without a job the program runs alone, and is ended alone.
    {"create_job", ERROR_NOT_ENOUGH_MEMORY, 0, {{"run", copes}}},
    {"set_job_info", ERROR_ACCESS_DENIED, FALSE, {{"run", copes}}},
    {"assign_to_job", ERROR_ACCESS_DENIED, FALSE, {{"run", copes}}},
    {"init_attribute_list", ERROR_NOT_ENOUGH_MEMORY, FALSE, {{"run", copes}}},
    {"update_attribute", ERROR_INVALID_PARAMETER, FALSE, {{"run", copes}}},
    {"resume_thread", ERROR_ACCESS_DENIED, no_handle, {{"run", fails}}},
    {"exit_code_of", ERROR_ACCESS_DENIED, FALSE, {{"run", fails}}},
    {"create_process", ERROR_NOT_ENOUGH_MEMORY, FALSE, {{"run", fails}}},
    {"wait_for", ERROR_INVALID_HANDLE, no_handle, {{"run", fails}}},
    // The job takes the program with it, and the program the job.
    {"terminate_process", ERROR_ACCESS_DENIED, FALSE, {{"run_stopped", copes}}},
    {"terminate_job", ERROR_ACCESS_DENIED, FALSE, {{"run_stopped", copes}}},
    // Nothing is counted in a watched directory that cannot be opened.
    {"nt_create_file", ERROR_ACCESS_DENIED, denied, {{"open_read", fails}, {"open_listed", fails}, {"list", fails}, {"look", fails}, {"clear_readonly", fails}, {"delete", fails}, {"wipe", fails}, {"scratch", fails}, {"run", copes}}},
    {"get_info", ERROR_CRC, FALSE, {{"open_read", fails}, {"open_listed", fails}, {"list", fails}, {"look", fails}, {"clear_readonly", fails}, {"delete", fails}, {"wipe", fails}, {"scratch", fails}, {"run", copes}}},
    {"set_info", ERROR_ACCESS_DENIED, FALSE, {{"clear_readonly", fails}, {"delete", fails}, {"wipe", fails}, {"empty_report", fails}, {"scratch", fails}}},
    // A file that cannot have a second name is copied instead.
    {"nt_set_info", ERROR_ACCESS_DENIED, denied, {{"run_with_file", copes}}},
    {"nt_query_info", ERROR_ACCESS_DENIED, denied, {{"scratch", fails}}},
    // The check of where a handle leads is Wine's; Windows never follows.
    {"final_path", ERROR_NOT_ENOUGH_MEMORY, 0, {{"list", copes}, {"clear_readonly", copes}, {"delete", copes}, {"wipe", copes}, {"scratch", copes}}},
    {"file_type", ERROR_INVALID_HANDLE, FILE_TYPE_UNKNOWN, {{"open_read", fails}, {"open_listed", fails}, {"list", fails}, {"clear_readonly", fails}, {"delete", fails}, {"wipe", fails}, {"empty_report", fails}, {"scratch", fails}, {"run", copes}}},
    {"get_security", ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, {{"link_owner", fails}}},
    {"open_process_token", ERROR_ACCESS_DENIED, FALSE, {{"link_owner", fails}}},
    {"token_info", ERROR_INSUFFICIENT_BUFFER, FALSE, {{"link_owner", fails}}},
    {"set_environment", ERROR_NOT_ENOUGH_MEMORY, FALSE, {{"environment", fails}}},
    // The NetBIOS name stands in.
    {"computer_name_ex", ERROR_MORE_DATA, FALSE, {{"machine", copes}}},
    // Reached only where the DNS name is refused as well.
    {"computer_name", ERROR_BUFFER_OVERFLOW, FALSE, {{"machine", fails}}, "computer_name_ex"},
    // The date then goes month first, as in the C locale.
    {"locale_info", ERROR_INVALID_PARAMETER, 0, {{"machine", copes}}},
    {"reg_get_value", ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND, {{"machine", fails}}},
    {"gen_random", ERROR_GEN_FAILURE, static_cast<LONG>(0xC0000001), {{"machine", fails}}},
    {"get_console_mode", ERROR_INVALID_HANDLE, FALSE, {{"console_keys", fails}, {"console_screen", fails}}},
    // Keys are read in the console's own mode.
    {"set_console_mode", ERROR_INVALID_HANDLE, FALSE, {{"console_keys", copes}}},
    {"screen_buffer_info", ERROR_INVALID_HANDLE, FALSE, {{"console_size", fails}, {"console_screen", fails}}},
    {"peek_console_input", ERROR_INVALID_HANDLE, FALSE, {{"console_keys", fails}}},
    {"read_console_input", ERROR_INVALID_HANDLE, FALSE, {{"console_keys", fails}, {"console_screen", fails}}},
    // A handler the system refused is asked for again at the next chance.
    {"set_ctrl_handler", ERROR_INVALID_PARAMETER, FALSE, {{"console_break", copes}}},
    // Made once per process: a break is still recorded without it.
    {"create_event", ERROR_NOT_ENOUGH_MEMORY, 0, {{"console_break", copes}}},
    {"set_event", ERROR_INVALID_HANDLE, FALSE, {{"console_break", copes}}},
    {"wait_for_many", ERROR_INVALID_HANDLE, no_handle, {{"console_keys", fails}}},
    // The full screen's drawing is shown as well as the console can: a
    // window that cannot be read is not put back, a cursor not moved stays.
    {"read_console_output", ERROR_INVALID_HANDLE, FALSE, {{"console_screen", copes}}},
    {"write_console_output", ERROR_INVALID_HANDLE, FALSE, {{"console_screen", copes}}},
    {"cursor_info", ERROR_INVALID_HANDLE, FALSE, {{"console_screen", copes}}},
    {"set_cursor_info", ERROR_INVALID_HANDLE, FALSE, {{"console_screen", copes}}},
    {"set_cursor_position", ERROR_INVALID_PARAMETER, FALSE, {{"console_screen", copes}}},
};

const entry_case* case_of(const char* name) {
  for (const entry_case& c : cases)
    if (strcmp(c.entry, name) == 0) return &c;
  return nullptr;
}

// One entry failed on each operation its case names.
void fail_on_its_uses(const char* name, const entry_case& c) {
  for (const use& u : c.uses) {
    const operation* op = sys_call_ops::find_operation(operations, u.operation);
    ASSERT_NE(nullptr, op) << u.operation;
    SCOPED_TRACE(std::string(name) + " failing, " + u.operation);
    tree t;
    ASSERT_NE(nullptr, t.dir);
    DWORD handles = open_handles();
    long held = mallocspace;
    fail_calls = 0;
    fail_value = c.value;
    fail_error = c.error;
    ASSERT_EQ(0, sys_call_set(name, failing_form_of(name)));
    if (c.also) sys_call_set(c.also, failing_form_of(c.also));
    int r = op->run(t);
    sys_call_set(nullptr, nullptr);
    if (r == -2) {
      printf("%s: no console can be made here\n", u.operation);
      continue;
    }
    if (fail_calls == 0 && strcmp(name, "create_event") == 0) {
      printf("%s: the event was made before\n", name);
      continue;
    }
    EXPECT_GT(fail_calls, 0) << "the operation does not make the call";
    sys_call_ops::expect_outcome(r, u.want);
    EXPECT_EQ(handles, open_handles()) << "a handle left open";
    EXPECT_EQ(held, mallocspace) << "a block left allocated";
    EXPECT_TRUE(t.exists("keep\\k.txt")) << "a file deleted that no one asked for";
  }
}

TEST(sys_calls, every_entry_fails_clearly) {
  scratch base;
  scratch_bases[0] = base.path.c_str();
  // The console's request event is made once per process, by the first
  // console operation: its case goes first.
  fail_on_its_uses("create_event", *case_of("create_event"));
  for (const char* name = sys_call_next(nullptr); name; name = sys_call_next(name)) {
    const entry_case* c = case_of(name);
    ASSERT_NE(nullptr, c) << "the call table's entry " << name << " has no case here";
    ASSERT_NE(nullptr, failing_form_of(name)) << name;
    if (strcmp(name, "create_event") != 0) fail_on_its_uses(name, *c);
  }
  scratch_bases[0] = "";
}

}  // namespace
