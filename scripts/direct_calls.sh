#!/usr/bin/env bash
# Lists every call of the system in platform/posix and platform/win32 that
# does not go through the half's call table, and every one in dos/; prints
# nothing and ends with 0 when there is none. The calls made directly on purpose are named at the
# top of os_posix_calls.h and os_win32_calls.h: the read-ahead's workers
# (readahead_*.cc), the supervisor's side between fork and exec
# (child_posix.cc), and the calls that cannot fail, left out by name below.
# Tests and the tables themselves are not looked at.
# The front ends in dos/ reach the system only through platform/: no call
# of either system there, and no system header (on POSIX the full screen
# draws through the curses library, which is no system call).
set -uo pipefail
cd "$(dirname "$0")/.."
posix_calls='open|openat|read|pread|pwrite|write|close_range|unlink|unlinkat|getdents64|readdir|opendir|fdopendir|lseek|fstatat|statx|fstat|stat|lstat|faccessat|access|ftruncate|fchmod|fchmodat|chmod|fcntl|dup|dup2|dup3|readlinkat|readlink|realpath|getcwd|fchdir|chdir|fstatfs|statfs|mkdirat|mkdir|mkdtemp|rmdir|rename|renameat|linkat|symlink|fopen|fdopen|fclose|pipe|pipe2|fork|vfork|execve|execv|setpgid|setsid|waitid|waitpid|kill|setenv|unsetenv|gethostname|getrandom|isatty|ttyname_r|tcgetpgrp|tcgetattr|tcsetattr|ioctl|poll|ppoll|select|sigaction|sigprocmask|pthread_sigmask|raise|prctl|posix_fadvise|preadv2|getrusage'
win32_exempt='CloseHandle|FindClose|LocalFree|CoTaskMemFree|GetLastError|SetLastError|GetStdHandle|GetCurrentProcess|GetCurrentProcessId|GetTickCount|GetTickCount64|QueryPerformanceCounter|QueryPerformanceFrequency|Sleep|Interlocked\w+|DeleteProcThreadAttributeList|CompareStringOrdinal|CharLowerBuffW|EqualSid|IsWellKnownSid|RtlNtStatusToDosError|MultiByteToWideChar|WideCharToMultiByte|CommandLineToArgvW|GetEnvironmentVariableW|InitializeObjectAttributes'
found=$(
  grep -nP "(?<![\w.>])($posix_calls)\s*\(" platform/posix/*.cc platform/posix/*.h |
    grep -vE '^platform/posix/([^:]*_test\.cc|os_posix_calls\.(h|cc)|readahead_posix\.cc|child_posix\.cc):'
  grep -nP '(?<![\w.>])[A-Z]\w*[a-z]\w*(?=\s*\()' platform/win32/*.cc platform/win32/*.h |
    grep -vE '^platform/win32/([^:]*_test\.cc|os_win32_calls\.(h|cc)|readahead_win32\.cc|test_faults_win32\.cc):' |
    grep -vP "\b($win32_exempt)\s*\("
  grep -nP "(?<![\w.>])($posix_calls)\s*\(" dos/*.cc dos/*.h |
    grep -vE '^dos/[^:]*_test(_fixture)?\.(cc|h):'
  grep -nP '(?<![\w.>])[A-Z]\w*[a-z]\w*(?=\s*\()' dos/*.cc dos/*.h |
    grep -vE '^dos/[^:]*_test(_fixture)?\.(cc|h):'
  grep -nP '^\s*#\s*include\s*<(windows|winbase|wincon|io|unistd|fcntl|signal|termios|poll|dirent|sys/[^>]*)\.h>' \
    dos/*.cc dos/*.h | grep -vE '^dos/[^:]*_test(_fixture)?\.(cc|h):'
)
if [ -n "$found" ]; then
  echo "$found"
  exit 1
fi
exit 0
