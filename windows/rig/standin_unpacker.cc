// A stand-in for the DOS unpackers (pkunzip, arj, rar, lha) in the tests of
// purgatew: the same program under each name. It takes the command of the
// real one: options (and arj's, rar's and lha's "e" command), the archive,
// the directory to extract into with a final backslash, and name patterns.
// The archive is a zip file with stored members; the members whose names
// match a pattern are written flat into the directory.
//
// For the tests: with STANDIN_LOG set, the arguments are appended to that
// file, one line each run; with STANDIN_HOLD naming a file, the stand-in
// makes HOLD.running and then waits until the file is gone (a minute at
// most) before it unpacks; with STANDIN_SWAP naming a directory, it tries
// to move that directory away (to the name with ".moved" added) before it
// unpacks, and appends "moved" or "refused" to STANDIN_LOG.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win32/utf16.h"

namespace {

std::wstring env(const wchar_t* name) {
  wchar_t value[4096];
  DWORD n = GetEnvironmentVariableW(name, value, 4096);
  return n > 0 && n < 4096 ? std::wstring(value, n) : std::wstring();
}

// DOS wildcards: * any run, ? one character, without regard to case; "*.*"
// matches every name.
bool matches(const wchar_t* pattern, const wchar_t* name) {
  if (wcscmp(pattern, L"*.*") == 0) return true;
  if (*pattern == 0) return *name == 0;
  if (*pattern == L'*') return matches(pattern + 1, name) || (*name && matches(pattern, name + 1));
  if (*name == 0) return false;
  if (*pattern != L'?' && towlower(*pattern) != towlower(*name)) return false;
  return matches(pattern + 1, name + 1);
}

uint32_t u16(const std::vector<unsigned char>& b, size_t at) { return b[at] | (b[at + 1] << 8); }
uint32_t u32(const std::vector<unsigned char>& b, size_t at) { return u16(b, at) | (u16(b, at + 2) << 16); }

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::wstring log = env(L"STANDIN_LOG");
  if (!log.empty()) {
    std::wstring line;
    for (int i = 1; i < argc; ++i) line += (i > 1 ? L" " : L"") + std::wstring(argv[i]);
    line += L"\n";
    std::string text = utf16_to_utf8<std::string>(line.data(), line.size());
    FILE* f = _wfopen(log.c_str(), L"ab");
    if (f) {
      fwrite(text.data(), 1, text.size(), f);
      fclose(f);
    }
  }
  int i = 1;
  if (i < argc && wcscmp(argv[i], L"e") == 0) ++i;
  while (i < argc && argv[i][0] == L'-') ++i;
  if (argc - i < 3) return 2;
  std::wstring archive = argv[i], dir = argv[i + 1];
  std::vector<std::wstring> patterns(argv + i + 2, argv + argc);

  std::wstring hold = env(L"STANDIN_HOLD");
  if (!hold.empty()) {
    std::wstring running = hold + L".running";
    FILE* f = _wfopen(running.c_str(), L"wb");
    if (f) fclose(f);
    for (int waited = 0; waited < 60000 && GetFileAttributesW(hold.c_str()) != INVALID_FILE_ATTRIBUTES; waited += 20)
      Sleep(20);
  }

  std::wstring swap = env(L"STANDIN_SWAP");
  if (swap == L"*") swap = dir.substr(0, dir.size() - 1);
  if (!swap.empty()) {
    BOOL moved = MoveFileExW(swap.c_str(), (swap + L".moved").c_str(), 0);
    FILE* f = log.empty() ? nullptr : _wfopen(log.c_str(), L"ab");
    if (f) {
      fputs(moved ? "moved\n" : "refused\n", f);
      fclose(f);
    }
  }

  FILE* in = _wfopen(archive.c_str(), L"rb");
  if (!in) return 9;
  std::vector<unsigned char> data;
  unsigned char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, in)) > 0) data.insert(data.end(), buf, buf + n);
  fclose(in);

  // Local headers one after another; the central directory ends them.
  size_t at = 0;
  int written = 0;
  while (at + 30 <= data.size() && u32(data, at) == 0x04034B50u) {
    uint32_t method = u16(data, at + 8), size = u32(data, at + 18);
    uint32_t name_len = u16(data, at + 26), extra_len = u16(data, at + 28);
    if (method != 0 || at + 30 + name_len + extra_len + size > data.size()) return 3;
    std::string raw(data.begin() + at + 30, data.begin() + at + 30 + name_len);
    std::wstring name(raw.begin(), raw.end());
    size_t slash = name.find_last_of(L"/\\");
    if (slash != std::wstring::npos) name = name.substr(slash + 1);  // flat, without stored paths
    const unsigned char* body = data.data() + at + 30 + name_len + extra_len;
    bool wanted = false;
    for (const std::wstring& p : patterns) wanted = wanted || matches(p.c_str(), name.c_str());
    if (wanted && !name.empty()) {
      FILE* out = _wfopen((dir + name).c_str(), L"wb");
      if (!out) return 4;
      fwrite(body, 1, size, out);
      fclose(out);
      ++written;
    }
    at += 30 + name_len + extra_len + size;
  }
  LocalFree(argv);
  return written > 0 ? 0 : 11;
}
