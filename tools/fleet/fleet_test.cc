// purgafleet's load and summary over small hand-made reports: figures
// checked against the reports, reloads, damaged reports and later runs.
#include "tools/fleet/fleet.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

struct fleet_fixture : ::testing::Test {
  fs::path dir;
  std::string db;
  void SetUp() override {
    std::string t = (fs::path(::testing::TempDir()) / "fleet-XXXXXX").string();
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    dir = t;
    db = (dir / "fleet.db").string();
  }
  void TearDown() override { fs::remove_all(dir); }

  static std::string game(const std::string& host, const std::string& start, int number, long long size,
                          const std::string& outcome) {
    json o = {{"kind", "game"}, {"host", host}, {"start_time", start}, {"search_path", "/"},
              {"game_number", number}, {"description", "Game " + std::to_string(number)}, {"exe_size", 100},
              {"in_archive", false}, {"program", "/g/" + std::to_string(number) + ".EXE"},
              {"files", json::array()}, {"file_count", 2}, {"total_size", size}, {"outcome", outcome},
              {"files_deleted", outcome == "deleted" ? 2 : 0}, {"bytes_deleted", outcome == "deleted" ? size : 0}};
    return o.dump() + "\n";
  }
  static std::string results(const std::string& host, const std::string& start) {
    json o = {{"kind", "results"}, {"host", host}, {"start_time", start}, {"search_path", "/"}};
    return o.dump() + "\n";
  }
  std::string write(const std::string& name, const std::string& text) {
    std::ofstream((dir / name).string(), std::ios::binary) << text;
    return (dir / name).string();
  }
  json summary() {
    std::string out, errors;
    EXPECT_EQ(fleet_summary(db, summary_json, &out, &errors), fleet_ok) << errors;
    return json::parse(out);
  }
  int load(const std::vector<std::string>& files, std::string* errors) {
    return fleet_load(db, files, errors, false);
  }
};

json find(const json& rows, const char* key, const json& value) {
  for (const json& r : rows)
    if (r[key] == value) return r;
  return json();
}

TEST_F(fleet_fixture, SummaryAddsUpTheReportsAndAReloadCountsOnce) {
  const char* t1 = "2026-01-01T08:00:00Z";
  std::string a = write("a.json", game("pc1", t1, 7, 1000, "found") + game("pc1", t1, 9, 50, "found") +
                                       results("pc1", t1));
  std::string b = write("b.json", game("pc2", t1, 7, 1200, "deleted") + results("pc2", t1));
  std::string c = write("c.json", results("pc3", t1));  // a host with no games
  std::string errors;
  ASSERT_EQ(load({a, b, c}, &errors), fleet_ok) << errors;
  ASSERT_EQ(load({a, b}, &errors), fleet_ok) << errors;  // the same reports again
  json s = summary();
  ASSERT_EQ(s["hosts"].size(), 3u);
  json pc1 = find(s["hosts"], "host", "pc1");
  EXPECT_EQ(pc1["copies"], 2);
  EXPECT_EQ(pc1["bytes"], 1050);
  EXPECT_EQ(pc1["runs"], 1);
  EXPECT_EQ(pc1["still_there"], 2);
  EXPECT_EQ(pc1["last_seen"], t1);
  json pc3 = find(s["hosts"], "host", "pc3");
  EXPECT_EQ(pc3["copies"], 0);
  json g7 = find(s["games"], "game", 7);
  EXPECT_EQ(g7["hosts"], 2);
  EXPECT_EQ(g7["copies"], 2);
  EXPECT_EQ(g7["bytes"], 2200);
  EXPECT_EQ(g7["deleted"], 1);
  EXPECT_EQ(g7["still_there"], 1);
  // The game on most hosts comes first.
  EXPECT_EQ(s["games"][0]["game"], 7);

  std::string out;
  ASSERT_EQ(fleet_summary(db, summary_csv, &out, &errors), fleet_ok);
  EXPECT_NE(out.find("host,pc1,2026-01-01T08:00:00Z,1,2,1050,0,2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("game,7,Game 7,2,2,2200,2026-01-01T08:00:00Z,1,1\n"), std::string::npos) << out;
}

TEST_F(fleet_fixture, TheLatestRunOfAHostSaysWhatIsLeft) {
  std::string first = write("1.json", game("pc1", "2026-01-01T08:00:00Z", 7, 1000, "found") +
                                          results("pc1", "2026-01-01T08:00:00Z"));
  std::string second = write("2.json", game("pc1", "2026-01-02T08:00:00Z", 7, 1000, "deleted") +
                                           results("pc1", "2026-01-02T08:00:00Z"));
  std::string errors;
  // Loaded out of order: the later run still wins.
  ASSERT_EQ(load({second, first}, &errors), fleet_ok) << errors;
  json s = summary();
  json pc1 = find(s["hosts"], "host", "pc1");
  EXPECT_EQ(pc1["runs"], 2);
  EXPECT_EQ(pc1["still_there"], 0);
  EXPECT_EQ(pc1["last_seen"], "2026-01-02T08:00:00Z");
  EXPECT_EQ(find(s["games"], "game", 7)["deleted"], 1);
}

// The lines naming archives a run could not look into count no game; an
// unknown kind of line still refuses the report.
TEST_F(fleet_fixture, ArchivesNotLookedIntoAreNoGames) {
  const char* t = "2026-01-01T08:00:00Z";
  json skipped = {{"kind", "skipped_archive"}, {"host", "pc1"}, {"start_time", t}, {"search_path", "/"},
                  {"archive", "/g/x.zip"}, {"reason", "damaged"}};
  std::string a = write("a.json", game("pc1", t, 7, 1000, "found") + skipped.dump() + "\n" + results("pc1", t));
  std::string errors;
  ASSERT_EQ(load({a}, &errors), fleet_ok) << errors;
  json pc1 = find(summary()["hosts"], "host", "pc1");
  EXPECT_EQ(pc1["copies"], 1);
  skipped["kind"] = "something_else";
  skipped["host"] = "pc2";
  std::string b = write("b.json", skipped.dump() + "\n" + results("pc2", t));
  EXPECT_EQ(load({b}, &errors), fleet_refused);
  EXPECT_NE(errors.find("unknown kind"), std::string::npos) << errors;
}

TEST_F(fleet_fixture, ADamagedReportIsRefusedWhole) {
  const char* t = "2026-01-01T08:00:00Z";
  std::string good = write("good.json", game("pc1", t, 7, 1000, "found") + results("pc1", t));
  const std::string ok_line = game("pc2", t, 7, 10, "found");
  struct {
    const char* name;
    std::string text;
    const char* where;
  } cases[] = {
      {"bad.json", ok_line + "{\"kind\":\"game\",\"host\":\n" + results("pc2", t), "bad.json:2:"},
      {"cut.json", ok_line + ok_line.substr(0, 30), "cut.json:2:"},
      {"missing.json", ok_line + "{\"kind\":\"game\",\"host\":\"pc2\",\"start_time\":\"x\",\"search_path\":\"/\"}\n",
       "missing.json:2:"},
      {"mixed.json", ok_line + game("pc9", t, 3, 10, "found"), "mixed.json:2:"},
      {"after.json", ok_line + results("pc2", t) + ok_line, "after.json:3:"},
      {"empty.json", "", "empty.json"},
  };
  for (const auto& c : cases) {
    std::string bad = write(c.name, c.text);
    std::string errors;
    EXPECT_EQ(load({good, bad}, &errors), fleet_refused) << c.name;
    EXPECT_NE(errors.find(c.where), std::string::npos) << errors;
    json s = summary();
    // Nothing of the damaged report, all of the good one.
    EXPECT_TRUE(find(s["hosts"], "host", "pc2").is_null()) << c.name;
    EXPECT_EQ(find(s["hosts"], "host", "pc1")["copies"], 1) << c.name;
  }
}

TEST_F(fleet_fixture, NamesThatAreNotUtf8AreStoredExactly) {
  json o = json::parse(game("pc1", "2026-01-01T08:00:00Z", 7, 5, "found"));
  o["host"] = "r\xEF\xBF\xBDm";
  o["host_hex"] = "72e96d";
  std::string f = write("a.json", o.dump() + "\n");
  std::string errors;
  ASSERT_EQ(load({f}, &errors), fleet_ok) << errors;
  std::string out;
  ASSERT_EQ(fleet_summary(db, summary_text, &out, &errors), fleet_ok);
  EXPECT_NE(out.find("r\xE9m"), std::string::npos);
}

TEST_F(fleet_fixture, ARunTellsChangesOnlyWhenItsHostsGamesMoved) {
  // One host's runs day by day, each loaded after the one before.
  struct {
    const char* day;
    std::string games;  // the run's game lines
    size_t changed;     // 1: the run tells the fleet something new
  } runs[] = {
      {"01", game("pc1", "2026-01-01T08:00:00Z", 7, 10, "found"), 1},              // a host not seen before
      {"02", game("pc1", "2026-01-02T08:00:00Z", 7, 10, "found"), 0},              // the same game again
      {"03", game("pc1", "2026-01-03T08:00:00Z", 7, 10, "found") +
                 game("pc1", "2026-01-03T08:00:00Z", 9, 5, "kept"), 1},            // a game more
      {"04", game("pc1", "2026-01-04T08:00:00Z", 9, 5, "found") +
                 game("pc1", "2026-01-04T08:00:00Z", 7, 10, "found"), 0},          // the same two, another order
      {"05", game("pc1", "2026-01-05T08:00:00Z", 7, 10, "deleted") +
                 game("pc1", "2026-01-05T08:00:00Z", 9, 5, "found"), 1},           // one deleted
      {"06", game("pc1", "2026-01-06T08:00:00Z", 9, 5, "found"), 0},               // nothing more gone
      {"07", "", 1},                                                               // the last one gone elsewhere
      {"08", "", 0},                                                               // nothing, as before
  };
  for (const auto& r : runs) {
    std::string start = std::string("2026-01-") + r.day + "T08:00:00Z";
    std::string f = write(std::string(r.day) + ".json", r.games + results("pc1", start));
    std::string errors;
    fleet_tally t;
    ASSERT_EQ(fleet_load(db, {f}, &errors, false, &t), fleet_ok) << errors;
    EXPECT_EQ((std::vector<size_t>{t.read, t.added, t.changed, t.known, t.refused}),
              (std::vector<size_t>{1, 1, r.changed, 0, 0}))
        << "day " << r.day;
    // The same report again is already there and tells nothing.
    ASSERT_EQ(fleet_load(db, {f}, &errors, false, &t), fleet_ok) << errors;
    EXPECT_EQ((std::vector<size_t>{t.added, t.changed, t.known}), (std::vector<size_t>{0, 0, 1})) << "day " << r.day;
  }
  fleet_tally t;
  t.read = 9, t.added = 4, t.changed = 2, t.known = 3, t.refused = 2;
  EXPECT_EQ(fleet_tally_line(t), "9 reports: 4 added (2 with changes), 3 already there, 2 refused\n");
}

TEST_F(fleet_fixture, SummaryOfAMissingDatabaseFails) {
  std::string out, errors;
  EXPECT_EQ(fleet_summary((dir / "none.db").string(), summary_text, &out, &errors), fleet_failed);
  EXPECT_FALSE(fs::exists(dir / "none.db"));
}

}  // namespace
