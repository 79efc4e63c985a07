#include "windows/front_end_win.h"

#include <cstdlib>

#include "windows/app.h"
#include "windows/log_list.h"
#include "windows/menu_state.h"
#include "windows/panel.h"
#include "windows/resource_ids.h"
#include "windows/run_and_wait.h"

window_front_end the_window_front_end;

void install_window_front_end() {
  program_settings.fe = &the_window_front_end;
  program_settings.log_sink = log_text;
  program_settings.names_per_line = 4;
  program_settings.windows_date_form = 1;
  program_settings.stop_question = "Stop searching ?";
  program_settings.run_unpacker = run_and_wait;
  out_of_memory_report = out_of_memory_boxed;
}

// Drawing on the main window outside of a repaint.
struct window_dc {
  HWND window;
  HDC dc;
  // Without a main window dc stays null and is passed on as null. The window member is declared
  // first because dc is made from it.
  window_dc() : window(app.main_window), dc(window ? GetDC(window) : nullptr) {}
  ~window_dc() {
    if (dc) ReleaseDC(window, dc);
  }
  // A copy would release the same device context twice.
  window_dc(const window_dc&) = delete;
  window_dc& operator=(const window_dc&) = delete;
};

void window_front_end::show_labels(const char* const* labels) {
  window_dc w;
  panel_draw_labels(w.dc, labels);
}

void window_front_end::show_field(int row, const char* text) {
  window_dc w;
  panel_draw_field(w.dc, row, text);
}

// The window has no activity label and no status line.
void window_front_end::show_status(status_place, const char*) {}

void window_front_end::add_line(const char* text) {
  if (!app.activity_line) return;
  mywstring line = shorten_path_left(to_wide(text), activity_width);
  // The box is emptied first, so it holds one line at a time.
  SendMessageW(app.activity_line, LB_RESETCONTENT, 0, 0);
  SendMessageW(app.activity_line, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
}

void window_front_end::clear_activity() {}

int window_front_end::ask_yes_no(const char* question) {
  if (app.stop_by_close) {
    // The stop question after a close of the window: the user has answered.
    app.stop_by_close = 0;
    return 'y';
  }
  mywstring text = to_wide(question ? question : "");
  int answer = MessageBoxW(app.main_window, text.c_str(), L"Attention", MB_YESNO | MB_DEFBUTTON2);
  // No is the default button, and a box that could not be shown returns 0, which also counts as
  // no.
  return answer == IDYES ? 'y' : 'n';
}

static INT_PTR CALLBACK delgame_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      // TRUE lets the dialog manager set the first focus itself.
      return TRUE;
    case WM_COMMAND:
      // Only Yes and No end it; Escape and Close from the system menu
      // arrive as other commands and are ignored.
      if (LOWORD(wparam) == IDC_DELGAME_YES) EndDialog(dialog, 1);
      if (LOWORD(wparam) == IDC_DELGAME_NO) EndDialog(dialog, 0);
      return TRUE;
    default:
      return FALSE;
  }
}

int window_front_end::ask_delete_game(const char*) {
  INT_PTR answer = DialogBoxW(app.instance, L"DELGAME", app.main_window, delgame_proc);
  // DialogBoxW returns 0 or -1 when it fails, so only a real Yes gives 'y'.
  return answer == 1 ? 'y' : 'n';
}

int window_front_end::poll_stop() {
  // Cleared before the loop, so only a Stop command handled by this poll counts.
  app.stop_code = 0;
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // Not ours to take: the message loop ends on it.
      PostQuitMessage(static_cast<int>(message.wParam));
      // Without the break the loop would fetch the quit message it has just posted, again and
      // again.
      break;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // Tested after the loop because a close may have been dispatched in it. The flag is not cleared
  // here, so later polls return 27 too.
  if (app.close_pending) {
    app.stop_by_close = 1;
    return 27;
  }
  return app.stop_code;
}

void window_front_end::spin() {}
void window_front_end::wait_key() {}

// The last message printed to the log list since the last box.
static mystring unshown_message;

int window_front_end::print(const char* text) {
  unshown_message = text;
  return log_print(text);
}

static int purgatex_box(const char* text) {
  // Any box counts as having shown the message. The text must not point into unshown_message,
  // which is emptied before it is read; exit_program passes its own copy.
  unshown_message.clear();
  mywstring wide = to_wide(text);
  return MessageBoxW(app.main_window, wide.c_str(), L"Purgatex", MB_ICONINFORMATION | MB_OK);
}

int window_front_end::message_box(const char* text) { return purgatex_box(text); }

int window_front_end::message_box_with_hint(const char* text, const char* hint) {
  if (!hint || !*hint) return purgatex_box(text);
  mystring both = mystring(text) + "\n\n" + hint;
  return purgatex_box(both.c_str());
}

mystring unshown_fatal_text(int code) {
  if (code == 0) return mystring();
  size_t first = unshown_message.find_first_not_of("\r\n");
  if (first == mystring::npos) return mystring();
  size_t last = unshown_message.find_last_not_of("\r\n");
  // For "\r\nMax game number is 0\n\n" first is 2 and last is 21, which gives the 20 characters
  // between. Newlines inside the text stay.
  return unshown_message.substr(first, last - first + 1);
}

void window_front_end::exit_program(int code) {
  mystring text = unshown_fatal_text(code);
  if (!text.empty()) purgatex_box(text.c_str());
  std::exit(code);
}

void window_front_end::bell() { MessageBeep(MB_OK); }

void clear_screen() {
  int answer = MessageBoxW(app.main_window, L"Clear screen,  Are you sure ? ", L"Purgatex", MB_YESNO | MB_DEFBUTTON2);
  if (answer != IDYES) return;
  clear_log();
  fe_show_labels(blank_labels);
  // Panel rows count from 1, so value_rows itself is included.
  for (int row = 1; row <= value_rows; ++row) fe_show_field(row, "");
  fe_add_line("");
  set_menu_state(app.main_window, menu_after_clear);
  app.log_unsaved = 0;
}
