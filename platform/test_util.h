// Small helpers of the OS layer's tests: a scratch directory per test,
// files written and read back, the environment changed for one test.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/os.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace test_util {

inline std::string sep() { return std::string(1, os_sep); }

inline void set_env(const char* name, const char* value) { os_setenv(name, value); }

// Sets a variable for the life of the object, then puts the old value back.
struct env_guard {
  std::string name;
  bool had;
  std::string old;
  env_guard(const char* n, const char* value) : name(n) {
    const char* o = os_getenv(n);
    had = o != nullptr;
    if (o) old = o;
    set_env(n, value);
  }
  ~env_guard() { set_env(name.c_str(), had ? old.c_str() : nullptr); }
};

inline bool write_file(const std::string& path, const std::string& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

inline bool read_file(const std::string& path, std::string* data) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  data->clear();
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data->append(buf, n);
  std::fclose(f);
  return true;
}

inline bool make_dir(const std::string& path) {
#ifdef _WIN32
  std::wstring w(path.begin(), path.end());
  return CreateDirectoryW(w.c_str(), nullptr) != 0;
#else
  return mkdir(path.c_str(), 0755) == 0;
#endif
}

struct listed {
  std::string name;
  int kind;
};

inline void collect(void* ctx, const char* name, int kind) {
  static_cast<std::vector<listed>*>(ctx)->push_back({name, kind});
}

// The entries of an open directory, or none when it cannot be read.
inline std::vector<listed> list_of(os_dir* d) {
  std::vector<listed> out;
  os_dir_list(d, collect, &out);
  return out;
}

inline void make_executable(const std::string& path) {
#ifndef _WIN32
  chmod(path.c_str(), 0755);
#endif
}

// Removes a tree through the OS layer itself (files, then the directory).
inline void remove_tree(const std::string& path, int depth = 0) {
  os_dir* d = nullptr;
  if (depth < 64 && os_dir_open(nullptr, path.c_str(), &d) == 0) {
    for (const listed& e : list_of(d)) {
      if (e.kind == kind_dir) {
        remove_tree(path + sep() + e.name, depth + 1);
      } else {
        os_clear_readonly(d, e.name.c_str());
        os_delete(d, e.name.c_str());
      }
    }
    // What a listing leaves out goes too: links, pipes, sockets, devices.
    os_empty_dir(d);
    os_dir_close(d);
  }
  os_remove_dir(path.c_str());
}

// Where the tests' own directories are made: TMP, then temp, as the
// programs take them at start-up. The list ends in a null.
struct test_temp_bases {
  std::string tmp, temp;
  const char* list[3];
  test_temp_bases() {
    const char* t = os_getenv("TMP");
    const char* lower = os_getenv("temp");
    tmp = t ? t : "";
    temp = lower ? lower : "";
    list[0] = tmp.c_str();
    list[1] = temp.c_str();
    list[2] = nullptr;
  }
};

// A fresh directory for one test, removed with everything in it afterwards.
struct scratch {
  std::string path;
  scratch() {
    test_temp_bases bases;
    mystring p = os_make_temp_dir(bases.list, "pt");
    path.assign(p.c_str());
  }
  ~scratch() {
    if (!path.empty()) remove_tree(path);
  }
  std::string operator/(const std::string& name) const { return path + sep() + name; }
};

// The helper program built beside the tests.
inline std::string helper_path() {
  mystring dir = os_program_dir(nullptr);
  return std::string(dir.c_str()) + "platform_helper" + (os_sep == '\\' ? ".exe" : "");
}

}  // namespace test_util
