#include "windows/rig/steps.h"

#include <cstdio>

#include "windows/rig/menu_table.h"

bool search_to_end(rig_program& p, int command, int ms) {
  // The activity line is emptied first: only the end of this search can
  // put the closing words into it.
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(p.control(IDC_ACTIVITY_LINE), LB_RESETCONTENT, 0, 0, SMTO_NORMAL, rig_wait, &ignored);
  p.command(command);
  return wait_until(
      [&] {
        std::vector<std::string> line = p.list_lines(IDC_ACTIVITY_LINE);
        // Both halves must hold in the same poll, so the closing words alone do not end the wait
        // while Stop is still enabled.
        return line.size() == 1 && line[0] == "   Search Complete !" && grayed(p.menu_state(IDM_STOP));
      },
      ms);
}

HWND dialog_item(HWND dialog, int id) { return GetDlgItem(dialog, id); }

void enter_file_name(HWND dialog, const std::string& name) {
  std::wstring text = wide(name);
  // The name box is an edit (1152) or a combo box with an edit in it (1148).
  HWND box = GetDlgItem(dialog, 1148);
  if (!box) box = GetDlgItem(dialog, 1152);
  DWORD_PTR ignored = 0;
  // Windows copies the text of WM_SETTEXT across processes, so a pointer into this process works
  // for the other program's dialog.
  SendMessageTimeoutW(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_NORMAL, rig_wait, &ignored);
  press_button(dialog, IDOK);
}

namespace {

// class_name and part are the question, found the answer; found stays null when no window matches.
struct any_search {
  const wchar_t* class_name;
  std::string part;
  HWND found;
};

BOOL CALLBACK find_any(HWND window, LPARAM param) {
  any_search* s = reinterpret_cast<any_search*>(param);
  if (!IsWindowVisible(window)) return TRUE;
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  if (_wcsicmp(name, s->class_name) != 0) return TRUE;
  // An empty part is found in every title, so then the class alone decides.
  if (window_text(window).find(s->part) == std::string::npos) return TRUE;
  s->found = window;
  // FALSE stops the enumeration at the first match. EnumWindows then returns FALSE as well, so its
  // result cannot tell success from failure.
  return FALSE;
}

struct child_collect {
  const wchar_t* class_name;
  std::string text;
};

// EnumChildWindows also visits the children of children, and hidden ones are not skipped here.
// Each text gets a newline after it, the last one too.
BOOL CALLBACK collect_text(HWND window, LPARAM param) {
  child_collect* c = reinterpret_cast<child_collect*>(param);
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  if (_wcsicmp(name, c->class_name) == 0) c->text += window_text(window) + "\n";
  return TRUE;
}

}  // namespace

HWND find_any_window(const wchar_t* class_name, const std::string& part) {
  any_search s{class_name, part, nullptr};
  EnumWindows(find_any, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

DWORD window_process(HWND window) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  return pid;
}

std::string child_texts(HWND window, const wchar_t* class_name) {
  child_collect c{class_name, ""};
  EnumChildWindows(window, collect_text, reinterpret_cast<LPARAM>(&c));
  return c.text;
}

std::string help_topic_shown(HWND viewer) {
  std::string shown;
  for (const wchar_t* cls : {L"RichEdit20W", L"RichEdit20A", L"RICHEDIT50W"}) shown += child_texts(viewer, cls);
  return shown;
}

HWND help_viewer_showing(const std::string& text) {
  HWND found = nullptr;
  bool shown = wait_until([&] {
    found = find_any_window(L"MS_WINHELP", "");
    return found && help_topic_shown(found).find(text) != std::string::npos;
  });
  return shown ? found : nullptr;
}

void close_help_viewer(HWND viewer) {
  DWORD pid = window_process(viewer);
  PostMessageW(viewer, WM_CLOSE, 0, 0);
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process) {
    WaitForSingleObject(process, rig_wait);
    CloseHandle(process);
  }
}

std::string file_text(const std::string& path, bool* exists) {
  FILE* f = _wfopen(wide(path).c_str(), L"rb");
  // Set before the early return, so both outcomes write it: an empty file gives "" with true, an
  // unreadable one "" with false.
  if (exists) *exists = f != nullptr;
  if (!f) return "";
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  fclose(f);
  return text;
}

// True for a directory as well as a file.
bool file_exists(const std::string& path) { return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string program_dir_of_rig() {
  wchar_t name[4096];
  DWORD n = GetModuleFileNameW(nullptr, name, 4096);
  std::wstring path(name, n);
  // The + 1 keeps the separator: C:\rig\a.exe gives C:\rig\. Without a separator npos + 1 wraps to
  // 0 and the result is empty.
  return utf8(path.substr(0, path.find_last_of(L"\\/") + 1));
}

namespace {

// The CRC-32 of zip files, bit by bit. 0u - (crc & 1u) is all ones when the low bit is set and
// zero otherwise, so the polynomial is applied without a branch. Empty data gives 0.
uint32_t crc32_of(const std::vector<uint8_t>& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : data) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Low byte first; bits above the sixteenth are dropped, so 0x1234 becomes 34 12.
void le16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void le32(std::vector<uint8_t>& b, uint32_t v) {
  le16(b, v & 0xFFFF);
  le16(b, v >> 16);
}

}  // namespace

std::string write_stored_zip(const std::string& path,
                             const std::vector<std::pair<std::string, std::vector<uint8_t>>>& members) {
  // Both parts grow in one pass, and central is appended after the last member. One member "a" of
  // 3 bytes takes 30 + 1 + 3 = 34 bytes, so central_at is 34; its central entry takes 46 + 1 = 47
  // and the end record 22, 103 in all.
  std::vector<uint8_t> zip, central;
  for (const auto& m : members) {
    uint32_t crc = crc32_of(m.second), size = static_cast<uint32_t>(m.second.size());
    // Taken before the local header is appended, because the central entry must point at the
    // header's first byte.
    uint32_t offset = static_cast<uint32_t>(zip.size());
    le32(zip, 0x04034B50u);
    le16(zip, 10), le16(zip, 0), le16(zip, 0), le16(zip, 0), le16(zip, 0x21);  // version, flags, stored, time, date
    le32(zip, crc), le32(zip, size), le32(zip, size);
    le16(zip, static_cast<uint32_t>(m.first.size())), le16(zip, 0);
    zip.insert(zip.end(), m.first.begin(), m.first.end());
    zip.insert(zip.end(), m.second.begin(), m.second.end());
    le32(central, 0x02014B50u);
    le16(central, 10), le16(central, 10), le16(central, 0), le16(central, 0), le16(central, 0), le16(central, 0x21);
    le32(central, crc), le32(central, size), le32(central, size);
    le16(central, static_cast<uint32_t>(m.first.size())), le16(central, 0), le16(central, 0), le16(central, 0),
        le16(central, 0);
    le32(central, 0), le32(central, offset);
    central.insert(central.end(), m.first.begin(), m.first.end());
  }
  uint32_t central_at = static_cast<uint32_t>(zip.size());
  zip.insert(zip.end(), central.begin(), central.end());
  le32(zip, 0x06054B50u);
  le16(zip, 0), le16(zip, 0);
  // These counts have 16 bits, so the format written here holds at most 65535 members.
  le16(zip, static_cast<uint32_t>(members.size())), le16(zip, static_cast<uint32_t>(members.size()));
  le32(zip, static_cast<uint32_t>(central.size())), le32(zip, central_at), le16(zip, 0);
  FILE* f = _wfopen(wide(path).c_str(), L"wb");
  if (!f) return "cannot write " + path;
  bool ok = fwrite(zip.data(), 1, zip.size(), f) == zip.size();
  // fclose comes first in the test so that the file is closed even after a short write. It also
  // flushes the buffer, so a full disk may show only here.
  if (fclose(f) != 0 || !ok) return "cannot write " + path;
  return "";
}

std::string write_text_file(const std::string& path, const std::string& text) {
  FILE* f = _wfopen(wide(path).c_str(), L"wb");
  if (!f) return "cannot write " + path;
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  if (fclose(f) != 0 || !ok) return "cannot write " + path;
  return "";
}

namespace {

// The host's path of a Windows path, "" when Wine does not tell it.
std::string host_path(const std::string& path) {
  typedef char*(CDECL * unix_name_fn)(const wchar_t*);
  // Only Wine's kernel32 exports this function, so it is looked up at run time; linking to it
  // would keep the rig from loading on Windows.
  unix_name_fn unix_name = reinterpret_cast<unix_name_fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!unix_name) return "";
  char* name = unix_name(wide(path).c_str());
  if (!name) return "";
  std::string out = name;
  // Wine allocates the name on the process heap, so it goes back through HeapFree, after the copy.
  HeapFree(GetProcessHeap(), 0, name);
  return out;
}

}  // namespace

bool run_host(const std::string& program, const std::vector<std::string>& args) {
  // With /wait, start.exe lives until the host program has ended, so waiting on its handle covers
  // both.
  std::string line = "start.exe /wait /unix " + quote_arg(program);
  for (const std::string& a : args) line += " " + quote_arg(a);
  std::wstring command = wide(line);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
  // constant.
  if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
    return false;
  // True means ended in time, whatever the exit code. After a timeout the process goes on running;
  // only the handles are closed.
  bool ended = WaitForSingleObject(pi.hProcess, rig_wait) == WAIT_OBJECT_0;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return ended;
}

private_drive::private_drive(const std::string& dir) {
  // The list of drives is the directory that holds the link of C:.
  std::string drives = host_path("C:\\");
  std::string target = host_path(dir);
  // For example /x/dosdevices/c:/ is cut to /x/dosdevices. Each early return leaves letter and
  // link empty, and the destructor then does nothing.
  size_t cut = drives.rfind("/c:");
  if (target.empty() || cut == std::string::npos) return;
  drives.resize(cut);
  // A file of this record's own tells its drive from one that another test
  // made meanwhile.
  static int serial = 0;
  std::string mark = "drive-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(serial++);
  if (!write_text_file(dir + "\\" + mark, "").empty()) return;
  for (char c = 'p'; c <= 'y' && letter.empty(); ++c) {
    std::string candidate = std::string(1, c) + ":";
    if (GetFileAttributesW(wide(candidate + "\\").c_str()) != INVALID_FILE_ATTRIBUTES) continue;
    std::string at = drives + "/" + candidate;
    // ln does not replace a link that another test has just made.
    run_host("/bin/ln", {"-s", target, at});
    // Seeing the marker through the new letter proves that the drive leads to dir. Only then is
    // link recorded, so the destructor does not remove a link made by another test.
    if (file_exists(candidate + "\\" + mark)) {
      letter = candidate;
      link = at;
    }
  }
  DeleteFileW(wide(dir + "\\" + mark).c_str());
}

private_drive::~private_drive() {
  if (!link.empty()) run_host("/bin/rm", {"-f", link});
}
