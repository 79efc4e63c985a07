#include "windows/whole_log.h"

#include <cstring>

#include "windows/app.h"
#include "windows/log_list.h"
#include "windows/text.h"

myvector<mystring> whole_log() {
  myvector<mystring> lines;
  const myvector<char>& store = log_overflow.store;
  size_t at = 0;
  for (uint32_t i = 0; i < log_overflow.line_count && at < store.size(); ++i) {
    const char* line = store.data() + at;
    size_t length = strnlen(line, store.size() - at);
    lines.push_back(mystring(line, length));
    at += length + 1;
  }
  HWND list = app.log_list;
  if (!list) return lines;
  LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    // Read back whole, however long the line: no buffer of a fixed size.
    LRESULT length = SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
    if (length == LB_ERR) continue;
    mywstring text(static_cast<size_t>(length) + 1, L'\0');
    length = SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&text[0]));
    if (length == LB_ERR) continue;
    lines.push_back(to_utf8(text.data(), static_cast<size_t>(length)));
  }
  return lines;
}
