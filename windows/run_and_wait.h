// Running an outside program (an unpacker) from the window: the window
// keeps painting and taking the commands allowed during a search until the
// program has ended, and a Stop chosen meanwhile is kept for the search's
// next stop poll.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/os.h"

struct child_record {
  int16_t running = 0;  // child_running: set while run_and_wait waits
};
extern child_record child;

// Starts argv (never through a shell) hidden and waits for it, pumping the
// message queue. Returns the program's exit code, or -1 when it could not
// be started or watched, was stopped or went past a limit. The wait
// always ends.
int run_and_wait(const char* const* argv, const os_run_limits* limits);

// The task-exit notification: a task exit (notification 5) of the program
// run_and_wait started clears child_running. Always 0.
const WPARAM nfy_exit_task = 5;
LRESULT CALLBACK task_exit_notify(WPARAM id, LPARAM data) __asm__("NOTIFYREGISTERCALLBACK");
