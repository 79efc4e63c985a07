// Replaces one entry of an OS half's call table for the life of the object,
// for tests:
//   call_swap<decltype(sys_call.pread)> g(&sys_call.pread, failing_pread);
#pragma once

template <class F>
struct call_swap {
  F* slot;
  F old;
  call_swap(F* s, F fn) : slot(s), old(*s) { *s = fn; }
  ~call_swap() { *slot = old; }
  call_swap(const call_swap&) = delete;
  call_swap& operator=(const call_swap&) = delete;
};
