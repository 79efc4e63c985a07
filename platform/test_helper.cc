// The program the OS layer's tests start. Its first argument picks what it
// does:
//   args FILE A...     writes each later argument to FILE, each ended by NUL
//   exit N             ends with exit code N
//   sleep MS           waits MS milliseconds, then ends with 0
//   fill DIR MAX       writes into DIR/fill.bin, 64 KB a step, up to MAX bytes,
//                      then waits for 30 seconds
//   stdio FILE         writes to FILE whether its standard handles are the
//                      null device and whether it runs in a process group of
//                      its own, led by the process that started it
//   fork FILE          starts a child of its own, writes both their process
//                      ids to FILE and waits for 60 seconds, as the child does
//   copy FROM TO       copies the file FROM to TO (as an unpacker reads the
//                      archive it is given)
//   short PATH         prints the short (8.3) name the system gives the last
//                      part of PATH (Windows only)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

static void nap(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

static int record_stdio(const char* out) {
  std::string line;
#ifdef _WIN32
  DWORD ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (DWORD id : ids) {
    HANDLE h = GetStdHandle(id);
    line += (h && h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_CHAR) ? '1' : '0';
  }
  line += '1';
#else
  struct stat null_dev;
  if (stat("/dev/null", &null_dev) != 0) return 2;
  for (int fd = 0; fd < 3; ++fd) {
    struct stat st;
    bool is_null = fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == null_dev.st_rdev;
    line += is_null ? '1' : '0';
  }
  line += getpgrp() == getppid() && getpgid(getppid()) == getppid() ? '1' : '0';
#endif
  FILE* f = std::fopen(out, "wb");
  if (!f) return 2;
  std::fputs(line.c_str(), f);
  std::fclose(f);
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  const char* mode = argv[1];
  if (!std::strcmp(mode, "args") && argc >= 3) {
    FILE* f = std::fopen(argv[2], "wb");
    if (!f) return 101;
    for (int i = 3; i < argc; ++i) std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, f);
    std::fclose(f);
    return 0;
  }
  if (!std::strcmp(mode, "exit") && argc >= 3) return std::atoi(argv[2]);
  if (!std::strcmp(mode, "sleep") && argc >= 3) {
    nap(std::atol(argv[2]));
    return 0;
  }
  if (!std::strcmp(mode, "fill") && argc >= 4) {
    std::string path = std::string(argv[2]) + "/fill.bin";
    long long max = std::atoll(argv[3]);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 102;
    std::vector<char> chunk(64 * 1024, 'x');
    for (long long done = 0; done < max; done += static_cast<long long>(chunk.size())) {
      std::fwrite(chunk.data(), 1, chunk.size(), f);
      std::fflush(f);
      nap(1);
    }
    std::fclose(f);
    nap(30000);
    return 0;
  }
  if (!std::strcmp(mode, "burst") && argc >= 4) {
    // All at once, and gone before anyone looks.
    FILE* f = std::fopen((std::string(argv[2]) + "/burst.bin").c_str(), "wb");
    if (!f) return 102;
    std::vector<char> all(static_cast<size_t>(std::atoll(argv[3])), 'x');
    bool written = std::fwrite(all.data(), 1, all.size(), f) == all.size();
    return std::fclose(f) == 0 && written ? 0 : 104;
  }
  if (!std::strcmp(mode, "stdio") && argc >= 3) return record_stdio(argv[2]);
#ifndef _WIN32
  if (!std::strcmp(mode, "fork") && argc >= 3) {
    pid_t child = fork();
    if (child < 0) return 103;
    if (child > 0) {
      FILE* f = std::fopen(argv[2], "wb");
      if (!f) return 104;
      std::fprintf(f, "%ld %ld\n", static_cast<long>(getpid()), static_cast<long>(child));
      std::fclose(f);
    }
    nap(60000);
    return 0;
  }
#endif
#ifdef _WIN32
  if (!std::strcmp(mode, "short") && argc >= 3) {
    wchar_t wide[1024], out[1024];
    if (!MultiByteToWideChar(CP_UTF8, 0, argv[2], -1, wide, 1024)) return 105;
    DWORD n = GetShortPathNameW(wide, out, 1024);
    if (n == 0 || n >= 1024) return 106;
    const wchar_t* last = wcsrchr(out, L'\\');
    std::printf("%ls\n", last ? last + 1 : out);
    return 0;
  }
#endif
  if (!std::strcmp(mode, "copy") && argc >= 4) {
    FILE* in = std::fopen(argv[2], "rb");
    if (!in) return 107;
    FILE* out = std::fopen(argv[3], "wb");
    if (!out) return 108;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) std::fwrite(buf, 1, n, out);
    std::fclose(in);
    std::fclose(out);
    return 0;
  }
  return 100;
}
