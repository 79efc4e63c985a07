// The system calls of the Win32 half, each reached through one table so
// that a test can put a failing call in the place of one and put it back,
// or make the system answer as Windows does where Wine answers otherwise.
// Every entry starts as, and is reset to, the system's own call.
#pragma once

#include "platform/call_swap.h"

#include <windows.h>
#include <aclapi.h>
#include <winternl.h>
#include <bcrypt.h>

struct win32_calls {
  decltype(&::CreateFileW) create_file;
  decltype(&::ReadFile) read_file;
  decltype(&::WriteFile) write_file;
  decltype(&::GetFileAttributesExW) get_attributes;
  decltype(&::CreateProcessW) create_process;
  decltype(&::WaitForSingleObject) wait_for;
  decltype(&::TerminateProcess) terminate_process;
  decltype(&::TerminateJobObject) terminate_job;
  // Names below a held directory are opened relative to its handle.
  decltype(&::NtCreateFile) nt_create_file;
  // Listings through a directory's handle, and what a handle is.
  decltype(&::GetFileInformationByHandleEx) get_info;
  // Attributes and the delete disposition, through the handle opened.
  decltype(&::SetFileInformationByHandle) set_info;
  // A second name for an open file (the archive handed to an unpacker).
  decltype(&::NtSetInformationFile) nt_set_info;
  // Where the system says an open handle is: under Wine, where a link was
  // followed although it was asked not to be.
  decltype(&::GetFinalPathNameByHandleW) final_path;
  decltype(&::GetFileType) file_type;
  // Who made a link, before a report is written through it.
  decltype(&::GetSecurityInfo) get_security;
  decltype(&::RegGetValueW) reg_get_value;
  decltype(&::BCryptGenRandom) gen_random;
};

// What the half calls now, and what it calls when nothing is replaced.
extern win32_calls sys_call;
extern const win32_calls sys_default;

// Puts every entry back to the system's own call.
void win32_calls_reset();
