// The log's blocks, the header's date and time, the panels and the closing
// of report files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/database/identify.h"
#include "engine/scan/mif.h"
#include "engine/scan/report.h"
#include "engine/scan/walk.h"
#include "engine/test_support/recording_front_end.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace {

identified_game record(const char* description, uint32_t length, uint16_t names) {
  identified_game found;
  found.number = 1;
  verify_record& r = found.record;
  std::memset(&r, 0, sizeof r);
  std::snprintf(r.description, sizeof r.description, "%s", description);
  r.file_length = length;
  r.locator.name_count = names;
  return found;
}

// Fills in names only. Size, date and stat_done keep their defaults, so the totals in a block have
// to come from the arguments: the first test passes 99999 while each entry has size 0.
dir_listing listing_of(const std::vector<std::string>& names) {
  dir_listing l;
  for (const std::string& n : names) {
    l.emplace_back();
    l.back().name = n.c_str();
  }
  return l;
}

// log_sink is a plain function pointer and cannot carry a capture, so the lines land in this
// shared vector. SetUp empties it, or one test's lines would count in the next.
std::vector<std::string> sink_lines;
void record_sink(const char* text) { sink_lines.push_back(text); }

struct report_test : ::testing::Test {
  temp_dir tmp;
  recording_guard guard;
  std::string log_path;
  void SetUp() override {
    sink_lines.clear();
    log_path = tmp.file("report.log");
    run_options.log_file = std::fopen(log_path.c_str(), "wb");
    // A failed assertion in SetUp keeps the test body from running, so no test goes on with a null
    // log stream.
    ASSERT_NE(run_options.log_file, nullptr);
  }
  // Reads by path without closing the stream. Text still held in the stdio buffer would be absent,
  // so these tests also require the log functions to flush what they write.
  std::string log() {
    std::vector<uint8_t> b = read_whole_file(log_path);
    return std::string(b.begin(), b.end());
  }
};

// Thirteen is 2 * 6 + 1 and also 3 * 4 + 1, so both line widths end in a row with a single name,
// which shows that a partly filled row still gets its line end.
const std::vector<std::string> thirteen = {"a.exe", "b.dat",   "c.dat", "d.dat", "e.dat", "f.dat", "g.dat",
                                           "h.dat", "i.dat", "j.dat", "k.dat", "l.dat", "m.dat"};

TEST_F(report_test, a_game_block_lists_six_names_a_line) {
  dir_entry main;
  main.name = "a.exe";
  // The two zeros are the deleted count and size; with them the block has no deleted lines. Each
  // name is padded to 13 columns, the last of a row too: a.exe is followed by 8 spaces.
  log_game_block(main, record("Mossy Marble Maze", 48213, 13), 13, 99999, 0, 0, listing_of(thirteen),
                 "/games/maze/", mystring());
  EXPECT_EQ(log(),
            "Game found        : /games/maze/a.exe\n"
            "Description       : Mossy Marble Maze\n"
            "Exe size          : 48213 Bytes\n"
            "Files found       : 13\n"
            "Total game size   : 99999 Bytes\n"
            "Game file names   :\n"
            " a.exe        b.dat        c.dat        d.dat        e.dat        f.dat        \n"
            " g.dat        h.dat        i.dat        j.dat        k.dat        l.dat        \n"
            " m.dat        \n"
            "\n");
}

TEST_F(report_test, purgatew_lists_four_names_a_line) {
  program_settings.names_per_line = 4;
  dir_entry main;
  main.name = "a.exe";
  // A deleted count of 2 with 300 bytes adds the two deleted lines after the names, before the
  // blank line that ends the block.
  log_game_block(main, record("Maze", 100, 13), 13, 500, 2, 300, listing_of(thirteen), "c:\\maze\\", mystring());
  EXPECT_EQ(log(),
            "Game found        : c:\\maze\\a.exe\n"
            "Description       : Maze\n"
            "Exe size          : 100 Bytes\n"
            "Files found       : 13\n"
            "Total game size   : 500 Bytes\n"
            "Game file names   :\n"
            " a.exe        b.dat        c.dat        d.dat        \n"
            " e.dat        f.dat        g.dat        h.dat        \n"
            " i.dat        j.dat        k.dat        l.dat        \n"
            " m.dat        \n"
            "Files deleted     : 2\n"
            "Files deleted size: 300 Bytes\n"
            "\n");
}

TEST_F(report_test, long_paths_and_names_are_written_whole) {
  std::string deep = "/";
  // Gives a path of 471 characters: the first slash, ten parts of 11 and thirty of 12. A fixed
  // path buffer of the usual 260 would cut it.
  for (int i = 0; i < 40; ++i) deep += "directory" + std::to_string(i) + "/";
  std::string long_name = "a-program-name-far-longer-than-eight-three.exe";
  dir_entry main;
  main.name = long_name.c_str();
  log_game_block(main, record("X", 1, 1), 1, 1, 0, 0, listing_of({long_name}), deep.c_str(), mystring());
  std::string text = log();
  // Compares the first line only: 20 is the length of the label with its colon and space, and the
  // 1 is the line end.
  EXPECT_EQ(text.compare(0, 20 + deep.size() + long_name.size() + 1,
                         "Game found        : " + deep + long_name + "\n"),
            0);
  // A name wider than its column is followed straight by the line end.
  EXPECT_NE(text.find("Game file names   :\n " + long_name + "\n\n"), std::string::npos) << text;
}

TEST_F(report_test, a_game_without_files_has_no_name_list) {
  dir_entry main;
  main.name = "gone.exe";
  // The record names 2 files but none were found. The block reports the count passed in, 0, and
  // leaves out the heading of the name list as well as the names.
  log_game_block(main, record("Gone", 10, 2), 0, 0, 0, 0, dir_listing(), "/x/", mystring());
  EXPECT_EQ(log(),
            "Game found        : /x/gone.exe\nDescription       : Gone\nExe size          : 10 Bytes\n"
            "Files found       : 0\nTotal game size   : 0 Bytes\n\n");
}

TEST_F(report_test, an_archive_block) {
  // The size printed is the archive's own 70000, not the 131072 of the record. The flag 1 counts
  // the archive as one deleted file of that same size; 0 drops both deleted lines.
  log_archive_block("/down/games.zip", record("Brass Badger Rally", 131072, 4), 70000, 1, mystring());
  log_archive_block("/down/games.zip", record("Brass Badger Rally", 131072, 4), 70000, 0, mystring());
  EXPECT_EQ(log(),
            "Game found in     : /down/games.zip\nDescription       : Brass Badger Rally\n"
            "File size         : 70000 Bytes\nFiles deleted     : 1\nFiles deleted size: 70000 Bytes\n\n"
            "Game found in     : /down/games.zip\nDescription       : Brass Badger Rally\n"
            "File size         : 70000 Bytes\n\n");
}

TEST_F(report_test, each_games_json_line_names_the_game_it_was_found_as) {
  // Two games, one after the other: each line carries its own number, not
  // the last one identified.
  std::string json_path = tmp.file("report.json");
  run_options.json_file = std::fopen(json_path.c_str(), "wb");
  ASSERT_NE(run_options.json_file, nullptr);
  identified_game first = record("Maze", 100, 1), second = record("Rally", 200, 1);
  first.number = 7;
  second.number = 512;
  dir_entry main;
  main.name = "maze.exe";
  log_game_block(main, first, 1, 100, 0, 0, listing_of({"maze.exe"}), "/g/", mystring());
  log_archive_block("/down/rally.zip", second, 300, 0, mystring());
  log_game_block(main, first, 1, 100, 0, 0, listing_of({"maze.exe"}), "/g/", mystring());
  close_report_file(json_path.c_str(), &run_options.json_file);
  std::vector<uint8_t> b = read_whole_file(json_path);
  std::string text(b.begin(), b.end());
  std::vector<std::string> numbers;
  for (size_t at = 0; (at = text.find("\"game_number\":", at)) != std::string::npos;) {
    at += 14;
    numbers.push_back(text.substr(at, text.find(',', at) - at));
  }
  EXPECT_EQ(numbers, (std::vector<std::string>{"7", "512", "7"})) << text;
}

TEST_F(report_test, log_text_goes_to_the_sink_when_one_is_bound) {
  // The log file from SetUp stays open, so the empty log at the end proves that the sink replaces
  // the file and does not merely copy it.
  program_settings.log_sink = record_sink;
  log_printf("Purgatex Log File.    %s\n\n", "now");
  // Empty text must not reach the sink, or it would add a second, blank entry.
  log_printf("%s", "");
  ASSERT_EQ(sink_lines.size(), 1u);
  EXPECT_EQ(sink_lines[0], "Purgatex Log File.    now\n\n");
  EXPECT_EQ(log(), "");
  // The option holds text back from a sink too: the count stays at 1.
  run_options.log_only_if_found = 1;
  log_printf("held back\n");
  EXPECT_EQ(sink_lines.size(), 1u);
}

TEST_F(report_test, without_a_log_file_the_text_is_dropped) {
  std::fclose(run_options.log_file);
  // Without this the global would still point at the closed stream, and the next write would use
  // it.
  run_options.log_file = nullptr;
  log_printf("nowhere %d\n", 1);
  show_final_results();  // no crash, nothing written
  EXPECT_EQ(log(), "");
}

TEST_F(report_test, the_final_results_and_the_running_totals) {
  run_options.search_path = "/Games";
  // All eight counters differ, so a row that shows the wrong one cannot pass by chance. The size
  // total would come out as 705032704 if it were cut to 32 bits.
  scan_totals.files_checked = 11;
  scan_totals.files_listed = 40;
  scan_totals.games_found = 2;
  scan_totals.game_bytes_total = 5000000000LL;  // past 32 bits
  scan_totals.game_files_total = 7;
  scan_totals.games_deleted = 1;
  scan_totals.files_deleted = 3;
  scan_totals.bytes_deleted = 1234;
  show_running_totals();
  show_final_results();
  // The first six calls come from the running totals, the rest from the final results, ending with
  // the wait for a key. The log below holds one block only, so the running totals write nothing to
  // it.
  std::vector<std::string> expect = {
      "show_labels|totals",     "show_field|1|2",        "show_field|2|1",
      "show_field|3|3",         "show_field|4|1234 Bytes", "show_field|5|/Games",
      "show_status|status|Displaying search results",    "show_labels|results",
      "show_field|1|11",        "show_field|2|2",        "show_field|3|5000000000 Bytes",
      "show_field|4|3",         "show_field|5|1234 Bytes", "wait_key"};
  EXPECT_EQ(guard.fe.calls, expect);
  EXPECT_EQ(log(),
            "\n  SEARCH FINAL RESULTS\n\n"
            "Search Path           : /Games\n"
            "Total files checked   : 11\n"
            "Total files           : 40\n"
            "Games found           : 2\n"
            "Total games size      : 5000000000 Bytes\n"
            "Total games files     : 7\n"
            "Games deleted         : 1\n"
            "Files deleted         : 3\n"
            "Total bytes deleted   : 1234\n"
            "************************************************************************\n");
}

TEST_F(report_test, the_game_panel_shows_the_smaller_size_and_the_name_count) {
  dir_entry main;
  main.name = "maze.exe";
  struct {
    int64_t size;
    const char* row3;
  } cases[] = {{500, "500 Bytes"}, {48213, "48213 Bytes"}, {90000, "48213 Bytes"}};
  for (const auto& c : cases) {
    guard.fe.calls.clear();
    show_game_panel(main, record("Mossy Marble Maze", 48213, 9).record, c.size);
    std::vector<std::string> expect = {"show_labels|game",
                                       "show_field|1|maze.exe",
                                       "show_field|2|Mossy Marble Maze",
                                       std::string("show_field|3|") + c.row3,
                                       "show_field|4|9",
                                       "show_field|5|" + std::to_string(c.size) + " Bytes"};
    EXPECT_EQ(guard.fe.calls, expect);
  }
}

TEST(date_time, the_date_parts_follow_the_date_order) {
  struct tm tm;
  std::memset(&tm, 0, sizeof tm);
  // tm_year counts from 1900 and tm_mon from 0, so 96 and 2 mean March 1996.
  tm.tm_year = 96, tm.tm_mon = 2, tm.tm_mday = 5, tm.tm_hour = 14, tm.tm_min = 5, tm.tm_sec = 9;
  // Order 0 is month, day, year; 1 is day, month, year; 2 is year, month, day; the unknown 7 falls
  // back to 0. Time parts are padded to two digits, the day is not. In the last row the 5 is a
  // literal of its own, since a hex escape would otherwise swallow it as a further digit.
  struct {
    int order;
    const char* sep;
    const char* text;
  } cases[] = {
      {0, "-", "Time: 14:05:09    Date:Mar-5-1996"},
      {1, ".", "Time: 14:05:09    Date:5.Mar.1996"},
      {2, "/", "Time: 14:05:09    Date:1996/Mar/5"},
      {7, "-", "Time: 14:05:09    Date:Mar-5-1996"},  // an order no system defines
      {2, "\xE3\x83\xBB", "Time: 14:05:09    Date:1996\xE3\x83\xBBMar\xE3\x83\xBB" "5"},
  };
  for (const auto& c : cases) EXPECT_EQ(std::string(date_time_text(tm, c.order, c.sep, 0).c_str()), c.text);
  tm.tm_mon = 11, tm.tm_mday = 31, tm.tm_hour = 0, tm.tm_min = 0, tm.tm_sec = 0, tm.tm_year = 124;
  EXPECT_EQ(std::string(date_time_text(tm, 1, "/", 0).c_str()), "Time: 00:00:00    Date:31/Dec/2024");
  // The last argument picks the other form: date before time, always with spaces, so the slash
  // passed in does not appear.
  EXPECT_EQ(std::string(date_time_text(tm, 0, "/", 1).c_str()), "Date and Time: Dec 31 2024  00:00:00");
}

TEST(date_time, the_separator_is_one_whole_character_or_a_slash) {
  struct {
    const char* locale_sep;
    const char* used;
  } cases[] = {
      {".", "."}, {"-", "-"}, {"/", "/"},
      {"\xE3\x83\xBB", "\xE3\x83\xBB"},  // one character of three bytes, whole
      {"\xE5\xB9\xB4", "\xE5\xB9\xB4"},
      {"", "/"},                          // the locale has no one separator
      {"-/", "/"},                        // more than one character
      {"\xE5\xB9\xB4\xE6\x9C\x88", "/"},
      {"\xE5", "/"},                      // a lone lead byte
      {"\xB7", "/"},                      // a byte of another code page
      {"\t", "/"},                        // no control character
  };
  // PrintToString escapes the bytes, which keeps a failure readable for the control character and
  // the incomplete sequences.
  for (const auto& c : cases)
    EXPECT_EQ(std::string(date_separator_of(c.locale_sep).c_str()), c.used) << testing::PrintToString(c.locale_sep);
}

TEST(date_time, the_header_text_is_the_current_time) {
  recording_guard guard;
  program_settings.windows_date_form = 0;
  time_t before = time(nullptr);
  std::string text = date_time_string();
  int order = 0;
  mystring sep;
  os_date_order(&order, &sep);
  // The expected text takes the system's own order and separator through the same reduction, so
  // the test does not depend on the locale of the machine.
  sep = date_separator_of(sep.c_str());
  // Built from the same clock within a second or two.
  bool matched = false;
  // The second may change between reading the clock and building the text, so the start time and
  // the two seconds after it are each tried.
  for (time_t t = before; t <= before + 2 && !matched; ++t) {
    // localtime returns a pointer to static storage, hence the copy.
    struct tm tm = *std::localtime(&t);
    matched = text == date_time_text(tm, order, sep.c_str(), 0).c_str();
  }
  EXPECT_TRUE(matched) << text;
}

TEST(close_report, an_empty_file_goes_and_a_written_one_stays) {
  temp_dir tmp;
  recording_guard guard;
  struct {
    const char* content;
    bool stays;
  } cases[] = {{"", false}, {"x", true}, {"Purgatex Log File.\n", true}};
  for (const auto& c : cases) {
    std::string path = tmp.file("r.log");
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(c.content, f);
    EXPECT_EQ(close_report_file(path.c_str(), &f), 1);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(std::filesystem::exists(std::filesystem::u8path(path)), c.stays) << c.content;
    // A second close of the same file does nothing.
    EXPECT_EQ(close_report_file(path.c_str(), &f), 0);
  }
  FILE* none = nullptr;
  std::string other = tmp.write("other.log", "keep");
  EXPECT_EQ(close_report_file(other.c_str(), &none), 0);
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::u8path(other)));
}

TEST(close_report, a_stream_that_wrote_nothing_never_removes_what_others_wrote) {
  temp_dir tmp;
  recording_guard guard;
  // Written before the stream was opened for appending, or by another
  // writer after it was opened (and emptied the file).
  const char* modes[] = {"ab", "wb"};
  for (const char* mode : modes) {
    SCOPED_TRACE(mode);
    std::string path = tmp.write("shared.log", "written before\n");
    FILE* f = std::fopen(path.c_str(), mode);
    ASSERT_NE(f, nullptr);
    if (mode[0] == 'w') tmp.write("shared.log", "written before\n");
    close_report_file(path.c_str(), &f);
    std::vector<uint8_t> b = read_whole_file(path);
    EXPECT_EQ(std::string(b.begin(), b.end()), "written before\n");
  }
}

}  // namespace

namespace {

// The two report files and the fatal text a failed write of each gives.
const struct {
  bool mif;
  const char* message;
} write_failures[] = {{false, "Fatal Error: Cannot write Log File"}, {true, "Fatal Error: Cannot write MIF file"}};

// Writes a first line to the MIF file or the log and answers the exit code
// of the fatal end it came to, or -1 when it went on.
int write_first_line(bool mif) {
  try {
    if (mif)
      write_mif_text("{\"x\", 1}\n");
    else
      log_printf("Purgatex Log File.\n");
  } catch (const fatal_exit& e) {
    return e.code;
  }
  // No exit code under test is -1, so a run that went on cannot be taken for a fatal end with code
  // 1.
  return -1;
}

// A stream that takes no writes stands for a full disk: each write fails.
TEST(report_write, a_failed_write_of_the_log_or_the_mif_file_ends_the_run) {
  for (const auto& c : write_failures) {
    SCOPED_TRACE(c.message);
    temp_dir tmp;
    recording_guard guard;
    program_settings.log_sink = nullptr;
    std::string path = tmp.write("full.txt", "");
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    (c.mif ? run_options.mif_file : run_options.log_file) = f;
    EXPECT_EQ(write_first_line(c.mif), 1);
    ASSERT_EQ(guard.fe.messages().size(), 1u);
    EXPECT_EQ(guard.fe.messages()[0], c.message);
    // The exit clean-up writes nothing more and does not fail again.
    EXPECT_NO_THROW(log_printf("more\n"));
    EXPECT_EQ(write_mif_text("{\"y\", 1}\n"), 0);
    EXPECT_EQ(guard.fe.messages().size(), 1u);
  }
}

// A sound write goes on as before.
TEST(report_write, written_text_does_not_end_the_run) {
  temp_dir tmp;
  recording_guard guard;
  program_settings.log_sink = nullptr;
  std::string path = tmp.file("ok.log");
  run_options.log_file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(run_options.log_file, nullptr);
  EXPECT_NO_THROW(log_printf("line\n"));
  EXPECT_TRUE(guard.fe.messages().empty());
  std::vector<uint8_t> b = read_whole_file(path);
  EXPECT_EQ(std::string(b.begin(), b.end()), "line\n");
}

// A disk that is full: the log or the MIF file opened as the program opens
// them on a device that takes no byte (ENOSPC). The run ends with the
// program's error text.
TEST(report_write, a_full_disk_under_the_log_or_the_mif_file_ends_the_run) {
#ifdef _WIN32
  GTEST_SKIP() << "a full device is made with mknod";
#else
  if (geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
  for (const auto& c : write_failures) {
    SCOPED_TRACE(c.message);
    temp_dir tmp;
    recording_guard guard;
    program_settings.log_sink = nullptr;
    std::string path = tmp.file("full");
    ASSERT_EQ(0, mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 7)));
    FILE* f = os_open_report(path.c_str());
    ASSERT_NE(f, nullptr);
    (c.mif ? run_options.mif_file : run_options.log_file) = f;
    EXPECT_EQ(write_first_line(c.mif), 1);
    EXPECT_EQ(guard.fe.messages(), std::vector<std::string>{c.message});
    // The device is still a device: closing the stream removes nothing.
    FILE** stream = c.mif ? &run_options.mif_file : &run_options.log_file;
    if (*stream) close_report_file(path.c_str(), stream);
    struct stat st;
    ASSERT_EQ(0, lstat(path.c_str(), &st));
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
#endif
}

}  // namespace
