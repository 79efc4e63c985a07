// What the tests of purgatex's command line and front end share: the batch
// front end with the end of the program turned into an exception, a fresh
// run state, a private working directory, no screen, and an input that has
// ended unless keys are pushed. Standard output counts as a terminal (what
// is printed is captured all the same) unless a test says otherwise.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "dos/front_end_dos.h"
#include "dos/screen.h"
#include "engine/run/run_state.h"
#include "engine/test_support/recording_front_end.h"
#include "platform/console.h"

struct program_ended {
  int code;
};

struct throwing_front_end : batch_front_end {
  [[noreturn]] void exit_program(int code) override { throw program_ended{code}; }
};

struct cli_fixture : testing::Test {
  throwing_front_end fe;
  program_settings_record previous;
  int previous_screen = 0;
  int null_input = -1;
  int pty_master = -1, pty_slave = -1;
  std::string old_cwd;
  temp_dir dir;

  void SetUp() override {
    previous = program_settings;
    reset_run();
    program_settings.fe = &fe;
    previous_screen = screen_active;
    screen_active = 0;
    run_options = run_options_record();
    null_input = open("/dev/null", O_RDONLY);
    console_set_input(null_input);
    pty_master = posix_openpt(O_RDWR | O_NOCTTY);
    if (pty_master >= 0 && grantpt(pty_master) == 0 && unlockpt(pty_master) == 0)
      pty_slave = open(ptsname(pty_master), O_RDWR | O_NOCTTY);
    ASSERT_GE(pty_slave, 0) << "no pseudo-terminal";
    console_set_output(pty_slave);
    console_drop_keys();
    console_take_break();
    char buf[4096];
    if (getcwd(buf, sizeof buf)) old_cwd = buf;
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
  }
  void TearDown() override {
    if (run_options.log_file) std::fclose(run_options.log_file);
    if (run_options.mif_file) std::fclose(run_options.mif_file);
    if (run_options.json_file) std::fclose(run_options.json_file);
    reset_run();
    console_drop_keys();
    console_take_break();
    console_set_input(0);
    if (null_input >= 0) close(null_input);
    console_set_output(1);
    if (pty_slave >= 0) close(pty_slave);
    if (pty_master >= 0) close(pty_master);
    screen_active = previous_screen;
    program_settings = previous;
    if (!old_cwd.empty()) (void)!chdir(old_cwd.c_str());
  }
  // Keys typed ahead, read in this order.
  static void type_keys(const std::string& keys) {
    for (size_t i = keys.size(); i > 0; --i) console_push_key(static_cast<unsigned char>(keys[i - 1]));
  }
  static bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
};
