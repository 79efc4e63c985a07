// The walk of a half's call table by name, alike for both halves.
#include "platform/sys_calls.h"

#include <cstring>

namespace {

const sys_call_entry* find_entry(const char* name) {
  for (int i = 0; name && i < sys_call_count; ++i)
    if (strcmp(sys_call_entries[i].name, name) == 0) return &sys_call_entries[i];
  return nullptr;
}

}  // namespace

const char* sys_call_next(const char* name) {
  if (!name) return sys_call_count > 0 ? sys_call_entries[0].name : nullptr;
  const sys_call_entry* e = find_entry(name);
  if (!e || e + 1 == sys_call_entries + sys_call_count) return nullptr;
  return e[1].name;
}

sys_call_fn sys_call_get(const char* name) {
  const sys_call_entry* e = find_entry(name);
  return e ? e->current() : nullptr;
}

sys_call_fn sys_call_system(const char* name) {
  const sys_call_entry* e = find_entry(name);
  return e ? e->system() : nullptr;
}

int sys_call_set(const char* name, sys_call_fn fn) {
  if (!name) {
    for (int i = 0; i < sys_call_count; ++i) sys_call_entries[i].replace(nullptr);
    return 0;
  }
  const sys_call_entry* e = find_entry(name);
  if (!e) return 1;
  e->replace(fn);
  return 0;
}
