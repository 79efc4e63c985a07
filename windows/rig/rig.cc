#include "windows/rig/rig.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/win32/utf16.h"

std::wstring wide(const std::string& text) { return utf8_to_utf16<std::wstring>(text.data(), text.size()); }

std::string utf8(const std::wstring& text) { return utf16_to_utf8<std::string>(text.data(), text.size()); }

std::string quote_arg(const std::string& arg) {
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Before a quote the held backslashes are doubled and one more escapes the quote itself: one
    // backslash and a quote come out as three backslashes and a quote.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

// The condition is tried before the clock is looked at, so it runs at least once even with ms 0.
// The unsigned subtraction stays right when the tick count wraps round.
bool wait_until(const std::function<bool()>& done, int ms) {
  DWORD start = GetTickCount();
  for (;;) {
    if (done()) return true;
    if (GetTickCount() - start > static_cast<DWORD>(ms)) return false;
    Sleep(15);
  }
}

namespace {

// The directory of the rig's own program, where purgatew.exe and the probe
// are built too.
std::wstring own_dir() {
  wchar_t name[4096];
  DWORD n = GetModuleFileNameW(nullptr, name, 4096);
  std::wstring path(name, n);
  // The last separator is kept, so callers append a file name directly.
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}

// What collect needs during one EnumWindows call; found points at the caller's vector.
struct search_for {
  DWORD pid;
  const wchar_t* class_name;
  std::vector<HWND>* found;
};

BOOL CALLBACK collect(HWND window, LPARAM param) {
  search_for* s = reinterpret_cast<search_for*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  // TRUE goes on to the next window; hidden windows do not count as having appeared.
  if (pid != s->pid || !IsWindowVisible(window)) return TRUE;
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  if (_wcsicmp(name, s->class_name) == 0) s->found->push_back(window);
  return TRUE;
}

std::vector<HWND> top_windows(DWORD pid, const wchar_t* class_name) {
  std::vector<HWND> found;
  search_for s{pid, class_name, &found};
  EnumWindows(collect, reinterpret_cast<LPARAM>(&s));
  return found;
}

}  // namespace

// A program still running is ended by force, and its end is waited for, before the handles that
// the wait needs are closed.
rig_program::~rig_program() {
  if (probe != INVALID_HANDLE_VALUE) CloseHandle(probe);
  if (process.hProcess) {
    if (running()) {
      TerminateProcess(process.hProcess, 99);
      WaitForSingleObject(process.hProcess, 10000);
    }
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
}

bool rig_program::start(const std::string& args, const std::string& cwd, const std::string& data_dir, bool suspended) {
  // An installed copy may stand in for the program built beside the rig.
  const char* other = getenv("PURGA_RIG_PROGRAM");
  std::wstring exe = !this->exe.empty() ? wide(this->exe) : other && *other ? wide(other) : own_dir() + L"purgatew.exe";
  std::wstring line = L"\"" + exe + L"\" " + wide(args);
  SetEnvironmentVariableW(L"PURGATEX", data_dir.empty() ? nullptr : wide(data_dir).c_str());
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  std::wstring dir = wide(cwd);
  if (!CreateProcessW(exe.c_str(), &line[0], nullptr, nullptr, FALSE, suspended ? CREATE_SUSPENDED : 0, nullptr,
                      dir.empty() ? nullptr : dir.c_str(), &si, &process)) {
    failure = "cannot start " + utf8(exe) + ", error " + std::to_string(GetLastError());
    return false;
  }
  return true;
}

void rig_program::resume() { ResumeThread(process.hThread); }
// Stops the program's first thread only; its other threads run on.
void rig_program::suspend() { SuspendThread(process.hThread); }

bool rig_program::running() { return process.hProcess && WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT; }

// Gives the exit code, or -1 when the end is not seen within ms.
int rig_program::wait_exit(int ms) {
  if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(ms)) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  return static_cast<int>(code);
}

// Succeeds only once the window is there, the probe is loaded and its pipe is open. Each waiting
// step has ms to itself, so the whole can take several times that.
bool rig_program::wait_main_window(int ms) {
  bool found = wait_until(
      [&] {
        std::vector<HWND> w = top_windows(process.dwProcessId, L"PurgateW");
        if (!w.empty()) main = w[0];
        // A program that has ended stops the wait at once instead of using up the time.
        return main != nullptr || !running();
      },
      ms);
  if (!found || !main) {
    failure = running() ? "no main window appeared" : "the program ended before its window appeared";
    return false;
  }
  // Window creation is over once the program waits for input.
  WaitForInputIdle(process.hProcess, static_cast<DWORD>(ms));
  // Load the probe into the program: LoadLibraryW run by a thread of its own.
  std::wstring dll = own_dir() + L"purgatew_probe.dll";
  // The closing null goes across too, since LoadLibraryW reads up to it.
  size_t bytes = (dll.size() + 1) * sizeof(wchar_t);
  void* remote = VirtualAllocEx(process.hProcess, nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (!remote || !WriteProcessMemory(process.hProcess, remote, dll.c_str(), bytes, nullptr)) {
    failure = "cannot hand the probe's name to the program";
    return false;
  }
  // kernel32.dll sits at the same address in processes of the same bitness, so the address found
  // here holds in the program.
  LPTHREAD_START_ROUTINE load =
      reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "LoadLibraryW")));
  HANDLE thread = CreateRemoteThread(process.hProcess, nullptr, 0, load, remote, 0, nullptr);
  if (!thread) {
    failure = "cannot start the probe in the program";
    return false;
  }
  WaitForSingleObject(thread, static_cast<DWORD>(ms));
  // The thread's exit code is what LoadLibraryW returned, cut to 32 bits; zero means that the load
  // failed.
  DWORD loaded = 0;
  GetExitCodeThread(thread, &loaded);
  CloseHandle(thread);
  if (!loaded) {
    failure = "the program could not load the probe";
    return false;
  }
  wchar_t pipe_name[64];
  swprintf(pipe_name, 64, L"\\\\.\\pipe\\purgatew-probe-%lu", process.dwProcessId);
  // The probe makes its pipe on a thread of its own, which may not have got that far when the load
  // returns.
  bool opened = wait_until(
      [&] {
        probe = CreateFileW(pipe_name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        return probe != INVALID_HANDLE_VALUE;
      },
      ms);
  if (!opened) {
    failure = "the probe does not answer";
    return false;
  }
  // A client handle opens in byte mode, but TransactNamedPipe needs message mode.
  DWORD mode = PIPE_READMODE_MESSAGE;
  SetNamedPipeHandleState(probe, &mode, nullptr, nullptr);
  return true;
}

// Writes one request and reads its one reply in a single call, with no time limit. A reply over 1
// MiB counts as failed. Failure gives an empty string, as does an empty reply, such as "texts"
// with nothing recorded.
std::string rig_program::ask_probe(const std::string& request) {
  if (probe == INVALID_HANDLE_VALUE) return "";
  std::vector<char> reply(1 << 20);
  DWORD got = 0;
  if (!TransactNamedPipe(probe, const_cast<char*>(request.data()), static_cast<DWORD>(request.size()), reply.data(),
                         static_cast<DWORD>(reply.size()), &got, nullptr))
    return "";
  return std::string(reply.data(), got);
}

unsigned rig_program::menu_state(int id) {
  std::string reply =
      ask_probe("menu " + std::to_string(reinterpret_cast<uintptr_t>(main)) + " " + std::to_string(id));
  // The same value GetMenuState gives for an item that does not exist.
  if (reply.empty() || reply.compare(0, 5, "error") == 0) return 0xFFFFFFFFu;
  return static_cast<unsigned>(strtoul(reply.c_str(), nullptr, 10));
}

std::vector<rig_program::drawn> rig_program::drawn_texts() {
  std::vector<drawn> out;
  std::string reply = ask_probe("texts");
  size_t at = 0;
  while (at < reply.size()) {
    size_t end = reply.find('\n', at);
    if (end == std::string::npos) end = reply.size();
    std::string line = reply.substr(at, end - at);
    at = end + 1;
    // Eight numbers, each ended by one blank, then the text as drawn.
    drawn d = {};
    unsigned long long window = 0;
    size_t text_at = 0;
    // Steps past eight blanks to find where the text begins, so that its own leading blanks are
    // kept. In "0 5 7 0 0 40 600 1 Log" it ends at 19, the L.
    for (int field = 0; field < 8 && text_at != std::string::npos; ++field) {
      text_at = line.find(' ', text_at);
      if (text_at != std::string::npos) ++text_at;
    }
    if (text_at == std::string::npos || sscanf(line.c_str(), "%llu %d %d %u %u %d %d %d", &window, &d.x, &d.y, &d.align,
                                               &d.flags, &d.width, &d.page, &d.fixed) != 8)
      continue;
    d.window = reinterpret_cast<HWND>(static_cast<uintptr_t>(window));
    d.text = line.substr(text_at);
    out.push_back(d);
  }
  return out;
}

void rig_program::clear_texts() { ask_probe("clear"); }

std::string rig_program::control_font(int id) {
  return ask_probe("font " + std::to_string(reinterpret_cast<uintptr_t>(control(id))));
}

void rig_program::repaint() {
  RedrawWindow(main, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

// Row 0 is the top one, and x and y must lie within the picture. At width 10, at(2, 1) starts at
// byte (10 + 2) * 3 = 36: blue there, green at 37, red at 38.
COLORREF rig_program::picture::at(int x, int y) const {
  size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
  return RGB(bgr[i + 2], bgr[i + 1], bgr[i]);
}

// The program's process writes the file and the rig reads it back, so path must mean the same in
// both; a relative one depends on each process's current directory. The file stays on disk.
bool rig_program::take_picture(const std::string& path, picture* out) {
  std::string reply = ask_probe("shot " + std::to_string(reinterpret_cast<uintptr_t>(main)) + " " + path);
  if (reply.empty() || reply.compare(0, 5, "error") == 0) {
    failure = "no picture: " + reply;
    return false;
  }
  FILE* f = _wfopen(wide(path).c_str(), L"rb");
  if (!f) return false;
  BITMAPFILEHEADER fh;
  BITMAPINFOHEADER bi;
  bool ok = fread(&fh, sizeof fh, 1, f) == 1 && fread(&bi, sizeof bi, 1, f) == 1 && bi.biBitCount == 24;
  if (ok) {
    int w = bi.biWidth, h = bi.biHeight < 0 ? -bi.biHeight : bi.biHeight;
    // BMP rows are padded to a multiple of four bytes: 5 pixels take 15 bytes, stored as 16.
    int stride = (w * 3 + 3) & ~3;
    std::vector<unsigned char> rows(static_cast<size_t>(stride) * static_cast<size_t>(h));
    fseek(f, static_cast<long>(fh.bfOffBits), SEEK_SET);
    ok = fread(rows.data(), rows.size(), 1, f) == 1;
    out->width = w;
    out->height = h;
    out->bgr.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 3, 0);
    for (int y = 0; ok && y < h; ++y) {
      // A positive height means that the bottom row comes first: of 3 rows, the top one is read
      // from row 2. The copy then drops the padding.
      int from = bi.biHeight > 0 ? h - 1 - y : y;
      memcpy(&out->bgr[static_cast<size_t>(y) * static_cast<size_t>(w) * 3], &rows[static_cast<size_t>(from) * stride],
             static_cast<size_t>(w) * 3);
    }
  }
  fclose(f);
  return ok;
}

// Ids from 1000 up are looked up as controls and sent as their click; others, or a control not
// found, go as a menu command. Posting returns at once, even when the command opens a modal
// dialog.
void rig_program::command(int id) {
  HWND from = id >= 1000 ? GetDlgItem(main, id) : nullptr;
  PostMessageW(main, WM_COMMAND, MAKEWPARAM(id, from ? BN_CLICKED : 0), reinterpret_cast<LPARAM>(from));
}

std::vector<std::string> rig_program::list_lines(int list_id) {
  std::vector<std::string> out;
  HWND list = GetDlgItem(main, list_id);
  DWORD_PTR count = 0;
  if (!SendMessageTimeoutW(list, LB_GETCOUNT, 0, 0, SMTO_NORMAL, rig_wait, &count)) return out;
  // LB_ERR is -1, which would be a huge count when read unsigned.
  for (DWORD_PTR i = 0; i < count && static_cast<LONG_PTR>(count) != LB_ERR; ++i) {
    DWORD_PTR length = 0;
    SendMessageTimeoutW(list, LB_GETTEXTLEN, i, 0, SMTO_NORMAL, rig_wait, &length);
    // The line can change between the two messages while the program still
    // moves lines to its store, and LB_GETTEXT takes no buffer size: the
    // buffer holds any line the program makes, whatever length was answered.
    size_t room = length > 4096 ? static_cast<size_t>(length) : 4096;
    std::wstring line(room + 1, L'\0');
    DWORD_PTR got = 0;
    SendMessageTimeoutW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(&line[0]), SMTO_NORMAL, rig_wait, &got);
    // A line that could not be read becomes an empty one rather than being left out, so positions
    // in the result stay those of the list box.
    bool failed = static_cast<LONG_PTR>(got) == LB_ERR || static_cast<size_t>(got) > room;
    line.resize(failed ? 0 : static_cast<size_t>(got));
    out.push_back(utf8(line));
  }
  return out;
}

// #32770 is the system's window class for dialogs, message boxes included.
std::vector<HWND> program_dialogs(DWORD pid) { return top_windows(pid, L"#32770"); }

std::string window_text(HWND window) {
  wchar_t text[4096] = {};
  DWORD_PTR got = 0;
  // WM_GETTEXT is sent outright because GetWindowTextW does not fetch a control's text from
  // another process. On a timeout got stays 0 and the text is empty.
  SendMessageTimeoutW(window, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(text), SMTO_NORMAL, rig_wait, &got);
  return utf8(std::wstring(text, static_cast<size_t>(got)));
}

int default_button(HWND dialog) {
  for (int id : dialog_buttons(dialog)) {
    LONG_PTR style = GetWindowLongPtrW(GetDlgItem(dialog, id), GWL_STYLE);
    // The low four bits of a button's style hold its type. Hidden buttons are not considered, and
    // 0 means that none is the default.
    if ((style & 0x0F) == BS_DEFPUSHBUTTON) return id;
  }
  return 0;
}

HWND find_dialog(DWORD pid, const std::string& title) {
  for (HWND d : program_dialogs(pid))
    if (window_text(d) == title) return d;
  return nullptr;
}

// Returns null when no visible dialog with exactly this title appears in time.
HWND wait_dialog(DWORD pid, const std::string& title, int ms) {
  HWND found = nullptr;
  wait_until([&] { return (found = find_dialog(pid, title)) != nullptr; }, ms);
  return found;
}

namespace {

struct child_walk {
  const wchar_t* class_name;
  std::vector<HWND> found;
};

BOOL CALLBACK collect_child(HWND window, LPARAM param) {
  child_walk* w = reinterpret_cast<child_walk*>(param);
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  if (_wcsicmp(name, w->class_name) == 0) w->found.push_back(window);
  return TRUE;
}

std::vector<HWND> children(HWND dialog, const wchar_t* class_name) {
  child_walk w{class_name, {}};
  // EnumChildWindows also goes down into children of children, so nested controls are found too.
  EnumChildWindows(dialog, collect_child, reinterpret_cast<LPARAM>(&w));
  return w.found;
}

}  // namespace

// Puts the text of each non-empty static control on its own line, hidden controls included.
std::string dialog_text(HWND dialog) {
  std::string out;
  for (HWND s : children(dialog, L"Static")) {
    std::string t = window_text(s);
    if (!t.empty()) out += t + "\n";
  }
  return out;
}

// Check boxes, radio buttons and group boxes are of class Button as well, so visible ones are
// listed too.
std::vector<int> dialog_buttons(HWND dialog) {
  std::vector<int> ids;
  for (HWND b : children(dialog, L"Button"))
    if (IsWindowVisible(b)) ids.push_back(GetDlgCtrlID(b));
  return ids;
}

// Posts the notification the button would send its dialog, without clicking the button: whether it
// is enabled or visible plays no part. The call does not wait for the dialog to act, so callers
// wait for the effect.
void press_button(HWND dialog, int id) {
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}
