// The table of system calls the Win32 half goes through, with each call's
// default: the system's own.
#include "platform/win32/os_win32_calls.h"

const win32_calls sys_default = {
    ::CreateFileW,       ::ReadFile,           ::WriteFile,         ::DeleteFileW,
    ::MoveFileExW,       ::FindFirstFileExW,   ::FindNextFileW,     ::GetFileAttributesExW,
    ::CreateProcessW,    ::WaitForSingleObject, ::TerminateProcess, ::TerminateJobObject,
    ::RegGetValueW,      ::BCryptGenRandom,
};

win32_calls sys_call = sys_default;

void win32_calls_reset() { sys_call = sys_default; }
