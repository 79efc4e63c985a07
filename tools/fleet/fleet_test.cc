// purgafleet's load, summary, prune and check over small hand-made reports:
// figures checked against the reports, reloads, damaged reports, later runs,
// search paths, cut-short runs, wrong clocks, PCs of one host name and the
// upgrade of a database of the first version.
#include "tools/fleet/fleet.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tools/fleet/fleet_runs.h"
#include "tools/fleet/fleet_sql.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// One run of one PC, written as purgatex writes its report.
struct run {
  struct game_spec {
    int number;
    std::string program;
    long long size;
    std::string outcome;
  };
  std::string host = "pc1", machine_id = "", run_id = "", start = "2026-01-01T08:00:00Z", path = "/";
  std::vector<game_spec> games;
  bool complete = true;

  json head(const char* kind) const {
    json o = {{"kind", kind}, {"host", host}, {"start_time", start}, {"search_path", path}};
    if (!machine_id.empty()) o["machine_id"] = machine_id;
    if (!run_id.empty()) o["run_id"] = run_id;
    return o;
  }
  run& game(int number, const std::string& program, long long size, const std::string& outcome) {
    games.push_back({number, program, size, outcome});
    return *this;
  }
  json game_line(const game_spec& g) const {
    json o = head("game");
    bool gone = g.outcome == "deleted";
    o.update({{"game_number", g.number}, {"description", "Game " + std::to_string(g.number)}, {"exe_size", 100},
              {"in_archive", false}, {"program", g.program},
              {"files", {{{"name", "G.EXE"}, {"size", g.size}, {"deleted", gone}}}}, {"file_count", 1},
              {"total_size", g.size}, {"outcome", g.outcome}, {"files_deleted", gone ? 1 : 0},
              {"bytes_deleted", gone ? g.size : 0}});
    return o;
  }
  std::string text() const {
    std::string out;
    for (const game_spec& g : games) out += game_line(g).dump() + "\n";
    if (complete) {
      json r = head("results");
      r.update({{"end_time", start}, {"mode", "log"}, {"files_checked", 10}, {"games_found", games.size()},
                {"game_bytes", 0}, {"game_files", games.size()}, {"games_deleted", 0}, {"files_deleted", 0},
                {"bytes_deleted", 0}});
      out += r.dump() + "\n";
    }
    return out;
  }
};

// A time so many days before now, as the reports write it.
std::string days_ago(double days) {
  return fleet_time_text(static_cast<int64_t>(std::time(nullptr) - days * 86400));
}

struct fleet_fixture : ::testing::Test {
  fs::path dir;
  std::string db;
  int files = 0;
  void SetUp() override {
    // mkdtemp overwrites the six X's in place, so it needs a writable buffer, and t holds the real
    // directory name afterwards.
    std::string t = (fs::path(::testing::TempDir()) / "fleet-XXXXXX").string();
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    dir = t;
    // This is only a path. The first load in a test has to create the database.
    db = (dir / "fleet.db").string();
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string write(const std::string& text) {
    std::string path = (dir / ("r" + std::to_string(++files) + ".json")).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::string write(const run& r) { return write(r.text()); }
  int load(const std::vector<std::string>& paths, fleet_tally* t = nullptr, std::string* errors = nullptr) {
    fleet_tally own;
    std::string own_errors;
    int rc = fleet_load(db, paths, fleet_load_options(), errors ? errors : &own_errors, t ? t : &own);
    if (!errors) {
      EXPECT_EQ(own_errors, "");
    }
    return rc;
  }
  json summary() {
    std::string out, errors;
    EXPECT_EQ(fleet_summary(db, summary_json, tables_both, &out, &errors), fleet_ok) << errors;
    return json::parse(out);
  }
  json host(const std::string& name) {
    json s = summary();
    for (const json& h : s["hosts"])
      if (h["host"] == name) return h;
    return json();
  }
  // One value of one SELECT on the database, as text.
  std::string sql(const std::string& query) {
    fleet_db d;
    std::string errors;
    EXPECT_TRUE(fleet_open(db, fleet_open_read, 5, &d, &errors)) << errors;
    statement s(d, query.c_str());
    return s.step() ? s.col_text(0) : "(none)";
  }
};

// Returns a copy of the first matching row, or a null value when none matches, which the
// damaged-report test checks for. Every row searched must have the key, since indexing a const
// json object does not add a missing one.
json find(const json& rows, const char* key, const json& value) {
  for (const json& r : rows)
    if (r[key] == value) return r;
  return json();
}

TEST_F(fleet_fixture, SummaryAddsUpTheReportsAndAReloadCountsOnce) {
  run a, b, c;
  a.game(7, "/g/7.EXE", 1000, "found").game(9, "/g/9.EXE", 50, "found");
  b.host = "pc2";
  b.game(7, "/g/7.EXE", 1200, "deleted");
  c.host = "pc3";  // a PC with no games
  std::vector<std::string> files = {write(a), write(b), write(c)};
  fleet_tally t;
  ASSERT_EQ(load(files, &t), fleet_ok);
  EXPECT_EQ(fleet_tally_line(t), "3 reports: 3 added (3 with changes), 0 already there, 0 refused\n");
  ASSERT_EQ(load({files[0], files[1]}, &t), fleet_ok);  // the same reports again
  EXPECT_EQ(fleet_tally_line(t), "2 reports: 0 added (0 with changes), 2 already there, 0 refused\n");
  json s = summary();
  ASSERT_EQ(s["hosts"].size(), 3u);
  json pc1 = find(s["hosts"], "host", "pc1");
  EXPECT_EQ(pc1["copies"], 2);
  EXPECT_EQ(pc1["bytes"], 1050);
  EXPECT_EQ(pc1["runs"], 1);
  EXPECT_EQ(pc1["still_there"], 2);
  EXPECT_EQ(pc1["last_seen"], "2026-01-01T08:00:00Z");
  EXPECT_EQ(find(s["hosts"], "host", "pc3")["copies"], 0);
  json g7 = find(s["games"], "game", 7);
  EXPECT_EQ((std::vector<int>{g7["hosts"], g7["hosts_now"], g7["copies"], g7["bytes"], g7["deleted"],
                              g7["still_there"], g7["deleted_ever"]}),
            (std::vector<int>{2, 1, 2, 2200, 1, 1, 1}));
  // The game on most PCs comes first.
  EXPECT_EQ(s["games"][0]["game"], 7);

  // CSV: one table a call, a header line first.
  std::string out, errors;
  ASSERT_EQ(fleet_summary(db, summary_csv, tables_both, &out, &errors), fleet_ok);
  EXPECT_EQ(out.substr(0, out.find('\n')),
            "host,machine_id,last_seen,runs,copies,bytes,deleted,still_there,cut_short,clock_off,name_shared");
  EXPECT_NE(out.find("\npc1,,2026-01-01T08:00:00Z,1,2,1050,0,2,0,1,0\n"), std::string::npos) << out;
  ASSERT_EQ(fleet_summary(db, summary_csv, tables_games, &out, &errors), fleet_ok);
  EXPECT_EQ(out.substr(0, out.find('\n')),
            "game,description,hosts,hosts_now,copies,bytes,last_seen,deleted,still_there,deleted_ever,"
            "bytes_deleted_ever");
}

TEST_F(fleet_fixture, TheLatestRunOfAPcSaysWhatIsLeft) {
  run first, second;
  first.game(7, "/g/7.EXE", 1000, "found");
  second.start = "2026-01-02T08:00:00Z";
  second.game(7, "/g/7.EXE", 1000, "deleted");
  // Loaded out of order in one load: the later start still wins.
  ASSERT_EQ(load({write(second), write(first)}), fleet_ok);
  json pc1 = host("pc1");
  EXPECT_EQ(pc1["runs"], 2);
  EXPECT_EQ(pc1["still_there"], 0);
  EXPECT_EQ(pc1["deleted"], 1);
  EXPECT_EQ(pc1["last_seen"], "2026-01-02T08:00:00Z");
}

TEST_F(fleet_fixture, ADamagedReportIsRefusedWholeAndTheOthersAreAdded) {
  run good;
  good.game(7, "/g/7.EXE", 1000, "found");
  run other;
  other.host = "pc2";
  other.game(7, "/g/7.EXE", 10, "found");
  const std::string ok_line = other.game_line(other.games[0]).dump() + "\n";
  const std::string end = other.text().substr(ok_line.size());
  run foreign = other;
  foreign.host = "pc9";
  foreign.complete = false;
  struct {
    const char* name;
    std::string text;
    const char* where;
  } cases[] = {
      {"not JSON", ok_line + "{\"kind\":\"game\",\"host\":\n" + end, ":2: damaged report line (not JSON: "},
      {"cut short", ok_line + ok_line.substr(0, 30), ":2: damaged report line (cut short: no line end)"},
      {"a member missing", ok_line + R"({"kind":"results","host":"pc2","start_time":"2026-01-01T08:00:00Z",)"
                                     R"("search_path":"/"})" "\n",
       ":2: damaged report line (end_time: missing)"},
      {"another run", ok_line + foreign.text() + end, ":2: damaged report line (a line of another run)"},
      {"after the results", ok_line + end + ok_line, ":3: damaged report line (a line after the results)"},
      {"empty", "", ": empty report"},
      {"a blank line", ok_line + "\n" + end, ":2: damaged report line (not JSON: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(db);
    std::string bad = write(c.text);
    std::string errors;
    fleet_tally t;
    EXPECT_EQ(load({write(good), bad}, &t, &errors), fleet_refused);
    EXPECT_EQ(errors.find(bad + c.where), 0u) << errors;
    EXPECT_EQ((std::vector<size_t>{t.read, t.added, t.refused}), (std::vector<size_t>{2, 1, 1}));
    // Nothing of the damaged report, all of the good one.
    EXPECT_TRUE(host("pc2").is_null());
    EXPECT_EQ(host("pc1")["copies"], 1);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM games"), "1");
  }
}

// The lines naming archives a run could not look into count no game and
// end nothing; a line of a kind no report has refuses the report.
TEST_F(fleet_fixture, ArchivesNotLookedIntoAreNoGames) {
  run a;
  a.game(7, "/g/7.EXE", 1000, "found");
  json skipped = a.head("skipped_archive");
  skipped.update({{"archive", "/g/x.zip"}, {"reason", "damaged"}});
  std::string text = a.text();
  text.insert(0, skipped.dump() + "\n");
  ASSERT_EQ(load({write(text)}), fleet_ok);
  json pc1 = host("pc1");
  EXPECT_EQ(pc1["copies"], 1);
  EXPECT_EQ(pc1["cut_short"], 0) << "the results line still ends the run";
  run b;
  b.host = "pc2";
  for (const char* bad : {"\"reason\":\"lost\"", "\"kind\":\"something_else\""}) {
    json o = b.head("skipped_archive");
    o.update({{"archive", "/g/x.zip"}, {"reason", "damaged"}});
    std::string line = o.dump();
    std::string key = std::string(bad).substr(0, std::string(bad).find(':') + 1);
    size_t at = line.find(key);
    line.replace(at, line.find_first_of(",}", at) - at, bad);
    std::string errors;
    fleet_tally t;
    EXPECT_EQ(load({write(line + "\n" + b.text())}, &t, &errors), fleet_refused) << bad;
    EXPECT_NE(errors.find("damaged report line"), std::string::npos) << errors;
  }
}

TEST_F(fleet_fixture, NamesThatAreNotUtf8AreStoredExactly) {
  run r;
  r.game(7, "/g/7.EXE", 5, "found");
  json line = r.game_line(r.games[0]);
  line["host"] = "r\xEF\xBF\xBDm";
  line["host_hex"] = "72e96d";
  ASSERT_EQ(load({write(line.dump() + "\n")}), fleet_ok);
  std::string out, errors;
  ASSERT_EQ(fleet_summary(db, summary_text, tables_hosts, &out, &errors), fleet_ok);
  // Stored as the bytes they were; shown escaped, as a terminal cannot
  // show them.
  EXPECT_EQ(sql("SELECT hex(host) FROM pcs"), "72E96D");
  EXPECT_NE(out.find("r\\xe9m"), std::string::npos) << out;
}

TEST_F(fleet_fixture, ALoadTellsChangesOnlyWhenAPcsGamesMoved) {
  // One PC's runs day by day, each loaded after the one before.
  struct {
    const char* day;
    std::vector<std::tuple<int, const char*>> games;  // number and outcome
    size_t changed;                                   // 1: the run tells the fleet something new
  } runs[] = {
      {"01", {{7, "found"}}, 1},               // a PC not seen before
      {"02", {{7, "found"}}, 0},               // the same game again
      {"03", {{7, "found"}, {9, "kept"}}, 1},  // a game more
      {"04", {{9, "found"}, {7, "found"}}, 0}, // the same two, another order
      {"05", {{7, "deleted"}, {9, "found"}}, 1},  // one deleted
      {"06", {{9, "found"}}, 0},               // nothing more gone
      {"07", {}, 1},                           // the last one gone elsewhere
      {"08", {}, 0},                           // nothing, as before
  };
  for (const auto& day : runs) {
    run r;
    r.start = std::string("2026-01-") + day.day + "T08:00:00Z";
    for (const auto& g : day.games)
      r.game(std::get<0>(g), "/g/" + std::to_string(std::get<0>(g)) + ".EXE", 10, std::get<1>(g));
    std::string f = write(r);
    fleet_tally t;
    ASSERT_EQ(load({f}, &t), fleet_ok);
    EXPECT_EQ((std::vector<size_t>{t.read, t.added, t.changed, t.known, t.refused}),
              (std::vector<size_t>{1, 1, day.changed, 0, 0}))
        << "day " << day.day;
    ASSERT_EQ(load({f}, &t), fleet_ok);
    EXPECT_EQ((std::vector<size_t>{t.added, t.changed, t.known}), (std::vector<size_t>{0, 0, 1})) << day.day;
  }
}

TEST_F(fleet_fixture, EachSearchPathKeepsItsLatestCompleteRun) {
  // The whole disk, then a clean of /home alone: the game in /srv is still
  // there, the one in /home it deleted is gone, and so is the one in /home it
  // did not find any more.
  run whole, home;
  whole.game(1, "/home/a/G.EXE", 10, "found").game(2, "/srv/b/G.EXE", 20, "found");
  whole.game(3, "/home/c/G.EXE", 30, "found");
  home.start = "2026-01-02T08:00:00Z";
  home.path = "/home";
  home.game(1, "/home/a/G.EXE", 10, "deleted");
  ASSERT_EQ(load({write(whole)}), fleet_ok);
  ASSERT_EQ(load({write(home)}), fleet_ok);
  json pc1 = host("pc1");
  EXPECT_EQ((std::vector<int>{pc1["copies"], pc1["deleted"], pc1["still_there"]}), (std::vector<int>{2, 1, 1}));
  EXPECT_EQ(sql("SELECT group_concat(program) FROM fleet_still_there"), "/srv/b/G.EXE");
  EXPECT_EQ(sql("SELECT group_concat(search_path || '=' || start_time, ' ') FROM fleet_host_runs"),
            "/=2026-01-01T08:00:00Z /home=2026-01-02T08:00:00Z");
  // A later run of the whole disk speaks for everything again.
  run again = whole;
  again.start = "2026-01-03T08:00:00Z";
  again.games.clear();
  again.game(2, "/srv/b/G.EXE", 20, "found");
  ASSERT_EQ(load({write(again)}), fleet_ok);
  pc1 = host("pc1");
  EXPECT_EQ((std::vector<int>{pc1["copies"], pc1["deleted"], pc1["still_there"]}), (std::vector<int>{1, 0, 1}));
  EXPECT_EQ(sql("SELECT COUNT(*) FROM reports WHERE current = 1"), "1");
}

TEST_F(fleet_fixture, ACutShortRunShowsAsSuchAndHidesNothing) {
  run complete;
  for (int i = 1; i <= 50; ++i) complete.game(i, "/g/" + std::to_string(i) + "/G.EXE", 1, "found");
  run cut;
  cut.start = "2026-01-02T08:00:00Z";
  cut.complete = false;
  // Stopped after 10 games, two of which it deleted.
  for (int i = 1; i <= 10; ++i) cut.game(i, "/g/" + std::to_string(i) + "/G.EXE", 1, i <= 2 ? "deleted" : "found");
  ASSERT_EQ(load({write(complete)}), fleet_ok);
  ASSERT_EQ(load({write(cut)}), fleet_ok);
  json pc1 = host("pc1");
  EXPECT_EQ((std::vector<int>{pc1["copies"], pc1["deleted"], pc1["still_there"], pc1["cut_short"]}),
            (std::vector<int>{50, 2, 48, 1}));
  EXPECT_EQ(sql("SELECT start_time || ' ' || cut_short_start || ' ' || cut_short_games FROM fleet_host_runs"),
            "2026-01-01T08:00:00Z 2026-01-02T08:00:00Z 10");
}

TEST_F(fleet_fixture, AWrongClockHidesNoRun) {
  // A PC whose clock fell a day behind: its new run starts before the one
  // loaded the night before, and still is the latest.
  run night1, night2;
  night1.start = days_ago(1);
  night1.game(7, "/g/7.EXE", 1, "found");
  night2.start = days_ago(2);
  night2.game(7, "/g/7.EXE", 1, "deleted");
  ASSERT_EQ(load({write(night1)}), fleet_ok);
  ASSERT_EQ(load({write(night2)}), fleet_ok);
  json pc1 = host("pc1");
  EXPECT_EQ((std::vector<int>{pc1["still_there"], pc1["deleted"], pc1["clock_off"]}), (std::vector<int>{0, 1, 1}));
  // A clock far ahead does not make the PC seem seen in the future.
  run ahead;
  ahead.host = "pc2";
  ahead.start = "9999-12-31T23:59:59Z";
  ASSERT_EQ(load({write(ahead)}), fleet_ok);
  EXPECT_LT(host("pc2")["last_seen"].get<std::string>(), "9999");
  EXPECT_EQ(host("pc2")["clock_off"], 1);
  // A run of the right time is not flagged.
  run fresh;
  fresh.host = "pc3";
  fresh.start = days_ago(0.01);
  ASSERT_EQ(load({write(fresh)}), fleet_ok);
  EXPECT_EQ(host("pc3")["clock_off"], 0);
}

TEST_F(fleet_fixture, PcsOfOneHostNameAreToldApart) {
  // Two imaged PCs of one name, started in the same second.
  run a, b;
  a.machine_id = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", a.run_id = "11111111111111111111111111111111";
  b.machine_id = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", b.run_id = "22222222222222222222222222222222";
  a.game(7, "/g/7.EXE", 1, "found");
  b.game(9, "/g/9.EXE", 1, "found").game(8, "/g/8.EXE", 1, "found");
  fleet_tally t;
  ASSERT_EQ(load({write(a), write(b)}, &t), fleet_ok);
  EXPECT_EQ(t.added, 2u);
  json hosts = summary()["hosts"];
  ASSERT_EQ(hosts.size(), 2u);
  for (const json& h : hosts) {
    EXPECT_EQ(h["host"], "pc1");
    EXPECT_EQ(h["name_shared"], 1);
    EXPECT_EQ(h["copies"], h["machine_id"] == a.machine_id ? 1 : 2);
  }
  std::string out, errors;
  ASSERT_EQ(fleet_summary(db, summary_text, tables_hosts, &out, &errors), fleet_ok);
  EXPECT_NE(out.find("host name shared, machine " + a.machine_id), std::string::npos) << out;

  // Reports without run ids (an earlier purgatex): one run is known by its
  // PC, start and search path.
  run old1, old2;
  old1.host = old2.host = "old";
  old1.game(1, "/g/1.EXE", 1, "found");
  old2.game(2, "/g/2.EXE", 1, "found");
  ASSERT_EQ(load({write(old1), write(old2)}, &t), fleet_ok);
  EXPECT_EQ((std::vector<size_t>{t.added, t.known}), (std::vector<size_t>{1, 1}));
  // Its first report with a machine id is the same PC, which keeps the id.
  run now = old1;
  now.machine_id = "cccccccccccccccccccccccccccccccc", now.run_id = "33333333333333333333333333333333";
  now.start = "2026-01-02T08:00:00Z";
  ASSERT_EQ(load({write(now)}, &t), fleet_ok);
  EXPECT_EQ(t.changed, 0u);
  json old = host("old");
  EXPECT_EQ((std::vector<json>{old["machine_id"], old["runs"], old["name_shared"]}),
            (std::vector<json>{now.machine_id, 2, 0}));
}

// The first version's tables, as purgafleet made them before.
const char* const first_version_sql =
    "CREATE TABLE reports (id INTEGER PRIMARY KEY, host TEXT NOT NULL, start_time TEXT NOT NULL,"
    " search_path TEXT NOT NULL, file TEXT NOT NULL, complete INTEGER NOT NULL,"
    " UNIQUE(host, start_time, search_path));"
    "CREATE TABLE games (report_id INTEGER NOT NULL REFERENCES reports(id), game_number INTEGER NOT NULL,"
    " description TEXT NOT NULL, program TEXT NOT NULL, in_archive INTEGER NOT NULL, file_count INTEGER NOT NULL,"
    " total_size INTEGER NOT NULL, outcome TEXT NOT NULL, files_deleted INTEGER NOT NULL,"
    " bytes_deleted INTEGER NOT NULL);"
    "INSERT INTO reports VALUES (1, 'pc1', '2026-01-01T08:00:00Z', '/', 'a.json', 1),"
    " (2, 'pc1', '2026-01-02T08:00:00Z', '/', 'b.json', 1), (3, 'pc2', '2026-01-01T08:00:00Z', '/', 'c.json', 0);"
    "INSERT INTO games VALUES (1, 7, 'Game 7', '/g/7.EXE', 0, 1, 100, 'found', 0, 0),"
    " (2, 7, 'Game 7', '/g/7.EXE', 0, 1, 100, 'deleted', 1, 100), (2, 9, 'Game 9', '/g/9.EXE', 0, 1, 5, 'found', 0, 0),"
    " (3, 7, 'Game 7', '/x/7.EXE', 0, 1, 100, 'found', 0, 0);";

TEST_F(fleet_fixture, ADatabaseOfTheFirstVersionIsUpgraded) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw, first_version_sql, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(raw);
  json s = summary();
  EXPECT_EQ(sql("PRAGMA user_version"), "2");
  json pc1 = find(s["hosts"], "host", "pc1"), pc2 = find(s["hosts"], "host", "pc2");
  EXPECT_EQ((std::vector<int>{pc1["runs"], pc1["copies"], pc1["deleted"], pc1["still_there"], pc1["cut_short"]}),
            (std::vector<int>{2, 2, 1, 1, 0}));
  EXPECT_EQ((std::vector<int>{pc2["runs"], pc2["still_there"], pc2["cut_short"]}), (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(sql("SELECT group_concat(day || ':' || games_deleted, ' ') FROM fleet_days"),
            "2026-01-01:0 2026-01-02:1");
  // The old reports are still known as they were.
  run b;
  b.start = "2026-01-02T08:00:00Z";
  fleet_tally t;
  ASSERT_EQ(load({write(b)}, &t), fleet_ok);
  EXPECT_EQ(t.known, 1u);
}

TEST_F(fleet_fixture, PruneKeepsWhatStillTellsWhatAPcHolds) {
  // pc1: six nights of the whole disk, the last two weeks ago, and an old
  // clean of /home; pc2 one old run only.
  std::vector<std::string> files;
  for (int night = 0; night < 6; ++night) {
    run r;
    r.start = days_ago(20 - night);
    r.game(1, "/srv/G.EXE", 10, "found");
    files.push_back(write(r));
  }
  run home, pc2;
  home.start = days_ago(30), home.path = "/home";
  home.game(2, "/home/G.EXE", 10, "deleted");
  pc2.host = "pc2", pc2.start = days_ago(40);
  pc2.game(3, "/g/G.EXE", 10, "found");
  files.insert(files.begin(), write(home));
  files.insert(files.begin(), write(pc2));
  ASSERT_EQ(load(files), fleet_ok);
  json before = summary();
  fleet_prune_result r;
  std::string errors;
  ASSERT_EQ(fleet_prune(db, 17.5, 5, &r, &errors), fleet_ok) << errors;
  // Nights 0 to 2 go; night 5, /home's clean and pc2's one run stay, and so
  // do nights 3 and 4, younger than the limit.
  EXPECT_EQ((std::vector<long>{r.runs, r.games, r.kept}), (std::vector<long>{3, 3, 5}));
  EXPECT_EQ(summary()["hosts"][1], before["hosts"][1]);
  EXPECT_EQ(summary()["hosts"][0]["still_there"], before["hosts"][0]["still_there"]);
  EXPECT_EQ(sql("SELECT COUNT(*) FROM games WHERE report_id NOT IN (SELECT id FROM reports)"), "0");
  EXPECT_EQ(sql("SELECT COUNT(*) FROM files WHERE game_id NOT IN (SELECT id FROM games)"), "0");
  ASSERT_EQ(fleet_prune(db, 0, 5, &r, &errors), fleet_ok);
  EXPECT_EQ((std::vector<long>{r.runs, r.kept}), (std::vector<long>{2, 3}));
}

TEST_F(fleet_fixture, CheckTellsTheStatusByItsThresholds) {
  run fresh, stale;
  fresh.start = days_ago(0.01);
  fresh.game(1, "/g/G.EXE", 1, "found").game(2, "/g/H.EXE", 1, "found");
  stale.host = "pc2", stale.start = days_ago(5);
  ASSERT_EQ(load({write(fresh), write(stale)}), fleet_ok);
  struct {
    double stale_days;
    long stale_warning, stale_critical, games_warning, games_critical;
    int status;
  } cases[] = {
      {7, 0, -1, -1, -1, 0},  // nobody stale for a week
      {2, 0, -1, -1, -1, 1},  // pc2 not seen for 2 days
      {2, 0, 0, -1, -1, 2},
      {2, 1, -1, -1, -1, 0},  // one stale PC allowed
      {7, 0, -1, 1, -1, 1},   // two games over one
      {7, 0, -1, 1, 2, 1},
      {7, 0, -1, 1, 1, 2},
  };
  for (const auto& c : cases) {
    fleet_check_options o;
    o.stale_days = c.stale_days, o.stale_warning = c.stale_warning, o.stale_critical = c.stale_critical;
    o.games_warning = c.games_warning, o.games_critical = c.games_critical;
    std::string out;
    EXPECT_EQ(fleet_check(db, o, &out), c.status) << out;
    EXPECT_EQ(out.find(std::string("PURGAFLEET ") + (c.status == 0 ? "OK" : c.status == 1 ? "WARNING" : "CRITICAL")),
              0u)
        << out;
    EXPECT_NE(out.find(" | pcs=2;;;0 stale="), std::string::npos) << out;
    EXPECT_NE(out.find(" games=2;"), std::string::npos) << out;
  }
  std::string out;
  EXPECT_EQ(fleet_check((dir / "none.db").string(), fleet_check_options(), &out), 3);
  EXPECT_EQ(out.find("PURGAFLEET UNKNOWN - "), 0u);
}

TEST_F(fleet_fixture, SummaryOfAMissingDatabaseFailsAndMakesNone) {
  std::string out, errors;
  EXPECT_EQ(fleet_summary((dir / "none.db").string(), summary_text, tables_both, &out, &errors), fleet_failed);
  EXPECT_EQ(errors, (dir / "none.db").string() + ": no fleet database there\n");
  EXPECT_FALSE(fs::exists(dir / "none.db"));
}

TEST(fleet_paths, APathIsCoveredByItselfAndWhatIsAboveIt) {
  struct {
    const char* base;
    const char* path;
    bool covered;
  } cases[] = {
      {"/", "/home/a.exe", true},          {"/home", "/home/a.exe", true},
      {"/home", "/home", true},            {"/home/", "/home/a.exe", true},
      {"/home", "/homework/a.exe", false}, {"/home", "/", false},
      {"/Home", "/home/a.exe", false},     {"", "/a", false},
      {"C:\\", "c:\\games\\a.exe", true},  {"C:\\Games", "c:\\games\\a.exe", true},
      {"C:\\Games", "c:/games/a.exe", true}, {"C:\\Games", "c:\\gamesx\\a.exe", false},
      {"D:\\", "c:\\a.exe", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_covers(c.base, c.path), c.covered) << c.base << " " << c.path;
}

TEST(fleet_text, ControlCharactersAndStrayBytesAreEscaped) {
  struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"pc1", "pc1"},
      {"a\x1b[31mred", "a\\x1b[31mred"},
      {"bell\x07", "bell\\x07"},
      {"c1\xc2\x9b", "c1\\xc2\\x9b"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"x\xe9y", "x\\xe9y"},
      {"\xc0\xaf", "\\xc0\\xaf"},
      {"\xe6\x97\xa5", "\xe6\x97\xa5"},
  };
  for (const auto& c : cases) EXPECT_EQ(fleet_printable(c.text), c.shown);
  EXPECT_EQ(fleet_printable_lines("a\x1b\nb\n"), "a\\x1b\nb\n");
}

TEST(fleet_time, OnlyTimesOfTheCalendarAreTaken) {
  EXPECT_EQ(fleet_time_seconds("1970-01-01T00:00:00Z"), 0);
  EXPECT_EQ(fleet_time_seconds("2024-02-29T23:59:59Z"), 1709251199);
  for (const char* bad : {"9999-99-99T00:00:00Z", "2023-02-29T00:00:00Z", "2024-01-01T24:00:00Z",
                          "2024-01-01 00:00:00Z", "2024-01-01T00:00:00", "2024-1-01T00:00:00Z", "0000-01-01T00:00:00Z"})
    EXPECT_EQ(fleet_time_seconds(bad), -1) << bad;
  EXPECT_EQ(fleet_time_text(1709251199), "2024-02-29T23:59:59Z");
}

}  // namespace
