// The fleet database's tables, indexes and views (schema version 2), and
// the upgrade of a database of the first version, which had neither run ids
// nor PCs apart from their host names.
#include "tools/fleet/fleet_schema.h"

const int fleet_schema_version = 2;

// A report keeps the host name it gave, as the first version's did, so
// that queries written for that one still read it.
//
// A PC's row also holds what it holds now (its latest run, the copies and
// bytes its runs in effect name, of them deleted and still there), kept by
// each load, and a hash of the games still there, which tells a load
// whether a run changed them.
//
// A run's place among its PC's runs is the order of loading, then its start
// time within one load: a PC whose clock is wrong cannot hide a later run
// behind an earlier one. A run's time (last seen, a day of the charts, the
// age pruned by) is its start time, but never later than its loading.
const char* const fleet_tables_sql = R"sql(
CREATE TABLE loads (
  id INTEGER PRIMARY KEY,
  loaded_at TEXT NOT NULL
);
CREATE TABLE pcs (
  id INTEGER PRIMARY KEY,
  host TEXT NOT NULL,
  machine_id TEXT NOT NULL,
  last_run INTEGER NOT NULL DEFAULT 0,
  copies INTEGER NOT NULL DEFAULT 0,
  bytes INTEGER NOT NULL DEFAULT 0,
  deleted INTEGER NOT NULL DEFAULT 0,
  still_there INTEGER NOT NULL DEFAULT 0,
  held INTEGER NOT NULL DEFAULT 0
);
CREATE UNIQUE INDEX pcs_by_name ON pcs(host, machine_id);
CREATE TABLE reports (
  id INTEGER PRIMARY KEY,
  pc_id INTEGER NOT NULL REFERENCES pcs(id),
  load_id INTEGER NOT NULL REFERENCES loads(id),
  host TEXT NOT NULL,
  run_id TEXT,
  start_time TEXT NOT NULL,
  search_path TEXT NOT NULL,
  file TEXT NOT NULL,
  complete INTEGER NOT NULL,
  current INTEGER NOT NULL,
  loaded_at TEXT NOT NULL,
  end_time TEXT,
  mode TEXT,
  files_checked INTEGER,
  games_found INTEGER,
  game_bytes INTEGER,
  game_files INTEGER,
  games_deleted INTEGER,
  files_deleted INTEGER,
  bytes_deleted INTEGER,
  listed_games INTEGER NOT NULL,
  listed_deleted INTEGER NOT NULL,
  listed_files_deleted INTEGER NOT NULL,
  listed_bytes_deleted INTEGER NOT NULL
);
CREATE UNIQUE INDEX reports_by_run_id ON reports(run_id) WHERE run_id IS NOT NULL;
CREATE UNIQUE INDEX reports_by_old_key ON reports(pc_id, start_time, search_path) WHERE run_id IS NULL;
CREATE INDEX reports_by_pc ON reports(pc_id, load_id, start_time);
CREATE INDEX reports_by_path ON reports(pc_id, search_path, complete, load_id, start_time);
CREATE INDEX reports_current ON reports(pc_id) WHERE current = 1;
CREATE INDEX reports_by_start ON reports(start_time);
CREATE TABLE games (
  id INTEGER PRIMARY KEY,
  report_id INTEGER NOT NULL REFERENCES reports(id),
  game_number INTEGER NOT NULL,
  description TEXT NOT NULL,
  exe_size INTEGER,
  program TEXT NOT NULL,
  in_archive INTEGER NOT NULL,
  file_count INTEGER NOT NULL,
  total_size INTEGER NOT NULL,
  outcome TEXT NOT NULL,
  files_deleted INTEGER NOT NULL,
  bytes_deleted INTEGER NOT NULL,
  superseded INTEGER NOT NULL DEFAULT 0,
  pc_first INTEGER NOT NULL DEFAULT 0,
  pc_first_left INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX games_by_report ON games(report_id);
CREATE INDEX games_with_deletions ON games(game_number, outcome, bytes_deleted, files_deleted, description)
  WHERE files_deleted > 0;
CREATE TABLE files (
  game_id INTEGER NOT NULL REFERENCES games(id),
  seq INTEGER NOT NULL,
  name TEXT NOT NULL,
  size INTEGER NOT NULL,
  deleted INTEGER NOT NULL,
  PRIMARY KEY (game_id, seq)
) WITHOUT ROWID;
)sql";

const char* const fleet_views_sql = R"sql(
CREATE VIEW fleet_runs AS
SELECT r.id AS run, p.host, p.machine_id, r.run_id, r.start_time, r.end_time, r.search_path, r.complete,
       r.current, r.mode, r.files_checked, r.listed_games AS games, r.listed_deleted AS deleted,
       r.listed_files_deleted AS files_deleted, r.listed_bytes_deleted AS bytes_deleted, r.loaded_at, r.file,
       CAST(round((julianday(r.loaded_at) - julianday(COALESCE(r.end_time, r.start_time))) * 86400) AS INTEGER)
         AS clock_lag,
       (julianday(r.loaded_at) - julianday(COALESCE(r.end_time, r.start_time))) * 86400 NOT BETWEEN -600 AND 43200
         AS clock_off
FROM reports r JOIN pcs p ON p.id = r.pc_id;

CREATE VIEW fleet_host_runs AS
WITH paths AS (SELECT DISTINCT pc_id, search_path FROM reports),
last AS (
  SELECT s.pc_id, s.search_path,
         (SELECT q.id FROM reports q WHERE q.pc_id = s.pc_id AND q.search_path = s.search_path AND q.complete = 1
          ORDER BY q.load_id DESC, q.start_time DESC, q.id DESC LIMIT 1) AS complete_id,
         (SELECT q.id FROM reports q WHERE q.pc_id = s.pc_id AND q.search_path = s.search_path AND q.complete = 0
          ORDER BY q.load_id DESC, q.start_time DESC, q.id DESC LIMIT 1) AS cut_id
  FROM paths s)
SELECT p.id AS pc, p.host, p.machine_id, l.search_path, c.id AS run, c.run_id, c.start_time, c.end_time, c.mode,
       c.files_checked, c.listed_games AS games, c.listed_deleted AS deleted, c.loaded_at,
       CASE WHEN x.id IS NOT NULL AND (c.id IS NULL OR (x.load_id, x.start_time, x.id) > (c.load_id, c.start_time, c.id))
            THEN x.start_time END AS cut_short_start,
       CASE WHEN x.id IS NOT NULL AND (c.id IS NULL OR (x.load_id, x.start_time, x.id) > (c.load_id, c.start_time, c.id))
            THEN x.listed_games END AS cut_short_games
FROM last l JOIN pcs p ON p.id = l.pc_id
     LEFT JOIN reports c ON c.id = l.complete_id LEFT JOIN reports x ON x.id = l.cut_id;

CREATE VIEW fleet_still_there AS
SELECT p.host, p.machine_id, g.game_number AS game, g.description, g.program, g.in_archive, g.file_count,
       g.total_size, g.outcome, c.start_time AS found_at, c.search_path, c.complete
FROM reports c JOIN pcs p ON p.id = c.pc_id CROSS JOIN games g ON g.report_id = c.id AND g.superseded = 0
WHERE c.current = 1 AND g.outcome <> 'deleted';

CREATE VIEW fleet_hosts AS
SELECT p.id AS pc, p.host, p.machine_id, MIN(l.start_time, l.loaded_at) AS last_seen,
       (SELECT COUNT(*) FROM reports r WHERE r.pc_id = p.id) AS runs, p.copies, p.bytes, p.deleted, p.still_there,
       1 - l.complete AS cut_short,
       (julianday(l.loaded_at) - julianday(COALESCE(l.end_time, l.start_time))) * 86400 NOT BETWEEN -600 AND 43200
         AS clock_off,
       (SELECT COUNT(*) FROM pcs o WHERE o.host = p.host) > 1 AS name_shared
FROM pcs p JOIN reports l ON l.id = p.last_run;

CREATE VIEW fleet_games AS
WITH now AS (
  SELECT g.game_number, MAX(g.description) AS description, SUM(g.pc_first) AS hosts,
         SUM(g.pc_first_left) AS hosts_now, COUNT(*) AS copies, SUM(g.total_size) AS bytes,
         MAX(c.start_time) AS last_seen, SUM(g.outcome = 'deleted') AS deleted
  FROM reports c CROSS JOIN games g ON g.report_id = c.id AND g.superseded = 0
  WHERE c.current = 1 GROUP BY g.game_number),
ever AS (
  SELECT game_number, MAX(description) AS description, SUM(outcome = 'deleted') AS deleted_ever,
         SUM(bytes_deleted) AS bytes_deleted_ever
  FROM games WHERE files_deleted > 0 GROUP BY game_number),
numbers AS (SELECT game_number FROM now UNION SELECT game_number FROM ever)
SELECT k.game_number AS game, COALESCE(n.description, e.description) AS description, COALESCE(n.hosts, 0) AS hosts,
       COALESCE(n.hosts_now, 0) AS hosts_now, COALESCE(n.copies, 0) AS copies, COALESCE(n.bytes, 0) AS bytes,
       n.last_seen, COALESCE(n.deleted, 0) AS deleted, COALESCE(n.copies - n.deleted, 0) AS still_there,
       COALESCE(e.deleted_ever, 0) AS deleted_ever, COALESCE(e.bytes_deleted_ever, 0) AS bytes_deleted_ever
FROM numbers k LEFT JOIN now n ON n.game_number = k.game_number LEFT JOIN ever e ON e.game_number = k.game_number;

CREATE VIEW fleet_days AS
SELECT substr(MIN(start_time, loaded_at), 1, 10) AS day, COUNT(*) AS runs, COUNT(DISTINCT pc_id) AS hosts,
       SUM(listed_games) AS games_found, SUM(listed_deleted) AS games_deleted,
       SUM(listed_files_deleted) AS files_deleted, SUM(listed_bytes_deleted) AS bytes_deleted
FROM reports GROUP BY day;

CREATE VIEW fleet_deleted_files AS
SELECT p.host, p.machine_id, r.start_time, g.game_number AS game, g.program, f.name, f.size
FROM files f JOIN games g ON g.id = f.game_id JOIN reports r ON r.id = g.report_id JOIN pcs p ON p.id = r.pc_id
WHERE f.deleted = 1;
)sql";

// The first version's tables become the new ones: one load for all its
// reports, one PC per host name without a machine id. The caller settles
// each PC's runs afterwards and sets the version.
const char* const fleet_upgrade_v1_sql = R"sql(
ALTER TABLE reports RENAME TO reports_v1;
ALTER TABLE games RENAME TO games_v1;
CREATE INDEX games_v1_by_report ON games_v1(report_id);
)sql";

const char* const fleet_upgrade_v1_copy_sql = R"sql(
INSERT INTO pcs(host, machine_id) SELECT DISTINCT host, '' FROM reports_v1 ORDER BY host;
INSERT INTO reports(id, pc_id, load_id, host, run_id, start_time, search_path, file, complete, current, loaded_at,
                    listed_games, listed_deleted, listed_files_deleted, listed_bytes_deleted)
SELECT r.id, p.id, 1, r.host, NULL, r.start_time, r.search_path, r.file, r.complete, 1, (SELECT loaded_at FROM loads),
       (SELECT COUNT(*) FROM games_v1 g WHERE g.report_id = r.id),
       (SELECT COUNT(*) FROM games_v1 g WHERE g.report_id = r.id AND g.outcome = 'deleted'),
       (SELECT COALESCE(SUM(g.files_deleted), 0) FROM games_v1 g WHERE g.report_id = r.id),
       (SELECT COALESCE(SUM(g.bytes_deleted), 0) FROM games_v1 g WHERE g.report_id = r.id)
FROM reports_v1 r JOIN pcs p ON p.host = r.host AND p.machine_id = '' ORDER BY r.id;
INSERT INTO games(report_id, game_number, description, exe_size, program, in_archive, file_count, total_size,
                  outcome, files_deleted, bytes_deleted)
SELECT report_id, game_number, description, NULL, program, in_archive, file_count, total_size, outcome,
       files_deleted, bytes_deleted
FROM games_v1 ORDER BY report_id, rowid;
DROP TABLE games_v1;
DROP TABLE reports_v1;
)sql";
