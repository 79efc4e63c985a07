// Comparing names, and writing them so that no name can break a report.
#include "engine/scan/names.h"

#include <cstring>

#include "base/text.h"
#include "platform/os.h"

namespace {

// Length of the valid UTF-8 sequence at p (1 to 4), or 0 when the byte there
// does not start one.
int utf8_length(const unsigned char* p) {
  uint32_t cp;
  return utf8_decode(p, &cp);
}

// Whether the byte is written as an escape: controls (C0, DEL, and C1 in
// their UTF-8 form, which some terminals obey) and broken UTF-8.
int escaped_at(const unsigned char* p, int in_quotes, int* len) {
  unsigned c = p[0];
  if (c < 0x20 || c == 0x7F || (in_quotes && c == '"')) {
    *len = 1;
    return 1;
  }
  int n = utf8_length(p);
  if (n == 0) {
    *len = 1;
    return 1;
  }
  *len = n;
  return n == 2 && c == 0xC2 && p[1] < 0xA0;
}

// Whether a backslash just before p would be read as the start of an escape.
int backslash_needs_doubling(const unsigned char* p, int in_quotes) {
  unsigned c = p[0];
  if (c == 'x' || c == 'n' || c == 'r' || c == 't' || c == '\\' || c == '"') return 1;
  int len = 0;
  return c != 0 && escaped_at(p, in_quotes, &len);
}

const char hex_digits[] = "0123456789ABCDEF";

int has_other_letters(const char* s) {
  for (; *s; ++s)
    if (static_cast<unsigned char>(*s) >= 0x80) return 1;
  return 0;
}

}  // namespace

int same_name(const char* a, const char* b) {
  if (same_ascii_text(a, b)) return 1;
  // Where names are folded with the system's mapping, beyond A to Z, a name
  // as the user wrote it is compared as it would be shown.
  if (!os_fold_case || (!has_other_letters(a) && !has_other_letters(b))) return 0;
  mystring fa(a), fb(b);
  os_fold_name(&fa);
  os_fold_name(&fb);
  return same_ascii_text(fa.c_str(), fb.c_str());
}

const char* name_extension(const char* name) {
  const char* dot = std::strrchr(name, '.');
  return dot ? dot : "";
}

void append_shown(mystring* out, const char* text, int in_quotes) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  const int backslash_is_char = !os_is_separator('\\');
  while (*p) {
    int len = 1;
    if (escaped_at(p, in_quotes, &len)) {
      for (int i = 0; i < len; ++i) {
        unsigned c = p[i];
        if (c == '\n') {
          *out += "\\n";
        } else if (c == '\r') {
          *out += "\\r";
        } else if (c == '\t') {
          *out += "\\t";
        } else if (c == '"') {
          *out += "\\\"";
        } else {
          *out += "\\x";
          *out += hex_digits[c >> 4];
          *out += hex_digits[c & 15];
        }
      }
      p += len;
      continue;
    }
    if (*p == '\\' && backslash_is_char && backslash_needs_doubling(p + 1, in_quotes)) {
      *out += "\\\\";
      ++p;
      continue;
    }
    out->append(reinterpret_cast<const char*>(p), static_cast<size_t>(len));
    p += len;
  }
}

mystring shown_text(const char* text, int in_quotes) {
  mystring out;
  append_shown(&out, text, in_quotes);
  return out;
}

mystring shown_path(const char* prefix, const char* name) {
  // The prefix ends in the separator, so the two halves escape alike apart
  // or together.
  mystring out;
  append_shown(&out, prefix);
  append_shown(&out, name);
  return out;
}
