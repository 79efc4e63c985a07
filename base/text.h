// Small text rules every layer shares: ASCII letter case, UTF-8
// characters, and the cut of a long path from the left. They depend on
// nothing, so that the OS halves, the engine and both front ends use the
// same ones.
#pragma once

#include <cstddef>
#include <cstdint>

// A to Z only: names and keys beyond ASCII are left to the system's mapping.
inline int ascii_lower(int c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }
inline int ascii_upper(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

// Whether two texts are the same with A to Z taken as a to z.
inline int same_ascii_text(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (ascii_lower(static_cast<unsigned char>(*a)) != ascii_lower(static_cast<unsigned char>(*b))) return 0;
  return *a == *b;
}

// A byte that carries on the UTF-8 character before it: a cut may not fall
// just before it.
inline bool utf8_continues(unsigned char c) { return (c & 0xC0) == 0x80; }

// The valid UTF-8 sequence at p: its length (1 to 4) with its code point in
// *cp, or 0 when the byte there does not start one. Overlong forms,
// surrogates and values past U+10FFFF are not valid; the terminator ends a
// sequence like any other byte that does not continue it.
inline int utf8_decode(const unsigned char* p, uint32_t* cp) {
  uint32_t c = p[0];
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  int n;
  uint32_t min, v;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, min = 0x80, v = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, min = 0x800, v = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, min = 0x10000, v = c & 0x07;
  } else {
    return 0;
  }
  for (int i = 1; i < n; ++i) {
    if (!utf8_continues(p[i])) return 0;
    v = (v << 6) | (p[i] & 0x3F);
  }
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return n;
}

// A code point (at most U+10FFFF) in UTF-8 into out; returns its length.
inline int utf8_encode(uint32_t cp, char out[4]) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  int n = cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  static const unsigned char lead[5] = {0, 0, 0xC0, 0xE0, 0xF0};
  for (int i = n - 1; i > 0; --i, cp >>= 6) out[i] = static_cast<char>(0x80 | (cp & 0x3F));
  out[0] = static_cast<char>(lead[n] | cp);
  return n;
}

// Shown text is cut and counted by characters: a valid UTF-8 sequence is one
// character, and so is every other byte (a code page 437 byte of the
// database, a broken name), so that no cut ever splits a sequence.
// The length in bytes of the character at text; 0 at the terminator.
inline size_t utf8_char_length(const char* text) {
  if (!*text) return 0;
  uint32_t cp;
  int n = utf8_decode(reinterpret_cast<const unsigned char*>(text), &cp);
  return n ? static_cast<size_t>(n) : 1;
}

// How many characters the text holds.
inline size_t utf8_char_count(const char* text) {
  size_t n = 0;
  for (size_t len; (len = utf8_char_length(text)) != 0; text += len) ++n;
  return n;
}

// The length in bytes of the first max_chars characters of text (all of it
// when it is shorter).
inline size_t utf8_cut(const char* text, size_t max_chars) {
  size_t bytes = 0;
  for (size_t i = 0; i < max_chars; ++i) {
    size_t len = utf8_char_length(text + bytes);
    if (!len) break;
    bytes += len;
  }
  return bytes;
}

// A path longer than `width` characters is shown as path_cut_mark and its
// last width - 4 characters; below a width of 4 only its last width
// characters are left. How many characters are dropped from its left, 0
// when it fits.
const char path_cut_mark[] = "\\...";
const size_t path_cut_mark_size = 4;

inline size_t path_chars_dropped(size_t count, size_t width) {
  if (count <= width) return 0;
  return width < path_cut_mark_size ? count - width : count - width + path_cut_mark_size;
}
