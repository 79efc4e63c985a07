// purgatew: the Windows program. Its main window is a dialog of the
// program's own class; a search runs inside the command that starts it.
#include <windows.h>
#include <shellapi.h>

#include "windows/app.h"
#include "windows/ctl3d.h"
#include "windows/dialog_units.h"
#include "windows/front_end_win.h"
#include "windows/main_window.h"
#include "windows/resource_ids.h"

static void read_arguments() {
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!args) return;
  for (int i = 0; i < count; ++i) app.args.push_back(to_utf8(args[i], wcslen(args[i])));
  LocalFree(args);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR, int show) {
  // Errors must reach the user from the first step on.
  install_window_front_end();
  ctl3d_register(instance);
  ctl3d_auto_subclass(instance);
  app.instance = instance;
  app.dpi = system_dpi();
  read_arguments();

  // A second instance registers the class of its own process again.
  if (!previous && !register_main_class(instance)) fe_fatal("Cannot register the window class", nullptr);
  HWND window = CreateDialogW(instance, L"PURGATEW", nullptr, nullptr);
  if (!window) fe_fatal("Cannot create the main window", nullptr);
  place_controls_to_units(window);
  app.main_window = window;
  app.log_list = GetDlgItem(window, IDC_LOG_LIST);
  app.activity_line = GetDlgItem(window, IDC_ACTIVITY_LINE);
  ShowWindow(window, show);

  MSG message = {};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}
