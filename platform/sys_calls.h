// The half's table of system calls walked by name: what a test needs to
// fail every entry in turn, and to learn of an entry added without a case.
// An entry's function is handed over in a neutral form; it is the entry's
// own form (its field in the half's table) cast to sys_call_fn.
#pragma once

typedef void (*sys_call_fn)();

// One entry: its name, how to read and replace what it calls now, and the
// system's own call.
struct sys_call_entry {
  const char* name;
  sys_call_fn (*current)();
  void (*replace)(sys_call_fn fn);
  sys_call_fn (*system)();
};

// The half's entries, in the order of its table.
extern const sys_call_entry sys_call_entries[];
extern const int sys_call_count;

// The name after `name` in the table (the first for null); null after the
// last entry or for a name not in it.
const char* sys_call_next(const char* name);
// What the entry calls now, and the system's own call; null for a name not
// in the table.
sys_call_fn sys_call_get(const char* name);
sys_call_fn sys_call_system(const char* name);
// Puts fn in the entry's place, or the system's own call back for null; a
// null name puts every entry back. Non-zero for a name not in the table.
int sys_call_set(const char* name, sys_call_fn fn);
