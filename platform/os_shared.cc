#include "platform/os_shared.h"

#include <chrono>

namespace {

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int run_wait(const os_run_limits* limits, const run_wait_ops& ops, void (*poll)(void*), void* poll_ctx, int* code) {
  int seconds = limits ? limits->seconds : 0;
  int64_t max_bytes = limits ? limits->max_bytes : 0;
  int64_t start = now_ms();
  int nap_ms = 1;  // short at first, so a quick program is not kept waiting
  for (;;) {
    int r = ops.wait(ops.ctx, nap_ms, code);
    if (r < 0) return run_lost;
    // Counted once more after the end: a quick program may write past the
    // limit between two looks.
    bool too_big = max_bytes > 0 && ops.watched_bytes && ops.watched_bytes(ops.ctx, max_bytes) > max_bytes;
    if (r > 0) return too_big ? run_over_limit : run_ended;
    bool over = too_big || (seconds > 0 && now_ms() - start >= static_cast<int64_t>(seconds) * 1000);
    if (over) return run_over_limit;
    if (poll) poll(poll_ctx);
    if (nap_ms < 50) nap_ms = nap_ms * 2 > 50 ? 50 : nap_ms * 2;
  }
}

const char* temp_base_from(const char* const* bases, bool (*usable)(const char* path)) {
  for (const char* const* b = bases; b && *b; ++b)
    if (**b && usable(*b)) return *b;
  return nullptr;
}

int copy_file_content(os_file* from, os_file* to) {
  int64_t length = os_file_length(from);
  if (length < 0) return 1;
  char buf[65536];
  int64_t offset = 0;
  while (offset < length) {
    int64_t left = length - offset;
    size_t want = left < static_cast<int64_t>(sizeof buf) ? static_cast<size_t>(left) : sizeof buf;
    long n = os_pread(from, offset, buf, want);
    if (n <= 0) return 1;
    if (os_write(to, buf, static_cast<size_t>(n)) != n) return 1;
    offset += n;
  }
  return 0;
}
