#include "windows/main_window.h"

#include "engine/database/datafile.h"
#include "engine/database/stamp_index.h"
#include "engine/scan/archive.h"
#include "engine/scan/report.h"
#include "engine/scan/walk.h"
#include "windows/app.h"
#include "windows/command_line.h"
#include "windows/ctl3d.h"
#include "windows/dialog_units.h"
#include "windows/front_end_win.h"
#include "windows/help.h"
#include "windows/log_list.h"
#include "windows/menu_state.h"
#include "windows/paint.h"
#include "windows/panel.h"
#include "windows/path_dialog.h"
#include "windows/print_log.h"
#include "windows/resource_ids.h"
#include "windows/run_and_wait.h"
#include "windows/save_log.h"

// Must succeed before CreateDialogW makes the main window; WinMain treats 0 as fatal.
int register_main_class(HINSTANCE instance) {
  WNDCLASSW wc = {};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = main_wndproc;
  wc.cbClsExtra = 0;
  // What the dialog manager keeps in a dialog window: 30 bytes on 16-bit
  // systems, more on 64-bit ones.
  wc.cbWndExtra = DLGWINDOWEXTRA;
  wc.hInstance = instance;
  wc.hIcon = LoadIconW(instance, L"PURGATEW");
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the arrow
  wc.hbrBackground = nullptr;  // the window erases its own background
  wc.lpszMenuName = L"PURGATEW";
  wc.lpszClassName = L"PurgateW";
  return RegisterClassW(&wc) ? 1 : 0;
}

// Window creation: runs inside CreateDialog, before the template's controls
// exist. A fatal error here ends the program before the window shows.
static void create_main_window(HWND window) {
  // The order matters: the window gets its size before compute_layout reads the client area, and
  // brushes, font and layout must be there before the first erase or paint.
  create_drawing_objects(app.instance);
  size_window_to_units(window, app.instance, L"PURGATEW");
  compute_layout(window);
  set_menu_state(window, menu_startup);

  // app.args was filled by read_arguments in WinMain, before the window was created.
  parse_window_command_line(app.args);
  setup_data_paths();
  read_config(cfg_path.c_str(), &the_cfg);
  build_stamp_index();
  build_value_fields();

  app.path_buffer = to_wide(run_options.search_path.c_str());
  // Posted, not called: WinMain sets app.log_list after CreateDialogW returns, and log_list_append
  // drops lines while it is null. The message waits for the message loop, when the list is in
  // place.
  if (run_options.mode >= mode_search && run_options.mode <= mode_log)
    PostMessageW(window, WM_USER, static_cast<WPARAM>(run_options.mode), 0);
  check_menu_item(window, IDM_ALL_FILES, run_options.all_files);
  check_menu_item(window, IDM_COMPRESSED, run_options.check_archives);
}

static void shutdown_main_window() {
  close_report_file(run_options.mif_name.c_str(), &run_options.mif_file);
  delete_drawing_objects();
  free_log_overflow();
  remove_scratch_dir();
  ctl3d_unregister(app.instance);
  // With the handles null, a late log_list_append returns at once instead of sending to a window
  // that is going away.
  app.main_window = nullptr;
  app.log_list = nullptr;
  app.activity_line = nullptr;
  // Ends the GetMessageW loop in WinMain; 0 becomes the program's exit code.
  PostQuitMessage(0);
}

// Runs the search to its end inside the caller's message handler. The flag goes up before
// run_search, so that messages handled meanwhile see it, and comes down before the menu is enabled
// again.
void run_window_search(HWND window, search_mode mode) {
  set_menu_state(window, menu_searching);
  app.search_running = 1;
  run_options.mode = mode;
  run_search();
  app.search_running = 0;
  app.log_unsaved = 1;
  set_menu_state(window, menu_after_search);
  // Carries out a close asked for during the search. It stays last, since the window handle is no
  // longer valid afterwards.
  if (app.close_pending) DestroyWindow(window);
}

// Works on the numeric order of the resource ids: 106, for example, lies in 102 to 111 and gives
// 1. A renumbered or new command can fall in or out of these ranges. Graying the menu does not
// stop the tool buttons, so command needs this check too.
int blocked_while_searching(int id) {
  return (id >= 102 && id <= 111) || id == IDM_CLEAR_SCREEN || (id >= IDC_SEARCH_BUTTON && id <= IDC_PATH_BUTTON);
}

static void exit_command(HWND window) {
  if (app.log_unsaved) {
    int answer = MessageBoxW(window, L"Save the Log File ?", L"Purgatex", MB_YESNOCANCEL);
    // Cancel is the one answer that keeps the program running; No goes straight on to
    // DestroyWindow.
    if (answer == IDCANCEL) return;
    // The program ends whether or not the file was saved.
    if (answer == IDYES) save_log_file(window);
  }
  DestroyWindow(window);
}

static void toggle_compressed(HWND window) {
  // The option still has its old value here, hence the negation: with 0 the item gets its mark,
  // and the branch below then sets 1.
  check_menu_item(window, IDM_COMPRESSED, !run_options.check_archives);
  if (run_options.check_archives) {
    remove_scratch_dir();
    run_options.check_archives = 0;
  } else {
    setup_archive_check();
    run_options.check_archives = 1;
  }
}

static void command(HWND window, int id) {
  if (app.search_running && blocked_while_searching(id)) return;
  switch (id) {
    case IDM_EXIT:
      exit_command(window);
      break;
    case IDM_SEARCH:
      run_window_search(window, mode_search);
      break;
    case IDM_SEARCH_CLEAN:
      // MB_DEFBUTTON2 puts the default on No, so that pressing Enter at once does not start the
      // erasing.
      if (MessageBoxW(window,
                      L"This option will erase games without any warning.\n"
                      L"                                Are you sure ? ",
                      L"Attention", MB_YESNO | MB_DEFBUTTON2) == IDYES)
        run_window_search(window, mode_clean);
      break;
    case IDM_SEARCH_LOG:
      run_window_search(window, mode_log);
      break;
    case IDM_STOP:
      // Leaves a code in app and returns; search_running and the menu change when run_search
      // itself has come back.
      app.stop_code = 27;
      break;
    case IDM_CLEAR_SCREEN:
      clear_screen();
      break;
    case IDM_ALL_FILES:
      check_menu_item(window, IDM_ALL_FILES, !run_options.all_files);
      run_options.all_files = !run_options.all_files;
      break;
    case IDM_COMPRESSED:
      toggle_compressed(window);
      break;
    case IDC_SEARCH_BUTTON:
      // Buttons come back through main_wndproc under their menu id, so they meet the same search
      // check and, for Clean, the same question as the menu item.
      SendMessageW(window, WM_COMMAND, IDM_SEARCH, 0);
      break;
    case IDC_CLEAN_BUTTON:
      SendMessageW(window, WM_COMMAND, IDM_SEARCH_CLEAN, 0);
      break;
    case IDC_LOG_BUTTON:
      SendMessageW(window, WM_COMMAND, IDM_SEARCH_LOG, 0);
      break;
    case IDC_PATH_BUTTON:
      SendMessageW(window, WM_COMMAND, IDM_SEARCH_PATH, 0);
      break;
    case IDC_STOP_BUTTON:
      SendMessageW(window, WM_COMMAND, IDM_STOP, 0);
      break;
    case IDC_EXIT_BUTTON:
      SendMessageW(window, WM_COMMAND, IDM_EXIT, 0);
      break;
    case IDM_SEARCH_PATH:
      search_path_command(window);
      break;
    case IDM_SAVE_LOG:
      save_log_file(window);
      break;
    case IDM_PRINT_LOG:
      print_log(window);
      break;
    case IDM_ABOUT:
      about_box(window);
      break;
    case IDM_CONTENTS:
    case IDM_SUPPORT:
    case IDM_GAMES_LIST:
      help_command(window, id);
      break;
    default:
      break;
  }
}

// Cases that break still pass the message on to DefDlgProcW, which gives the window its dialog
// behaviour; those that return keep it from there.
LRESULT CALLBACK main_wndproc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE:
      create_main_window(window);
      break;
    case WM_SHOWWINDOW:
      // The dialog manager has made the controls and is about to show them.
      if (wparam) place_controls_to_units(window);
      break;
    case WM_DESTROY:
      shutdown_main_window();
      return 0;
    case WM_CLOSE:
      // A search runs inside this window's handlers: it is stopped first,
      // and the window goes when it has returned.
      if (app.search_running) {
        // run_window_search reads this once run_search has returned.
        app.close_pending = 1;
      } else {
        DestroyWindow(window);
      }
      return 0;
    case WM_PAINT:
      paint_window(window);
      break;
    case WM_ERASEBKGND:
      erase_background(window, reinterpret_cast<HDC>(wparam));
      break;
    case WM_SYSCOLORCHANGE:
      ctl3d_color_change();
      break;
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
      // The brush has to be the result itself: passing the message on would let DefDlgProcW choose
      // its own colours.
      return reinterpret_cast<LRESULT>(
          control_colour(window, reinterpret_cast<HDC>(wparam), reinterpret_cast<HWND>(lparam)));
    case WM_DRAWITEM:
      draw_tool_button(reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
      break;
    case WM_COMMAND:
      command(window, LOWORD(wparam));
      break;
    case WM_USER:
      // WM_USER is also DM_GETDEFID, which is sent with wparam 0. The range check lets that one
      // through to DefDlgProcW without starting a search.
      if (wparam >= mode_search && wparam <= mode_log && !app.search_running)
        run_window_search(window, static_cast<search_mode>(wparam));
      break;
    default:
      break;
  }
  return DefDlgProcW(window, message, wparam, lparam);
}
