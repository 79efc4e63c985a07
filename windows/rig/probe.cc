// The probe: loaded into a running purgatew by the test rig, it answers
// what only the program's own process can tell (the states of its menu
// items), records every text the program draws, and takes pictures of its
// window. It serves one request at a time on a named pipe,
// \\.\pipe\purgatew-probe-PID:
//
//   menu HWND ID      -> the item's GetMenuState flags (decimal)
//   clear             -> "ok"; forgets the recorded texts
//   texts             -> one line a drawn text:
//                        "HWND X Y ALIGN FLAGS WIDTH PAGE FIXED TEXT";
//                        FLAGS are ExtTextOut's options with bit 31 set,
//                        0 for TextOut; WIDTH the text's width as drawn,
//                        PAGE the printable width of a printer (0 for a
//                        window), FIXED 1 when the font has fixed pitch
//   font HWND         -> "FIXED FACE": the control's font (WM_GETFONT)
//   hold_page N       -> "ok"; from now on the Nth EndPage call of the
//                        program waits for "release" before the page ends
//   held              -> "1" once the held EndPage call waits, else "0"
//   release           -> "ok"; lets the held EndPage call go on
//   waits             -> how many times the program has called
//                        WaitForSingleObject (it waits on a started
//                        program that way)
//   shot HWND PATH    -> "W H"; the client area as a 24-bit BMP file
//   class HWND        -> "STYLE EXTRA ICON BRUSH": the window class's styles,
//                        window extra bytes, and 1/0 for an icon and a
//                        background brush
//
// Nothing of this is linked into the program; the rig injects the library
// into the program's process.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/utf16.h"

namespace {

struct drawn_text {
  HWND window;
  int x, y;
  UINT align;
  UINT flags;
  int width, page;
  int fixed;
  std::wstring text;
};

std::mutex recorded_lock;
std::vector<drawn_text> recorded;

typedef BOOL(WINAPI* text_out_fn)(HDC, int, int, LPCWSTR, int);
typedef BOOL(WINAPI* ext_text_out_fn)(HDC, int, int, UINT, const RECT*, LPCWSTR, UINT, const INT*);
typedef int(WINAPI* end_page_fn)(HDC);
typedef DWORD(WINAPI* wait_fn)(HANDLE, DWORD);
text_out_fn real_text_out = nullptr;
ext_text_out_fn real_ext_text_out = nullptr;
end_page_fn real_end_page = nullptr;
wait_fn real_wait = nullptr;

// Whether the font selected into dc gives narrow and wide letters the
// same width.
int fixed_pitch(HDC dc) {
  SIZE narrow = {}, wide = {};
  GetTextExtentPoint32W(dc, L"iiiiiiiiii", 10, &narrow);
  GetTextExtentPoint32W(dc, L"WWWWWWWWWW", 10, &wide);
  return narrow.cx == wide.cx ? 1 : 0;
}

void record(HDC dc, int x, int y, UINT flags, LPCWSTR text, int length) {
  if (!text || length < 0) return;
  HWND window = WindowFromDC(dc);
  SIZE size = {};
  GetTextExtentPoint32W(dc, text, length, &size);
  int page = window ? 0 : GetDeviceCaps(dc, HORZRES);
  drawn_text d{window, x, y, GetTextAlign(dc), flags, size.cx, page, fixed_pitch(dc),
               std::wstring(text, static_cast<size_t>(length))};
  std::lock_guard<std::mutex> hold(recorded_lock);
  recorded.push_back(d);
}

BOOL WINAPI hooked_text_out(HDC dc, int x, int y, LPCWSTR text, int length) {
  record(dc, x, y, 0, text, length);
  return real_text_out(dc, x, y, text, length);
}

BOOL WINAPI hooked_ext_text_out(HDC dc, int x, int y, UINT options, const RECT* r, LPCWSTR text, UINT length,
                                const INT* dx) {
  // Calls without a text only fill a rectangle.
  if (text && length) record(dc, x, y, options | 0x80000000u, text, static_cast<int>(length));
  return real_ext_text_out(dc, x, y, options, r, text, length, dx);
}

// Holding a page end: the rig arms it, the program's thread waits in it.
std::atomic<int> hold_at{0};
std::atomic<int> pages_ended{0};
HANDLE held_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
HANDLE release_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
std::atomic<long> waits{0};

int WINAPI hooked_end_page(HDC dc) {
  int n = ++pages_ended;
  if (hold_at != 0 && n == hold_at) {
    hold_at = 0;
    SetEvent(held_event);
    // Never for ever: a rig that has gone must not leave the program stuck.
    WaitForSingleObject(release_event, 120000);
  }
  return real_end_page(dc);
}

DWORD WINAPI hooked_wait(HANDLE h, DWORD ms) {
  ++waits;
  return real_wait(h, ms);
}

// Points the program's import of dll!name at the replacement.
void hook_import(const char* dll, const char* name, void* replacement, void** original) {
  BYTE* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
  IMAGE_NT_HEADERS* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
  IMAGE_DATA_DIRECTORY dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (!dir.VirtualAddress) return;
  for (IMAGE_IMPORT_DESCRIPTOR* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); imp->Name;
       ++imp) {
    if (_stricmp(reinterpret_cast<char*>(base + imp->Name), dll) != 0) continue;
    IMAGE_THUNK_DATA* names =
        reinterpret_cast<IMAGE_THUNK_DATA*>(base + (imp->OriginalFirstThunk ? imp->OriginalFirstThunk : imp->FirstThunk));
    IMAGE_THUNK_DATA* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
    for (; names->u1.AddressOfData; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      IMAGE_IMPORT_BY_NAME* by_name = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (strcmp(reinterpret_cast<char*>(by_name->Name), name) != 0) continue;
      DWORD old = 0;
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old);
      *original = reinterpret_cast<void*>(slots->u1.Function);
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
    }
  }
}

std::string utf8(const std::wstring& w) { return utf16_to_utf8<std::string>(w.data(), w.size()); }

std::wstring wide(const std::string& s) { return utf8_to_utf16<std::wstring>(s.data(), s.size()); }

std::string take_picture(HWND window, const std::string& path) {
  RECT c;
  if (!GetClientRect(window, &c) || c.right <= 0 || c.bottom <= 0) return "error no client area";
  int w = c.right, h = c.bottom;
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = h;  // bottom-up, as BMP files keep their rows
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  bi.bmiHeader.biCompression = BI_RGB;
  HDC window_dc = GetDC(window);
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(window_dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC memory = CreateCompatibleDC(window_dc);
  HGDIOBJ old = SelectObject(memory, dib);
  BitBlt(memory, 0, 0, w, h, window_dc, 0, 0, SRCCOPY);
  GdiFlush();
  int stride = (w * 3 + 3) & ~3;
  FILE* f = _wfopen(wide(path).c_str(), L"wb");
  std::string reply = "error cannot write " + path;
  if (f) {
    BITMAPFILEHEADER fh = {};
    fh.bfType = 0x4D42;
    fh.bfOffBits = sizeof fh + sizeof bi.bmiHeader;
    fh.bfSize = fh.bfOffBits + static_cast<DWORD>(stride * h);
    fwrite(&fh, sizeof fh, 1, f);
    fwrite(&bi.bmiHeader, sizeof bi.bmiHeader, 1, f);
    fwrite(bits, static_cast<size_t>(stride * h), 1, f);
    fclose(f);
    reply = std::to_string(w) + " " + std::to_string(h);
  }
  SelectObject(memory, old);
  DeleteDC(memory);
  DeleteObject(dib);
  ReleaseDC(window, window_dc);
  return reply;
}

std::string answer(const std::string& request) {
  char word[16] = {};
  sscanf(request.c_str(), "%15s", word);
  std::string verb = word;
  const char* rest = request.c_str() + verb.size();
  while (*rest == ' ') ++rest;
  if (verb == "menu") {
    char* end = nullptr;
    HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(strtoull(rest, &end, 0)));
    UINT id = static_cast<UINT>(strtoul(end, nullptr, 0));
    HMENU menu = GetMenu(window);
    if (!menu) return "error no menu";
    return std::to_string(GetMenuState(menu, id, MF_BYCOMMAND));
  }
  if (verb == "clear") {
    std::lock_guard<std::mutex> hold(recorded_lock);
    recorded.clear();
    return "ok";
  }
  if (verb == "texts") {
    std::lock_guard<std::mutex> hold(recorded_lock);
    std::string out;
    for (const drawn_text& d : recorded) {
      char head[96];
      snprintf(head, sizeof head, "%llu %d %d %u %u %d %d %d ",
               static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(d.window)), d.x, d.y, d.align, d.flags,
               d.width, d.page, d.fixed);
      out += head + utf8(d.text) + "\n";
    }
    return out;
  }
  if (verb == "font") {
    HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(strtoull(rest, nullptr, 0)));
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
    if (!font) return "error no font";
    HDC dc = GetDC(window);
    HGDIOBJ old = SelectObject(dc, font);
    wchar_t face[LF_FACESIZE] = {};
    GetTextFaceW(dc, LF_FACESIZE, face);
    std::string out = std::to_string(fixed_pitch(dc)) + " " + utf8(face);
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    return out;
  }
  if (verb == "widest") {
    // The widest item of a list box, in pixels of the list's own font.
    HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(strtoull(rest, nullptr, 0)));
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
    HDC dc = GetDC(window);
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    LONG widest = 0;
    LRESULT count = SendMessageW(window, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
      std::wstring item(static_cast<size_t>(SendMessageW(window, LB_GETTEXTLEN, i, 0)) + 1, L'\0');
      LRESULT n = SendMessageW(window, LB_GETTEXT, i, reinterpret_cast<LPARAM>(&item[0]));
      SIZE size = {0, 0};
      if (n > 0) GetTextExtentPoint32W(dc, item.c_str(), static_cast<int>(n), &size);
      if (size.cx > widest) widest = size.cx;
    }
    if (old) SelectObject(dc, old);
    ReleaseDC(window, dc);
    return std::to_string(widest);
  }
  if (verb == "fit") {
    // A control's text in its own font against its room: "text width, text
    // height, client width, client height"; for a list box, the height of
    // its items in the place of the client height.
    HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(strtoull(rest, nullptr, 0)));
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
    HDC dc = GetDC(window);
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    wchar_t text[512] = {};
    int n = GetWindowTextW(window, text, 512);
    wchar_t cls[64] = {};
    GetClassNameW(window, cls, 64);
    bool list = _wcsicmp(cls, L"ListBox") == 0;
    if (list) n = wsprintfW(text, L"Wg");
    // The mnemonic's ampersand is not drawn.
    std::wstring shown;
    for (int i = 0; i < n; ++i)
      if (text[i] != L'&' || (i + 1 < n && text[i + 1] == L'&')) shown += text[i];
    SIZE size = {0, 0};
    GetTextExtentPoint32W(dc, shown.c_str(), static_cast<int>(shown.size()), &size);
    if (old) SelectObject(dc, old);
    ReleaseDC(window, dc);
    RECT client;
    GetClientRect(window, &client);
    long room = list ? static_cast<long>(SendMessageW(window, LB_GETITEMHEIGHT, 0, 0)) : client.bottom;
    char out[96];
    snprintf(out, sizeof out, "%ld %ld %ld %ld", size.cx, size.cy, client.right, room);
    return out;
  }
  if (verb == "hold_page") {
    ResetEvent(held_event);
    ResetEvent(release_event);
    pages_ended = 0;
    hold_at = atoi(rest);
    return "ok";
  }
  if (verb == "held") return WaitForSingleObject(held_event, 0) == WAIT_OBJECT_0 ? "1" : "0";
  if (verb == "release") {
    SetEvent(release_event);
    return "ok";
  }
  if (verb == "waits") return std::to_string(waits.load());
  if (verb == "class") {
    HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(strtoull(rest, nullptr, 0)));
    char out[96];
    snprintf(out, sizeof out, "%lu %lu %d %d", static_cast<unsigned long>(GetClassLongPtrW(window, GCL_STYLE)),
             static_cast<unsigned long>(GetClassLongPtrW(window, GCL_CBWNDEXTRA)),
             GetClassLongPtrW(window, GCLP_HICON) ? 1 : 0, GetClassLongPtrW(window, GCLP_HBRBACKGROUND) ? 1 : 0);
    return out;
  }
  if (verb == "shot") {
    char* end = nullptr;
    HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(strtoull(rest, &end, 0)));
    while (*end == ' ') ++end;
    return take_picture(window, end);
  }
  return "error unknown request " + verb;
}

DWORD WINAPI serve(void*) {
  wchar_t name[64];
  swprintf(name, 64, L"\\\\.\\pipe\\purgatew-probe-%lu", GetCurrentProcessId());
  for (;;) {
    HANDLE pipe = CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                                   1 << 20, 1 << 16, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return 1;
    if (ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
      std::vector<char> buf(1 << 16);
      for (;;) {
        DWORD got = 0;
        if (!ReadFile(pipe, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr)) break;
        std::string reply = answer(std::string(buf.data(), got));
        DWORD put = 0;
        if (!WriteFile(pipe, reply.data(), static_cast<DWORD>(reply.size()), &put, nullptr)) break;
      }
    }
    DisconnectNamedPipe(pipe);
    CloseHandle(pipe);
  }
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void*) {
  if (reason == DLL_PROCESS_ATTACH) {
    hook_import("gdi32.dll", "TextOutW", reinterpret_cast<void*>(hooked_text_out),
                reinterpret_cast<void**>(&real_text_out));
    hook_import("gdi32.dll", "ExtTextOutW", reinterpret_cast<void*>(hooked_ext_text_out),
                reinterpret_cast<void**>(&real_ext_text_out));
    hook_import("gdi32.dll", "EndPage", reinterpret_cast<void*>(hooked_end_page),
                reinterpret_cast<void**>(&real_end_page));
    hook_import("kernel32.dll", "WaitForSingleObject", reinterpret_cast<void*>(hooked_wait),
                reinterpret_cast<void**>(&real_wait));
    HANDLE t = CreateThread(nullptr, 0, serve, nullptr, 0, nullptr);
    if (t) CloseHandle(t);
  }
  return TRUE;
}
