// purgatex: finds games below a directory and shows, deletes or logs them.
#include <cstdlib>

#include "dos/command_line.h"
#include "dos/front_end_dos.h"
#include "dos/screen.h"
#include "engine/database/datafile.h"
#include "engine/database/stamp_index.h"
#include "engine/run/run_state.h"
#include "platform/os.h"

int main(int argc, char** argv) {
  // Before any file is opened: a log must not become standard output.
  os_fill_standard_descriptors();
  program_settings.fe = &the_batch_front_end;  // until the main screen is drawn
  out_of_memory_report = out_of_memory_console;
  parse_command_line(argc, argv);
  setup_data_paths();
  read_config(cfg_path.c_str(), &the_cfg);
  if (run_options.mode == mode_help) show_usage();
  build_stamp_index();
  prepare_screen();
  if (!run_options.batch) draw_main_screen();
  std::atexit(exit_cleanup);
  // A batch run starts its search at once and ends inside it.
  run_menu();
}
