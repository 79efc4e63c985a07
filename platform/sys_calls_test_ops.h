// The operations on files, directories and reports that the call-table
// fault tests of both halves run, each on its own half's tree (the same
// names in both: a.exe, ro.dat, del.dat, wipe.exe, sub/b.dat, empty/).
// Each gives 0 when done, else the layer's error (-1: it says one thing
// and did another).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/os.h"
#include "platform/test_util.h"

namespace sys_call_ops {

using namespace test_util;

template <class tree>
int open_read(tree& t) {
  int status = 0;
  os_file* f = os_open_read(t.dir, "a.exe", &status);
  if (!f) return status == open_ok ? -1 : status;
  char buf[400];
  long n = os_pread(f, 0, buf, sizeof buf);
  int64_t length = os_file_length(f);
  os_close(f);
  return n == 300 && length == 300 ? 0 : 1;
}

template <class tree>
int open_listed(tree& t) {
  os_file* f = os_open_listed(t.dir, "a.exe");
  if (!f) return 1;
  char buf[400];
  int64_t length = os_file_length(f);
  long n = os_pread_once(f, 0, buf, sizeof buf);
  os_close(f);
  return n == 300 && length == 300 ? 0 : 1;
}

template <class tree>
int list(tree& t) {
  os_dir* sub = nullptr;
  if (os_dir_open(t.dir, "sub", &sub) != 0) return 1;
  std::vector<listed> first, again;
  int r = os_dir_list(sub, collect, &first) | os_dir_list(sub, collect, &again);
  os_dir_close(sub);
  if (r) return r;
  return first.size() == 1 && again.size() == 1 && first[0].name == "b.dat" ? 0 : 1;
}

template <class tree>
int look(tree& t) {
  os_stat_info info;
  if (os_stat(t.dir, "ro.dat", &info) != 0) return 1;
  return (info.attrib & 0x01) && !os_can_write(t.dir, "ro.dat") && os_is_dir(t.root.c_str()) ? 0 : 1;
}

template <class tree>
int clear_readonly(tree& t) {
  if (os_clear_readonly(t.dir, "ro.dat") != 0) return 1;
  return os_can_write(t.dir, "ro.dat") ? 0 : 1;
}

template <class tree>
int delete_file(tree& t) {
  int r = os_delete(t.dir, "del.dat");
  if (r != 0) return t.exists("del.dat") ? r : -1;  // refused, and still there
  return t.exists("del.dat") ? -1 : 0;
}

template <class tree>
int wipe(tree& t) {
  int r = os_wipe_delete(t.dir, "wipe.exe", t.notice);
  if (r == wipe_failed && !t.exists("wipe.exe")) return -1;  // gone though it says not
  return r;
}

template <class tree>
int remove_dir(tree& t) {
  if (os_remove_dir((t.s / "empty").c_str()) != 0) return t.exists("empty") ? 1 : -1;
  return t.exists("empty") ? -1 : 0;
}

template <class tree>
int empty_report(tree& t) {
  std::string name = t.s / "e.log";
  FILE* f = os_open_report(name.c_str());
  if (!f) return 1;
  if (os_close_report(f, name.c_str(), 1) != 0) return 1;
  return t.exists("e.log") ? 1 : 0;  // an empty report is removed
}

// How an entry's failure must end an operation that makes the call: with
// the layer's error, or done another way (a fallback, a step that only
// helps).
enum outcome { fails, copes };
struct use {
  const char* operation;
  outcome want;
};

template <class operation, size_t n>
const operation* find_operation(const operation (&operations)[n], const char* name) {
  for (const operation& op : operations)
    if (std::strcmp(op.name, name) == 0) return &op;
  return nullptr;
}

// What the operation's answer r must be, with the entry failing.
inline void expect_outcome(int r, outcome want) {
  EXPECT_GE(r, 0) << "the operation claims what it did not do, or lost what it was not asked to";
  if (want == fails)
    EXPECT_GT(r, 0) << "a failed call reported as success";
  else
    EXPECT_EQ(0, r) << "the layer has another way, unused";
}

}  // namespace sys_call_ops
