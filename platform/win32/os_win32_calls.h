// The system calls of the Win32 half, each reached through one table so
// that a test can put a failing call in the place of one and put it back.
// Every entry starts as, and is reset to, the system's own call.
#pragma once

#include "platform/call_swap.h"

#include <windows.h>
#include <bcrypt.h>

struct win32_calls {
  decltype(&::CreateFileW) create_file;
  decltype(&::ReadFile) read_file;
  decltype(&::WriteFile) write_file;
  decltype(&::DeleteFileW) delete_file;
  decltype(&::MoveFileExW) move_file;
  decltype(&::FindFirstFileExW) find_first;
  decltype(&::FindNextFileW) find_next;
  decltype(&::GetFileAttributesExW) get_attributes;
  decltype(&::CreateProcessW) create_process;
  decltype(&::WaitForSingleObject) wait_for;
  decltype(&::TerminateProcess) terminate_process;
  decltype(&::TerminateJobObject) terminate_job;
  decltype(&::RegGetValueW) reg_get_value;
  decltype(&::BCryptGenRandom) gen_random;
};

// What the half calls now, and what it calls when nothing is replaced.
extern win32_calls sys_call;
extern const win32_calls sys_default;

// Puts every entry back to the system's own call.
void win32_calls_reset();
