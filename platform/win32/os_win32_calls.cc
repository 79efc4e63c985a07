// The table of system calls the Win32 half goes through, with each call's
// default: the system's own.
#include "platform/win32/os_win32_calls.h"

#define PURGA_WIN32_CALL_DEFAULT(name, system) ::system,
const win32_calls sys_default = {PURGA_WIN32_CALLS(PURGA_WIN32_CALL_DEFAULT)};
#undef PURGA_WIN32_CALL_DEFAULT

win32_calls sys_call = sys_default;

void win32_calls_reset() { sys_call = sys_default; }

// Each entry seen through its neutral form, for the walk by name.
#define PURGA_WIN32_CALL_ENTRY(name, system)                                                             \
  {#name, [] { return reinterpret_cast<sys_call_fn>(sys_call.name); },                                    \
   [](sys_call_fn fn) { sys_call.name = fn ? reinterpret_cast<decltype(&::system)>(fn) : sys_default.name; }, \
   [] { return reinterpret_cast<sys_call_fn>(sys_default.name); }},
const sys_call_entry sys_call_entries[] = {PURGA_WIN32_CALLS(PURGA_WIN32_CALL_ENTRY)};
#undef PURGA_WIN32_CALL_ENTRY
const int sys_call_count = static_cast<int>(sizeof sys_call_entries / sizeof sys_call_entries[0]);
