#include "windows/run_and_wait.h"

#include "engine/scan/archive.h"
#include "windows/app.h"
#include "windows/resource_ids.h"

child_record child;

namespace {

// Called by os_run between its waits on the program: serves every waiting
// message, as a stop poll does.
void pump_messages(void*) {
  MSG message;
  while (child.running && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // The message loop's to take.
      PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace

LRESULT CALLBACK task_exit_notify(WPARAM id, LPARAM) {
  if (id == nfy_exit_task) child.running = 0;
  return 0;
}

int run_and_wait(const char* const* argv, const os_run_limits* limits) {
  app.stop_code = 0;
  child.running = 1;
  // os_run holds the process handle: it returns once the program has ended,
  // or at once when it cannot be started or watched.
  int code = os_run(argv, limits, pump_messages, nullptr);
  task_exit_notify(nfy_exit_task, 0);
  // A Stop chosen while the program ran: the next stop poll, which clears
  // stop_code first, is to see it again.
  if (app.stop_code && app.main_window) PostMessageW(app.main_window, WM_COMMAND, IDM_STOP, 0);
  return code;
}
