// The engine's reports through the front end (the out-of-memory forms,
// fe_error and fe_fatal), and the program settings: one call puts every one
// of them back, and a test guard leaves behind the settings it found, so
// that what one test (or one program's set-up) changed never reaches the
// next test.
#include "engine/run/run_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/test_support/recording_front_end.h"
#include "base/failing_heap.h"

namespace {

struct report_form {
  void (*saved)(int, uint32_t) = out_of_memory_report;
  explicit report_form(void (*f)(int, uint32_t)) { out_of_memory_report = f; }
  ~report_form() { out_of_memory_report = saved; }
};

TEST(out_of_memory, console_form_prints_whole_size_and_exits_1) {
  recording_guard g;
  report_form form(out_of_memory_console);
  void* live = mymalloc(33);
  long space = mallocspace;
  int code = -1;
  testing::internal::CaptureStdout();
  {
    failing_heap fail;
    try {
      mymalloc(4000000000u);
    } catch (const fatal_exit& e) {
      code = e.code;
    }
  }
  std::string out = testing::internal::GetCapturedStdout();
  myfree(live);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out, "Out of memory in mymalloc\n try to alloc 4000000000 bytes\nmallocspace = " + std::to_string(space) +
                     " \n");
  EXPECT_EQ(g.fe.matching("bell").size(), 1u);
  EXPECT_TRUE(g.fe.messages().empty());  // no message box in this form
}

TEST(out_of_memory, realloc_is_fatal_in_either_form) {
  struct form_case {
    void (*report)(int, uint32_t);
    std::string message;  // %ld: mallocspace after the old size is taken off
  };
  for (const form_case& c : {form_case{out_of_memory_console, "Fatal Error: Out of memory in realloc"},
                             form_case{out_of_memory_boxed, "Fatal Error: Out of memory in realloc try 70000 bytes "
                                                            "mallocspace = %ld"}}) {
    recording_guard g;
    report_form form(c.report);
    void* block = mymalloc(24);
    long space_after = mallocspace - 24;
    int code = -1;
    {
      failing_heap fail;
      try {
        myrealloc(block, 70000);
      } catch (const fatal_exit& e) {
        code = e.code;
      }
    }
    myfree(block);
    mallocspace += 24;  // the failed realloc already took the old size off
    std::string want = c.message;
    size_t at = want.find("%ld");
    if (at != std::string::npos) want.replace(at, 3, std::to_string(space_after));
    EXPECT_EQ(code, 1);
    ASSERT_EQ(g.fe.messages().size(), 1u);
    EXPECT_EQ(g.fe.messages()[0], want.substr(0, 79));
  }
}

TEST(out_of_memory, boxed_form_for_mymalloc) {
  recording_guard g;
  report_form form(out_of_memory_boxed);
  int code = -1;
  {
    failing_heap fail;
    try {
      mymalloc(10);
    } catch (const fatal_exit& e) {
      code = e.code;
    }
  }
  EXPECT_EQ(code, 1);
  EXPECT_EQ(g.fe.messages(), std::vector<std::string>{"Fatal Error: Out of memory in mymalloc"});
  EXPECT_GE(g.fe.matching("bell").size(), 1u);
}

TEST(reports, fe_error_rings_shows_and_returns) {
  recording_guard g;
  fe_error("Cannot delete /x/a.exe");
  fe_error("second");
  EXPECT_EQ(g.fe.calls, (std::vector<std::string>{"bell", "message_box|Cannot delete /x/a.exe", "bell",
                                                   "message_box|second"}));
}

TEST(reports, fe_fatal_closes_stream_and_exits_1) {
  temp_dir t;
  recording_guard g;
  std::string path = t.write("open.txt", std::string("x"));
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  int fd = fileno(f);
  int code = -1;
  try {
    fe_fatal("Cannot open config file", f);
  } catch (const fatal_exit& e) {
    code = e.code;
  }
  EXPECT_EQ(code, 1);
  EXPECT_EQ(g.fe.calls,
            (std::vector<std::string>{"bell", "message_box|Fatal Error: Cannot open config file", "exit_program|1"}));
  // The descriptor is free again only if the stream was closed: the next
  // open gets the lowest free one.
  FILE* again = std::fopen(path.c_str(), "rb");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(fileno(again), fd);
  std::fclose(again);
}

TEST(reports, fe_fatal_cuts_message_to_79_characters) {
  struct cut_case {
    size_t text_length;
    size_t shown_length;
  };
  const size_t prefix = std::strlen("Fatal Error: ");
  for (const cut_case& c : {cut_case{10, prefix + 10}, cut_case{79 - prefix, 79}, cut_case{80 - prefix, 79},
                            cut_case{300, 79}}) {
    recording_guard g;
    std::string text;
    for (size_t i = 0; i < c.text_length; i++) text += static_cast<char>('a' + i % 26);
    try {
      fe_fatal(text.c_str(), nullptr);
    } catch (const fatal_exit&) {
    }
    ASSERT_EQ(g.fe.messages().size(), 1u);
    std::string shown = g.fe.messages()[0];
    EXPECT_EQ(shown.size(), c.shown_length) << c.text_length;
    EXPECT_EQ(shown, ("Fatal Error: " + text).substr(0, c.shown_length));
  }
}

TEST(reports, fe_fatal_never_cuts_inside_a_character) {
  // 13 characters of prefix and " Unknown switch  -K" leave 47 for the
  // letters; a cut by bytes would keep 30 and a half of them.
  const std::string e_acute = "\xC3\xA9", euro = "\xE2\x82\xAC", clef = "\xF0\x9D\x84\x9E";
  struct cut_case {
    std::string letter;
    size_t count;     // how many of it follow the switch
    size_t shown;     // how many of them are shown
  };
  const cut_case cases[] = {
      {e_acute, 60, 47}, {euro, 60, 47}, {clef, 60, 47}, {e_acute, 47, 47}, {e_acute, 20, 20},
      {"\xE9", 60, 47},  // a code page byte, not UTF-8: one character all the same
  };
  for (const cut_case& c : cases) {
    recording_guard g;
    std::string text = " Unknown switch  -K";
    for (size_t i = 0; i < c.count; ++i) text += c.letter;
    try {
      fe_fatal(text.c_str(), nullptr);
    } catch (const fatal_exit&) {
    }
    ASSERT_EQ(g.fe.messages().size(), 1u);
    std::string want = "Fatal Error:  Unknown switch  -K";
    for (size_t i = 0; i < c.shown; ++i) want += c.letter;
    EXPECT_EQ(g.fe.messages()[0], want) << c.count << " of " << testing::PrintToString(c.letter);
  }
}

TEST(reports, mysprintf_and_fe_print_take_any_length) {
  recording_guard g;
  std::string long_arg(5000, 'q');
  mystring s = mysprintf("<%s|%d>", long_arg.c_str(), 42);
  EXPECT_EQ(std::string(s.c_str()), "<" + long_arg + "|42>");
  EXPECT_EQ(std::string(mysprintf("%s", "").c_str()), "");
  int n = fe_print("\nMax game number is %ld", 1234L);
  EXPECT_EQ(n, static_cast<int>(std::strlen("\nMax game number is 1234")));
  EXPECT_EQ(g.fe.calls, std::vector<std::string>{"print|\nMax game number is 1234"});
}

std::vector<std::string> sunk;
void sink(const char* text) { sunk.push_back(text); }
int runner(const char* const*, const os_run_limits*) { return 0; }

// Every setting changed, as a program other than the console one sets them.
void change_everything(front_end* fe) {
  program_settings.fe = fe;
  program_settings.stop_question = "Stop searching ?";
  program_settings.run_unpacker = runner;
  program_settings.log_sink = sink;
  program_settings.names_per_line = 4;
  program_settings.windows_date_form = 1;
}

void expect_plain(const front_end* not_this) {
  EXPECT_NE(program_settings.fe, nullptr);
  EXPECT_NE(program_settings.fe, not_this);
  EXPECT_STREQ(program_settings.stop_question, "Stop searching ? [y/n]");
  EXPECT_EQ(program_settings.run_unpacker, nullptr);
  EXPECT_EQ(program_settings.log_sink, nullptr);
  EXPECT_EQ(program_settings.names_per_line, 6);
  EXPECT_EQ(program_settings.windows_date_form, 0);
}

TEST(program_settings_test, one_call_puts_every_setting_back) {
  program_settings_record saved = program_settings;
  recording_front_end fe;
  change_everything(&fe);
  reset_program_settings();
  expect_plain(&fe);
  // The front end in force is no longer the one that was set.
  fe_clear_activity();
  EXPECT_TRUE(fe.calls.empty());
  program_settings = saved;
}

TEST(program_settings_test, a_guard_starts_plain_and_leaves_what_it_found) {
  recording_front_end outer;
  program_settings_record saved = program_settings;
  change_everything(&outer);
  {
    recording_guard g;
    expect_plain(&outer);
    EXPECT_EQ(program_settings.fe, &g.fe);
    // A test inside the guard changes what it likes.
    program_settings.names_per_line = 2;
    program_settings.log_sink = nullptr;
    program_settings.fe = &outer;
  }
  EXPECT_EQ(program_settings.fe, &outer);
  EXPECT_EQ(program_settings.log_sink, sink);
  EXPECT_EQ(program_settings.names_per_line, 4);
  EXPECT_EQ(program_settings.run_unpacker, runner);
  EXPECT_STREQ(program_settings.stop_question, "Stop searching ?");
  EXPECT_EQ(program_settings.windows_date_form, 1);
  program_settings = saved;
}

void no_stop() {}

TEST(run_record_test, one_reset_puts_every_part_of_the_run_back) {
  recording_guard g;
  // What the guard's reading of this process's environment holds (a long
  // TMP, as Wine's) is not counted: the reset gives that back too.
  reset_run();
  program_settings.fe = &g.fe;
  long before = mallocspace;
  // Every part as a run leaves it.
  run_options.mode = mode_clean;
  run_options.search_path = "/games";
  program_settings.names_per_line = 4;
  the_run.environment.readahead_workers = 3;
  the_run.environment.unpack_error = "Bad value";
  the_run.environment.tmp = "C:\\users\\administrator\\Temp\\scratch space";
  the_run.environment.temp = "/var/tmp/a place long enough to be allocated";
  program_dir = "/opt/purgatex/";
  the_run.database.cfg_path = "/opt/purgatex/purgatex.cfg";
  the_run.database.cfg.game_count = 9;
  the_run.database.stamp_index = static_cast<index_header*>(mymalloc(64));
  the_run.exclusion.names.resize(3);
  the_run.exclusion.active = 1;
  scan_totals.games_found = 2;
  scan_totals.skipped_archives.push_back(skipped_archive{"/a.zip", skipped_damaged});
  the_run.json_report.run_id = "0123";
  the_run.report_write_failed = 1;
  the_run.handling_game = 1;
  the_run.stop_before_exit = no_stop;

  reset_run();
  EXPECT_EQ(run_options.mode, mode_none);
  EXPECT_TRUE(run_options.search_path.empty());
  EXPECT_EQ(program_settings.names_per_line, 6);
  EXPECT_NE(program_settings.fe, nullptr);
  EXPECT_EQ(the_run.environment.readahead_workers, default_readahead_workers);
  EXPECT_TRUE(the_run.environment.unpack_error.empty());
  EXPECT_TRUE(the_run.environment.tmp.empty());
  EXPECT_TRUE(the_run.environment.temp.empty());
  EXPECT_TRUE(program_dir.empty());
  EXPECT_TRUE(the_run.database.cfg_path.empty());
  EXPECT_EQ(the_run.database.cfg.game_count, 0);
  EXPECT_EQ(the_run.database.stamp_index, nullptr);
  EXPECT_TRUE(the_run.exclusion.names.empty());
  EXPECT_EQ(the_run.exclusion.active, 0);
  EXPECT_EQ(scan_totals.games_found, 0);
  EXPECT_TRUE(scan_totals.skipped_archives.empty());
  EXPECT_TRUE(the_run.json_report.run_id.empty());
  EXPECT_EQ(the_run.report_write_failed, 0);
  EXPECT_EQ(the_run.handling_game, 0);
  EXPECT_EQ(the_run.stop_before_exit, nullptr);
  // The stamp index and every text are given back to the allocator.
  EXPECT_EQ(mallocspace, before);
  program_settings.fe = &g.fe;
}

}  // namespace
