#include "dos/menu.h"

#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "dos/command_line.h"
#include "dos/front_end_dos.h"
#include "dos/prompts.h"
#include "dos/render_curses.h"
#include "dos/screen.h"
#include "dos/screen_buffer.h"
#include "dos/screen_keys.h"
#include "engine/scan/walk.h"
#include "platform/console.h"
#include "platform/os.h"

screen_layout_record layout;
void (*menu_search)() = run_search;

mystring menu_version_line() {
  // Without colours the hot letters are underlined, not red.
  return mysprintf("Purgatex %s  -  arrow keys and Enter, or the %s letter", purgatex_version,
                   render_monochrome() ? "underlined" : "red");
}

// The colour found at start, in which the screen is left at exit.
static const uint8_t saved_colour = 0x07;

static const char* const help_search[] = {
    "* The Search option scans", "  the search path for games.", "    ", "* If a game is found, you have",
    "  the option to clean all the", "  game files or continue without", "  cleaning (erasing).", ""};
static const char* const help_clean[] = {
    "* The Search and Clean option", "  scans the search path for", "  games. ", "    ", "* If a game is found, the game",
    "  files are deleted and the scan", "  continues.", ""};
static const char* const help_log[] = {
    "* The Search and Log option", "  scans the search path for", "  games. ", "    ", "* If a game is found, a message",
    "  is displayed, the log file is", "  updated and the scan continues.", ""};
// The last line is 35 characters long and just fits: text starts in column 41, and the info panel,
// 36 wide from column 40, ends at column 75.
static const char* const help_log_file[] = {
    "* The Set Log File option lets", "  you specify a log file name.", "    ", "* All the Purgatex activities",
    "  will be writen to the log file.", "  ", "* The default name is: Purgatex.log", ""};
static const char* const help_search_path[] = {
    "* The Select Search Path option", "  lets you select a new path to", "  scan.", "  ",
    "* The default search path is the", "  current drive.", ""};
static const char* const help_exit[] = {"* This option quits the program", "  and exits to DOS", ""};

// hot is an index into caption from 0 and counts the leading space: in " Set Log File" index 9 is
// the F. row is a screen row counted from 1.
struct item_layout {
  const char* caption;
  int hot;
  int row;
  const char* const* help;
};
// The letter at hot must be a capital, because menu_key_loop turns typed keys into capitals before
// comparing. This is why the last caption is spelled with a capital X.
static const item_layout item_layouts[menu_item_count] = {
    {" Search", 1, 5, help_search},
    {" Search and Clean", 12, 7, help_clean},
    {" Search and Log", 12, 9, help_log},
    {" Set Log File", 9, 11, help_log_file},
    {" Select Search Path", 15, 13, help_search_path},
    {" EXit", 2, 15, help_exit},
};
// Index of the EXit entry in item_layouts; it has to follow if the table is reordered.
enum { item_exit = 5 };

void build_layout() {
  // Both prepare_screen and draw_main_screen come through here; a second build would put current
  // back to -1.
  if (layout.built) return;
  layout.title_line = make_field('c', colour_white_on_blue, 1, 1, -1, 80);
  layout.status_line = make_field('c', colour_white_on_blue, 1, 25, -1, 80);
  for (int i = 0; i < menu_item_count; ++i) {
    menu_item& item = layout.items[i];
    const item_layout& it = item_layouts[i];
    snprintf(item.caption, sizeof item.caption, "%s", it.caption);
    item.hot_letter = static_cast<int16_t>(item.caption[it.hot]);
    item.button = make_field('l', colour_black_on_cyan, 5, it.row, it.hot, 25);
    item.help = make_text_list(it.help, nullptr);
    item.next = (i + 1) % menu_item_count;
    // The count is added before subtracting so that the remainder is never negative: for item 0
    // this gives (0 + 6 - 1) % 6 = 5, the last item.
    item.previous = (i + menu_item_count - 1) % menu_item_count;
  }
  layout.activity_label = make_field('r', colour_white_on_blue, 6, 20, -1, 20);
  // This field and entry_field cover the same cells, columns 27 to 75 of row 20, and differ only
  // in colour, so one overwrites the other.
  layout.activity_line = make_field('l', colour_yellow_on_blue, 27, 20, -1, 49);
  layout.entry_field = make_field('l', colour_white_on_blue, 27, 20, -1, 49);
  layout.short_message = make_field('c', colour_white_on_red, 20, 10, -1, 39);
  layout.long_message = make_field('c', colour_white_on_red, 10, 10, -1, 59);
  // Rows 6, 8, 10, 12 and 14, columns 56 to 75, which lie inside the info panel. Values written
  // there overlap the help text area.
  for (int i = 0; i < 5; ++i) layout.value_rows[i] = make_field('l', colour_yellow_on_blue, 56, 6 + 2 * i, -1, 20);
  layout.info_panel = make_panel(40, 5, 36, 11, colour_white_on_blue, colour_black_on_grey);
  layout.activity_panel = make_panel(5, 19, 71, 3, colour_white_on_blue, colour_black_on_grey);
  // Each message box is drawn as two halves meeting at column 39, because its shadow crosses two
  // backgrounds. A shadow lies one column to the right, so that of the right half starts at column
  // 40, where the blue info panel begins.
  layout.short_box_left = make_panel(20, 9, 19, 3, colour_white_on_red, colour_black_on_grey);
  layout.short_box_right = make_panel(39, 9, 20, 3, colour_white_on_red, colour_black_on_blue);
  layout.long_box_left = make_panel(10, 9, 29, 3, colour_white_on_red, colour_black_on_grey);
  layout.long_box_right = make_panel(39, 9, 30, 3, colour_white_on_red, colour_black_on_blue);
  layout.current = -1;
  layout.built = 1;
}

void prepare_screen() {
  build_layout();
  // The cursor stays hidden except while the line editor runs.
  screen_show_cursor(0);
}

void paint_main_screen() {
  screen_clear(colour_black_on_grey);
  screen_active = 1;
  write_field(layout.title_line, "Purgatex - Ludoclast");
  // The ring has no end, so n stops the walk after each item has been drawn once.
  for (int i = 0, n = 0; n < menu_item_count; i = layout.items[i].next, ++n) {
    write_field(layout.items[i].button, layout.items[i].caption);
    field_shadow(layout.items[i].button, colour_black_on_grey);
  }
  draw_panel(layout.info_panel);
}

void draw_main_screen() {
  build_layout();
  // The report files made so far stay behind empty, as after every fatal
  // error of the start-up.
  if (!console_output_is_terminal()) {
    mystring message = switch_text("Standard output is not a terminal; without the full screen use -b");
    const char* text = message.c_str();
    // The message goes where every message goes, and to the person at the
    // terminal, who would not see it in the file.
    if (console_error_is_terminal()) fprintf(stderr, "Fatal Error: %s\n", text);
    fe_fatal(text, nullptr);
  }
  int cols = 0, rows = 0;
  int r = render_start(&cols, &rows);
  if (r != render_ok) {
    const char* term = os_getenv("TERM");
    mystring text;
    if (r == render_too_small)
      text = mysprintf("The %s has %d x %d characters; 80 x 25 are needed", render_screen_name(), cols, rows);
    else if (r == render_no_term_name)
      text = switch_text("Use -b: TERM is not set, so the terminal has no full screen");
    else
      text = switch_text(mysprintf("Use -b: the terminal \"%s\" has no full screen", term ? term : "").c_str());
    if (r == render_too_small && *render_enlarge_hint()) fe_fatal_hint(text.c_str(), render_enlarge_hint());
    fe_fatal(text.c_str(), nullptr);
  }
  paint_main_screen();
  program_settings.fe = &the_screen_front_end;
  screen_refresh(1);
}

void restore_screen() {
  screen_show_cursor(0);
  // Needs screen_active as it was during the run, so the flag is cleared further down. A batch run
  // never painted a screen and skips the clearing.
  if (screen_active) screen_clear(saved_colour);
  render_stop();
  // From here on messages are printed as lines again.
  screen_active = 0;
  if (program_settings.fe == &the_screen_front_end) program_settings.fe = &the_batch_front_end;
}

// current is updated even without a screen, so a batch run still knows its item. With nothing
// selected yet, -1 comes back and nothing is drawn.
int select_item(int from, int to) {
  if (to >= 0) layout.current = to;
  if (layout.current < 0 || !screen_active) return layout.current;
  // The old item is put back before the new one is highlighted; when both are the same item, it
  // ends up highlighted.
  if (from >= 0) {
    set_field_colour(&layout.items[from].button, colour_black_on_cyan);
    write_field(layout.items[from].button, layout.items[from].caption);
  }
  menu_item& item = layout.items[layout.current];
  set_field_colour(&item.button, colour_black_on_green);
  write_field(item.button, item.caption);
  show_text_list(item.help, layout.info_panel);
  return layout.current;
}

int menu_item_of(int letter) {
  for (int i = 0; i < menu_item_count; ++i)
    if (layout.items[i].hot_letter == letter) return i;
  return -1;
}


// Scan codes taken in lower case, so that they never meet a command letter.
enum {
  menu_home = 'g',   // 71
  menu_up = 'h',     // 72
  menu_pgup = 'i',   // 73
  menu_end = 'o',    // 79
  menu_down = 'p',   // 80
  menu_pgdn = 'q',   // 81
};

int menu_key_loop(int first) {
  select_item(-1, first);
  write_field(layout.status_line, menu_version_line().c_str());
  for (;;) {
    int key = ascii_upper(screen_read_key());
    // A closed input can never confirm Exit: the program ends as if it had,
    // saying why once the screen is gone.
    if (screen_input_ended()) {
      restore_screen();
      fe_fatal(switch_text("Standard input has ended; without a keyboard use -b").c_str(), nullptr);
    }
    if (key == 0) key = ascii_lower(screen_read_key());
    int current = layout.current;
    switch (key) {
      case key_enter:
        return layout.items[current].hot_letter;
      case key_esc:
      case 'X':
        select_item(current, item_exit);
        return 'X';
      case 'S':
      case 'C':
      case 'L':
      case 'F':
      case 'P':
        select_item(current, menu_item_of(key));
        return key;
      case menu_home:
      case menu_pgup:
        select_item(current, 0);
        break;
      case menu_up:
        select_item(current, layout.items[current].previous);
        break;
      case menu_end:
      case menu_pgdn:
        select_item(current, layout.items[0].previous);
        break;
      case menu_down:
        select_item(current, layout.items[current].next);
        break;
      default:
        screen_bell();
        break;
    }
  }
}

// The search takes no arguments and learns what to do from run_options.mode, so the mode is set
// before each call.
void run_command(int letter) {
  switch (letter) {
    case 'S':
      run_options.mode = mode_search;
      menu_search();
      break;
    case 'C':
      if (fe_ask_yes_no("Going to erase games !  Are you sure ? [y/n]") == 'y') {
        // Set only after a yes, so a declined question leaves the earlier mode in place.
        run_options.mode = mode_clean;
        menu_search();
      } else if (run_options.batch) {
        // A batch run has no menu to return to: declined, it ends unfinished.
        close_reports_and_exit(1);
      }
      break;
    case 'L':
      run_options.mode = mode_log;
      menu_search();
      break;
    case 'F':
      write_field(layout.status_line, "Select Log File");
      select_log_file();
      break;
    case 'P':
      write_field(layout.status_line, "Select Search Path");
      select_search_path();
      break;
    case 'X':
      // Set before the question, so it stays on when the user answers no and returns to the menu.
      run_options.break_enabled = 1;
      ask_terminate();
      break;
  }
}

void run_menu() {
  // A batch run looks at the keyboard only between files, or never (-d):
  // keys typed meanwhile must not echo into its output.
  if (run_options.batch) console_echo_off();
  int command;
  int mode = run_options.mode;
  if (mode == mode_search || mode == mode_clean || mode == mode_log) {
    command = mode == mode_search ? 'S' : mode == mode_clean ? 'C' : 'L';
    // Makes the item current before the command runs, so that menu_key_loop(-1) below has a valid
    // one to start from.
    select_item(-1, menu_item_of(command));
  } else {
    command = menu_key_loop(0);
  }
  for (;;) {
    run_command(command);
    // Removes what the command left at the bottom; menu_key_loop(-1) then redraws the current item
    // and its help.
    erase_panel(layout.activity_panel);
    command = menu_key_loop(-1);
  }
}
