// The system calls of the Win32 half, each reached through one table so
// that a test can put a failing call in the place of one and put it back,
// or make the system answer as Windows does where Wine answers otherwise.
// Every entry starts as, and is reset to, the system's own call; the table
// is walked by name through platform/sys_calls.h.
#pragma once

#include "platform/call_swap.h"
#include "platform/sys_calls.h"

#include <windows.h>
#include <aclapi.h>
#include <winternl.h>
#include <bcrypt.h>

// Each entry: its name and the system's own call (whose form it has).
#define PURGA_WIN32_CALLS(X)                                                \
  X(create_file, CreateFileW)                                             \
  X(read_file, ReadFile)                                                  \
  X(write_file, WriteFile)                                                \
  X(get_attributes, GetFileAttributesExW)                                 \
  X(create_process, CreateProcessW)                                       \
  X(wait_for, WaitForSingleObject)                                        \
  X(terminate_process, TerminateProcess)                                  \
  X(terminate_job, TerminateJobObject)                                    \
  /* names below a held directory are opened relative to its handle */   \
  X(nt_create_file, NtCreateFile)                                         \
  /* listings through a directory's handle, and what a handle is */      \
  X(get_info, GetFileInformationByHandleEx)                               \
  /* attributes and the delete disposition, through the handle opened */ \
  X(set_info, SetFileInformationByHandle)                                 \
  /* a second name for an open file (the archive handed to an unpacker) */ \
  X(nt_set_info, NtSetInformationFile)                                    \
  /* where the system says an open handle is: under Wine, where a link  \
     was followed although it was asked not to be */                      \
  X(final_path, GetFinalPathNameByHandleW)                                \
  X(file_type, GetFileType)                                               \
  /* who made a link, before a report is written through it */           \
  X(get_security, GetSecurityInfo)                                        \
  X(reg_get_value, RegGetValueW)                                          \
  X(gen_random, BCryptGenRandom)

#define PURGA_WIN32_CALL_FIELD(name, system) decltype(&::system) name;
struct win32_calls {
  PURGA_WIN32_CALLS(PURGA_WIN32_CALL_FIELD)
};
#undef PURGA_WIN32_CALL_FIELD

// What the half calls now, and what it calls when nothing is replaced.
extern win32_calls sys_call;
extern const win32_calls sys_default;

// Puts every entry back to the system's own call.
void win32_calls_reset();
