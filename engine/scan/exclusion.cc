// The exclusion list: file names of games and files the search leaves
// alone, read once from a text file of white-space-separated words.
#include "engine/scan/exclusion.h"

#include <cstring>

#include "base/text.h"
#include "engine/database/datafile.h"
#include "engine/scan/names.h"
#include "engine/scan/walk.h"

namespace {

// The list is the run's (the_run.exclusion).
exclusion_record& exclusion = the_run.exclusion;

int is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Reads the file word by word; calls keep for each word of 1 to 12
// characters (counted as UTF-8). Longer words are skipped whole.
template <class Keep>
void read_words(os_file* f, Keep keep) {
  char buf[4096];
  char word[excluded_name_size];
  size_t word_len = 0;  // bytes; may run past the buffer: then the word is only counted out
  auto end_word = [&] {
    if (word_len >= 1 && word_len < sizeof word) {
      word[word_len] = 0;
      // A name as the system reads it ("cars.dat." is CARS.DAT on Windows).
      mystring name(word);
      os_name_as_opened(&name);
      size_t chars = utf8_char_count(name.c_str());
      if (!name.empty() && chars <= static_cast<size_t>(excluded_name_chars)) keep(name.c_str());
    }
    word_len = 0;
  };
  int64_t offset = 0;
  for (;;) {
    long n = os_pread(f, offset, buf, sizeof buf);
    if (n <= 0) break;
    offset += n;
    for (long i = 0; i < n; ++i) {
      unsigned char c = static_cast<unsigned char>(buf[i]);
      if (is_blank(c)) {
        end_word();
      } else {
        if (word_len < sizeof word - 1) word[word_len] = static_cast<char>(c);
        ++word_len;
      }
    }
  }
  end_word();
}

}  // namespace

unsigned load_exclusion_list(const char* file_name) {
  int status = 0;
  os_file* f = open_for_read(file_name, &status);
  if (!f) {
    if (status == open_missing) fe_fatal("Cannot find exclude list file ", nullptr);
    if (status == open_denied) fe_fatal("Cannot read exclude list file ", nullptr);
    fe_fatal("Cannot open exclude list file ", nullptr);
  }
  size_t count = 0;
  read_words(f, [&count](const char*) { ++count; });
  if (count == 0) {
    os_close(f);
    return 0;
  }
  myvector<excluded_name> names;
  names.reserve(count);
  read_words(f, [&names, count](const char* w) {
    if (names.size() >= count) return;
    excluded_name n;
    std::memset(n.text, 0, sizeof n.text);
    std::memcpy(n.text, w, std::strlen(w));
    names.push_back(n);
  });
  os_close(f);
  if (names.empty()) return 0;  // the file became empty between the passes
  exclusion.names.swap(names);
  exclusion.active = 1;
  return static_cast<unsigned>(exclusion.names.size());
}

int is_excluded(const char* name) {
  if (!exclusion.active) return 0;
  // Compared as the system reads the name, which may drop its end.
  mystring read_as;
  size_t len = std::strlen(name);
  if (len && (name[len - 1] == '.' || name[len - 1] == ' ')) {
    read_as = name;
    os_name_as_opened(&read_as);
    name = read_as.c_str();
  }
  for (const excluded_name& n : exclusion.names)
    if (same_name(n.text, name)) return 1;
  return 0;
}

int is_entry_excluded(const dir_entry& e) {
  return is_excluded(e.name.c_str()) || (!e.short_name.empty() && is_excluded(e.short_name.c_str()));
}

// For tests: back to no list at all.
void clear_exclusion_list() {
  exclusion.names.clear();
  exclusion.active = 0;
}
