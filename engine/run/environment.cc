// Every setting of the environment, read in one place.
#include "engine/run/environment.h"

#include <cerrno>
#include <cstdlib>

#include "engine/run/run_state.h"
#include "platform/os.h"

int parse_setting_number(const char* text, int allow_suffix, int64_t* out) {
  if (!text || *text < '0' || *text > '9') return 0;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || v < 0) return 0;
  int shift = 0;
  if (allow_suffix && *end) {
    switch (*end) {
      case 'k': case 'K': shift = 10; break;
      case 'm': case 'M': shift = 20; break;
      case 'g': case 'G': shift = 30; break;
      default: return 0;
    }
    ++end;
  }
  if (*end) return 0;
  if (shift && v > (INT64_MAX >> shift)) return 0;
  *out = static_cast<int64_t>(v) << shift;
  return 1;
}

void read_environment(int searching) {
  environment_record& e = the_run.environment;
  e = environment_record();
  const char* p = os_getenv("PURGATEX");
  e.purgatex_set = p ? 1 : 0;
  if (p) e.purgatex = p;
  const char* r = os_getenv("PURGATEX_READAHEAD");
  if (r) {
    int64_t v = 0;
    if (parse_setting_number(r, 0, &v) && v <= max_readahead_workers)
      e.readahead_workers = static_cast<int>(v);
    else if (searching)
      fe_fatal(mysprintf("Bad value of PURGATEX_READAHEAD: %s", r).c_str(), nullptr);
  }
  // The first bad limit is the one told, as when they were read in turn.
  const char* s = os_getenv("PURGATEX_UNPACK_SECONDS");
  if (s) {
    int64_t v = 0;
    if (!parse_setting_number(s, 0, &v) || v > 0x7FFFFFFF)
      e.unpack_error = mysprintf("Bad value of PURGATEX_UNPACK_SECONDS: %s", s);
    else
      e.unpack_seconds = static_cast<int>(v);
  }
  const char* b = os_getenv("PURGATEX_UNPACK_BYTES");
  if (b && e.unpack_error.empty()) {
    int64_t v = 0;
    if (!parse_setting_number(b, 1, &v))
      e.unpack_error = mysprintf("Bad value of PURGATEX_UNPACK_BYTES: %s", b);
    else
      e.unpack_bytes = v;
  }
  const char* t = os_getenv("TMP");
  if (t) e.tmp = t;
  const char* lower = os_getenv("temp");
  if (lower) e.temp = lower;
}

void scratch_bases(const char* out[3]) {
  out[0] = the_run.environment.tmp.c_str();
  out[1] = the_run.environment.temp.c_str();
  out[2] = nullptr;
}

const char* purgatex_setting() {
  return the_run.environment.purgatex_set ? the_run.environment.purgatex.c_str() : nullptr;
}

void unpack_limits_check() {
  if (!the_run.environment.unpack_error.empty()) fe_fatal(the_run.environment.unpack_error.c_str(), nullptr);
}
