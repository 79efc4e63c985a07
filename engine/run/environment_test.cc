// The settings of the environment: read once into the run record, with a
// fatal report for a bad value where it matters.
#include "engine/run/environment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/test_support/recording_front_end.h"
#include "platform/os.h"

namespace {

const char* const setting_names[] = {"PURGATEX", "PURGATEX_READAHEAD", "PURGATEX_UNPACK_SECONDS",
                                     "PURGATEX_UNPACK_BYTES", "TMP", "temp"};
const size_t setting_count = sizeof setting_names / sizeof setting_names[0];

// The settings as a case gives them (null: unset; the ones it leaves out
// unset too), put back at the end.
struct settings_guard {
  std::vector<std::string> old;
  std::vector<bool> had;
  explicit settings_guard(const std::vector<const char*>& values) {
    for (size_t i = 0; i < setting_count; ++i) {
      const char* v = os_getenv(setting_names[i]);
      had.push_back(v != nullptr);
      old.push_back(v ? v : "");
      os_setenv(setting_names[i], i < values.size() ? values[i] : nullptr);
    }
  }
  ~settings_guard() {
    for (size_t i = 0; i < setting_count; ++i) os_setenv(setting_names[i], had[i] ? old[i].c_str() : nullptr);
  }
};

TEST(environment, every_setting_is_read_once_into_the_run) {
  struct env_case {
    std::vector<const char*> values;  // PURGATEX, _READAHEAD, _UNPACK_SECONDS, _UNPACK_BYTES, TMP, temp
    const char* purgatex;             // purgatex_setting(); null: unset
    int workers, seconds;
    int64_t bytes;
    const char* tmp;  // the scratch places handed on: TMP, then temp
    const char* temp;
  };
  // Whether TMP names a usable directory is not asked here: the place is
  // tried when the scratch directory is made.
  const env_case cases[] = {
      {{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}, nullptr, default_readahead_workers,
       default_unpack_seconds, default_unpack_bytes, "", ""},
      {{"db2", "0", "0", "0", "scratch", "spare"}, "db2", 0, 0, 0, "scratch", "spare"},
      {{"db", "64", "30", "64K", "", "spare"}, "db", 64, 30, 65536, "", "spare"},
      {{"db", "3", "2147483647", "2G", "no such dir", nullptr}, "db", 3, 0x7FFFFFFF, int64_t(2) << 30,
       "no such dir", ""},
      {{nullptr, nullptr, nullptr, "3m", nullptr, "spare"}, nullptr, default_readahead_workers,
       default_unpack_seconds, 3 << 20, "", "spare"},
  };
  for (const env_case& c : cases) {
    recording_guard g;
    settings_guard s(c.values);
    read_environment();
    SCOPED_TRACE(c.values[1] ? c.values[1] : "unset");
    if (c.purgatex) {
      ASSERT_NE(purgatex_setting(), nullptr);
      EXPECT_STREQ(purgatex_setting(), c.purgatex);
    } else {
      EXPECT_EQ(purgatex_setting(), nullptr);
    }
    EXPECT_EQ(the_run.environment.readahead_workers, c.workers);
    EXPECT_EQ(the_run.environment.unpack_seconds, c.seconds);
    EXPECT_EQ(the_run.environment.unpack_bytes, c.bytes);
    EXPECT_EQ(exit_code_of(unpack_limits_check), -1);
    const char* bases[3] = {"x", "x", "x"};
    scratch_bases(bases);
    EXPECT_STREQ(bases[0], c.tmp);
    EXPECT_STREQ(bases[1], c.temp);
    EXPECT_EQ(bases[2], nullptr);
    // Read once: a later change of the environment is not seen.
    os_setenv("PURGATEX_READAHEAD", "1");
    os_setenv("TMP", "later");
    os_setenv("temp", nullptr);
    EXPECT_EQ(the_run.environment.readahead_workers, c.workers);
    scratch_bases(bases);
    EXPECT_STREQ(bases[0], c.tmp);
    EXPECT_STREQ(bases[1], c.temp);
  }
}

TEST(environment, a_bad_read_ahead_setting_ends_a_search_at_once_and_not_a_tool) {
  for (const char* bad : {"65", "", "two", "-1", "2k", " 2", "2 "}) {
    SCOPED_TRACE(bad);
    recording_guard g;
    settings_guard s({nullptr, bad, nullptr, nullptr});
    EXPECT_EQ(exit_code_of([] { read_environment(); }), 1);
    EXPECT_EQ(g.fe.messages(), std::vector<std::string>{std::string("Fatal Error: Bad value of PURGATEX_READAHEAD: ") + bad});
    g.fe.calls.clear();
    EXPECT_EQ(exit_code_of([] { read_environment(0); }), -1);
    EXPECT_EQ(the_run.environment.readahead_workers, default_readahead_workers);
    EXPECT_TRUE(g.fe.calls.empty());
  }
}

TEST(environment, a_bad_unpack_limit_is_told_only_when_archives_are_looked_into) {
  struct bad_case {
    const char* seconds;
    const char* bytes;
    const char* told;
  };
  const bad_case cases[] = {
      {"soon", nullptr, "Fatal Error: Bad value of PURGATEX_UNPACK_SECONDS: soon"},
      {"2147483648", nullptr, "Fatal Error: Bad value of PURGATEX_UNPACK_SECONDS: 2147483648"},
      {"1K", nullptr, "Fatal Error: Bad value of PURGATEX_UNPACK_SECONDS: 1K"},
      {nullptr, "5KB", "Fatal Error: Bad value of PURGATEX_UNPACK_BYTES: 5KB"},
      {nullptr, "9999999999G", "Fatal Error: Bad value of PURGATEX_UNPACK_BYTES: 9999999999G"},
      {"+5", "ten", "Fatal Error: Bad value of PURGATEX_UNPACK_SECONDS: +5"},  // the first one is told
      {"5", "ten", "Fatal Error: Bad value of PURGATEX_UNPACK_BYTES: ten"},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.told);
    recording_guard g;
    settings_guard s({nullptr, nullptr, c.seconds, c.bytes});
    EXPECT_EQ(exit_code_of([] { read_environment(); }), -1);
    EXPECT_TRUE(g.fe.calls.empty());
    EXPECT_EQ(exit_code_of(unpack_limits_check), 1);
    EXPECT_EQ(g.fe.messages(), std::vector<std::string>{c.told});
  }
}

TEST(environment, numbers_of_settings) {
  struct number_case {
    const char* text;
    int suffix;
    int ok;
    int64_t value;
  };
  const number_case cases[] = {
      {"0", 0, 1, 0},         {"30", 0, 1, 30},       {"30", 1, 1, 30},   {"64K", 1, 1, 65536},
      {"3m", 1, 1, 3 << 20},  {"2G", 1, 1, int64_t(2) << 30},           {"2G", 0, 0, 0},
      {"", 1, 0, 0},          {"-5", 1, 0, 0},        {"+5", 1, 0, 0},    {" 5", 1, 0, 0},
      {"5 ", 1, 0, 0},        {"5KB", 1, 0, 0},       {"ten", 1, 0, 0},   {"99999999999999999999", 1, 0, 0},
      {"9999999999G", 1, 0, 0},
  };
  for (const number_case& c : cases) {
    int64_t v = -1;
    EXPECT_EQ(parse_setting_number(c.text, c.suffix, &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

}  // namespace
