// The system calls of the Win32 half, each reached through one table so
// that a test can put a failing call in the place of one and put it back,
// or make the system answer as Windows does where Wine answers otherwise.
// Every entry starts as, and is reset to, the system's own call; the table
// is walked by name through platform/sys_calls.h.
//
// Calls made directly, on purpose, and nowhere else:
// - readahead_win32.cc: the read-ahead's workers, whose reads must not
//   count among the walk thread's faults (os_find_entries serves them);
// - calls that cannot fail or whose failure leaves nothing to do:
//   CloseHandle, FindClose, LocalFree, CoTaskMemFree, GetLastError,
//   SetLastError, GetStdHandle, GetCurrentProcess, GetCurrentProcessId,
//   GetTickCount, GetTickCount64, QueryPerformanceCounter and -Frequency,
//   Sleep, the Interlocked operations, DeleteProcThreadAttributeList,
//   the pure ones (CompareStringOrdinal, CharLowerBuffW, EqualSid,
//   IsWellKnownSid, RtlNtStatusToDosError, MultiByteToWideChar,
//   WideCharToMultiByte, CommandLineToArgvW) and GetEnvironmentVariableW
//   (the environment is memory of this process).
#pragma once

#include "platform/call_swap.h"
#include "platform/sys_calls.h"

#include <windows.h>
#include <aclapi.h>
#include <winternl.h>
#include <bcrypt.h>
#include <shlobj.h>

// Each entry: its name and the system's own call (whose form it has).
#define PURGA_WIN32_CALLS(X)                                                \
  X(create_file, CreateFileW)                                             \
  X(reopen_file, ReOpenFile)                                              \
  X(read_file, ReadFile)                                                  \
  X(write_file, WriteFile)                                                \
  X(set_end_of_file, SetEndOfFile)                                        \
  X(get_attributes, GetFileAttributesExW)                                 \
  X(attributes_of, GetFileAttributesW)                                    \
  X(file_info, GetFileInformationByHandle)                                \
  X(file_size, GetFileSizeEx)                                             \
  X(create_directory, CreateDirectoryW)                                   \
  X(remove_directory, RemoveDirectoryW)                                   \
  X(full_path_name, GetFullPathNameW)                                     \
  X(current_directory, GetCurrentDirectoryW)                              \
  X(temp_path, GetTempPathW)                                              \
  X(module_file_name, GetModuleFileNameW)                                 \
  X(known_folder, SHGetKnownFolderPath)                                   \
  /* started programs, in a job of their own */                          \
  X(create_job, CreateJobObjectW)                                         \
  X(set_job_info, SetInformationJobObject)                                \
  X(assign_to_job, AssignProcessToJobObject)                              \
  X(init_attribute_list, InitializeProcThreadAttributeList)               \
  X(update_attribute, UpdateProcThreadAttribute)                          \
  X(resume_thread, ResumeThread)                                          \
  X(exit_code_of, GetExitCodeProcess)                                     \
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
  X(nt_query_info, NtQueryInformationFile)                                \
  /* where the system says an open handle is: under Wine, where a link  \
     was followed although it was asked not to be */                      \
  X(final_path, GetFinalPathNameByHandleW)                                \
  X(file_type, GetFileType)                                               \
  /* who made a link, before a report is written through it */           \
  X(get_security, GetSecurityInfo)                                        \
  X(open_process_token, OpenProcessToken)                                 \
  X(token_info, GetTokenInformation)                                      \
  /* the environment and the machine */                                  \
  X(set_environment, SetEnvironmentVariableW)                             \
  X(computer_name_ex, GetComputerNameExW)                                 \
  X(computer_name, GetComputerNameA)                                      \
  X(locale_info, GetLocaleInfoW)                                          \
  X(reg_get_value, RegGetValueW)                                          \
  X(gen_random, BCryptGenRandom)                                          \
  /* the console and its Ctrl-Break */                                    \
  X(get_console_mode, GetConsoleMode)                                     \
  X(set_console_mode, SetConsoleMode)                                     \
  X(screen_buffer_info, GetConsoleScreenBufferInfo)                       \
  X(peek_console_input, PeekConsoleInputW)                                \
  X(read_console_input, ReadConsoleInputW)                                \
  X(set_ctrl_handler, SetConsoleCtrlHandler)                              \
  X(create_event, CreateEventW)                                           \
  X(set_event, SetEvent)                                                  \
  X(wait_for_many, WaitForMultipleObjects)                                \
  /* the console as the full screen */                                    \
  X(read_console_output, ReadConsoleOutputW)                              \
  X(write_console_output, WriteConsoleOutputW)                            \
  X(cursor_info, GetConsoleCursorInfo)                                    \
  X(set_cursor_info, SetConsoleCursorInfo)                                \
  X(set_cursor_position, SetConsoleCursorPosition)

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
