#!/usr/bin/env python3
"""End-to-end tests of purgafleet from its command line, with the programs a
user has beside it: a sqlite3 shell holding the database while loads run,
loads started at once as separate processes, the report's JSON Schema
judging the same bad lines purgafleet refuses, Python's csv module reading
the CSV, a pseudo-terminal for the progress line. The reports are made here
and checked against the schema first.

    fleet_e2e.py --bin DIR --schema FILE [unittest arguments]
"""
import argparse
import copy
import csv
import io
import json
import os
import pty
import resource
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import jsonschema

ARGS = None
SCHEMA = None
VALIDATOR = None  # made once: jsonschema.validate checks the schema itself at every call


def now_text(seconds_ago=0):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() - seconds_ago))


def report_lines(host, games, run_id, machine_id="0123456789abcdef0123456789abcdef", start=None, path="/home",
                 deleted=(), complete=True):
    """The objects of one run of host: a game line per number (found, or
    deleted for the numbers in deleted), then the results."""
    head = {"host": host, "machine_id": machine_id, "run_id": run_id, "start_time": start or now_text(60),
            "search_path": path}
    lines = []
    for n in games:
        gone = n in deleted
        lines.append(dict(head, kind="game", game_number=n, description="Game %d" % n, exe_size=100,
                          in_archive=False, program="%s/g%d/G%d.EXE" % (path, n, n),
                          files=[{"name": "G%d.EXE" % n, "size": 100, "deleted": gone},
                                 {"name": "LEVEL.DAT", "size": 20, "deleted": gone}],
                          file_count=2, total_size=120, outcome="deleted" if gone else "found",
                          files_deleted=2 if gone else 0, bytes_deleted=120 if gone else 0))
    if complete:
        lines.append(dict(head, kind="results", end_time=head["start_time"], mode="clean" if deleted else "log",
                          files_checked=len(games) + 3, games_found=len(games), game_bytes=120 * len(games),
                          game_files=2 * len(games), games_deleted=len(deleted), files_deleted=2 * len(deleted),
                          bytes_deleted=120 * len(deleted)))
    for o in lines:
        VALIDATOR.validate(o)
    return lines


def text_of(lines):
    return "".join(json.dumps(o) + "\n" for o in lines)


class FleetTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="purgafleet-e2e-")
        self.db = os.path.join(self.dir, "fleet.db")
        self.count = 0

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def write(self, text, name=None):
        self.count += 1
        path = os.path.join(self.dir, name or "r%d.json" % self.count)
        with open(path, "w") as f:
            f.write(text)
        return path

    def report(self, host, games=(1, 2), **kw):
        """A report file of a new run of host."""
        run_id = kw.pop("run_id", None) or os.urandom(16).hex()
        return self.write(text_of(report_lines(host, list(games), run_id, **kw)))

    def fleet(self, *args, **kw):
        p = subprocess.run([os.path.join(ARGS.bin, "purgafleet")] + list(args), stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=120, **kw)
        return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")

    def sqlite(self, sql, db=None):
        """One query through the sqlite3 shell, its rows as JSON."""
        p = subprocess.run(["sqlite3", "-json", db or self.db, sql], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           check=True, timeout=60)
        return json.loads(p.stdout or b"[]")

    def summary(self):
        rc, out, err = self.fleet("summary", self.db, "--json")
        self.assertEqual(rc, 0, err)
        return json.loads(out)


class Reader:
    """A sqlite3 shell holding a read transaction on the database: what a
    user's long query or an open dashboard does."""

    def __init__(self, db):
        self.p = subprocess.Popen(["sqlite3", db], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT)
        self.ask("BEGIN; SELECT COUNT(*) FROM reports;")

    def ask(self, sql):
        """The first line the shell prints for sql."""
        self.p.stdin.write((sql + "\n").encode())
        self.p.stdin.flush()
        return self.p.stdout.readline().decode().strip()

    def close(self):
        self.p.stdin.close()
        self.p.wait(timeout=30)
        self.p.stdout.close()


class StorageTests(FleetTest):
    def test_a_load_while_a_reader_holds_the_database_is_kept(self):
        self.assertEqual(self.fleet("load", self.db, self.report("pc1"))[0], 0)
        reader = Reader(self.db)
        try:
            rc, out, err = self.fleet("load", self.db, self.report("pc2"), self.report("pc3"))
            self.assertEqual((rc, out, err), (0, "2 reports: 2 added (2 with changes), 0 already there, 0 refused\n",
                                              ""))
            # The reader still sees its snapshot; once it lets go, the loads.
            self.assertEqual(reader.ask("SELECT COUNT(*) FROM reports;"), "1")
            self.assertEqual(reader.ask("COMMIT; SELECT COUNT(*) FROM reports;"), "3")
        finally:
            reader.close()
        self.assertEqual(sorted(h["host"] for h in self.summary()["hosts"]), ["pc1", "pc2", "pc3"])
        self.assertEqual(self.sqlite("PRAGMA journal_mode"), [{"journal_mode": "wal"}])

    def test_a_commit_that_fails_adds_nothing(self):
        self.assertEqual(self.fleet("load", self.db, self.report("pc1"))[0], 0)
        before = self.sqlite("SELECT COUNT(*) AS n FROM games")
        big = self.report("pc2", games=range(1, 400))

        def small_files():
            # The file system fills up: no file of the load may grow past
            # 64 KiB, and a write past it fails rather than ending the load.
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (64 * 1024, 64 * 1024))

        rc, out, err = self.fleet("load", self.db, big, preexec_fn=small_files)
        self.assertEqual(rc, 2, err)
        self.assertEqual(out, "1 reports: 0 added (0 with changes), 0 already there, 0 refused\n")
        self.assertIn(self.db + ": ", err)
        self.assertIn("1 reports read since the last commit were not added", err)
        self.assertEqual(self.sqlite("SELECT COUNT(*) AS n FROM games"), before)
        self.assertEqual(self.sqlite("PRAGMA integrity_check"), [{"integrity_check": "ok"}])
        # The same report loads once there is room.
        rc, out, err = self.fleet("load", self.db, big)
        self.assertEqual((rc, out), (0, "1 reports: 1 added (1 with changes), 0 already there, 0 refused\n"), err)

    def test_loads_at_once_all_succeed(self):
        # Two loads into a database neither has made yet, twenty times.
        fleet = os.path.join(ARGS.bin, "purgafleet")
        for pair in range(20):
            db = os.path.join(self.dir, "new%d.db" % pair)
            files = [self.report("a%d" % pair), self.report("b%d" % pair)]
            procs = [subprocess.Popen([fleet, "load", db, f], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                     for f in files]
            for p in procs:
                out, err = p.communicate(timeout=60)
                self.assertEqual((p.returncode, out, err),
                                 (0, b"1 reports: 1 added (1 with changes), 0 already there, 0 refused\n", b""), pair)
            self.assertEqual(self.sqlite("SELECT COUNT(*) AS n FROM reports", db), [{"n": 2}])
        # Eight loads at once into the one database while a reader holds it.
        self.assertEqual(self.fleet("load", self.db, self.report("first"))[0], 0)
        reader = Reader(self.db)
        try:
            batches = [[self.report("pc%d-%d" % (i, k), games=(i + 1, k + 10)) for k in range(5)] for i in range(8)]
            procs = [subprocess.Popen([fleet, "load", self.db] + b, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                     for b in batches]
            for p in procs:
                out, err = p.communicate(timeout=60)
                self.assertEqual((p.returncode, out, err),
                                 (0, b"5 reports: 5 added (5 with changes), 0 already there, 0 refused\n", b""))
        finally:
            reader.close()
        self.assertEqual(self.sqlite("SELECT COUNT(*) AS reports, COUNT(DISTINCT pc_id) AS pcs,"
                                     " (SELECT COUNT(*) FROM games) AS games, (SELECT COUNT(*) FROM loads) AS loads"
                                     " FROM reports"),
                         [{"reports": 41, "pcs": 41, "games": 82, "loads": 9}])

    def test_two_pcs_of_one_name_in_one_second_are_both_kept(self):
        start = now_text(30)
        a = self.report("lab", games=(1,), machine_id="a" * 32, start=start)
        b = self.report("lab", games=(2, 3), machine_id="b" * 32, start=start)
        rc, out, err = self.fleet("load", self.db, a, b)
        self.assertEqual((rc, out), (0, "2 reports: 2 added (2 with changes), 0 already there, 0 refused\n"), err)
        hosts = self.summary()["hosts"]
        self.assertEqual(sorted((h["host"], h["machine_id"], h["still_there"], h["name_shared"]) for h in hosts),
                         [("lab", "a" * 32, 1, 1), ("lab", "b" * 32, 2, 1)])
        rc, out, err = self.fleet("summary", self.db, "--hosts")
        self.assertEqual(out.count("host name shared, machine "), 2, out)


# Bad members, one a report, each on the second line: the member's path in
# the line, the bad value, the words purgafleet gives, and whether the
# schema itself refuses it (a date off the calendar fits its pattern).
BAD_MEMBERS = [
    (("host",), "vm\u0000evil", "host", "holds NUL", True),
    (("host_hex",), "7", "host_hex", "\"7\" is not whole bytes in hex", True),
    (("host_hex",), "766d00", "host_hex", "holds NUL", True),
    (("start_time",), "9999-99-99T99:99:99Z", "start_time", "is not a time of the calendar", True),
    (("start_time",), "2026-02-30T00:00:00Z", "start_time", "is not a time of the calendar", False),
    (("game_number",), 1e300, "game_number", "is not a whole number from 1 to 65535", True),
    (("game_number",), -5, "game_number", "-5 is not a whole number from 1 to 65535", True),
    (("game_number",), 1.5, "game_number", "1.5 is not a whole number from 1 to 65535", True),
    (("game_number",), 70000, "game_number", "70000 is not a whole number from 1 to 65535", True),
    (("files_deleted",), 2 ** 70, "files_deleted", "is not a whole number", True),
    (("bytes_deleted",), 2 ** 63, "bytes_deleted", "9223372036854775808 is too large", True),
    (("total_size",), -1, "total_size", "-1 is below 0", True),
    (("files", 0, "size"), "100", "files[0].size", "\"100\" is not a whole number", True),
    (("files", 0, "deleted"), 0, "files[0].deleted", "0 is not true or false", True),
    (("files", 0, "colour"), "red", "files[0].colour", "not a member of this kind of line", True),
    (("in_archive",), "no", "in_archive", "\"no\" is not true or false", True),
    (("outcome",), "gone", "outcome", "\"gone\" is not one of found, deleted, kept, partly_deleted", True),
    (("run_id",), "xyz", "run_id", "\"xyz\" is not a run id", True),
    (("machine_id",), "not hex!", "machine_id", "\"not hex!\" is not a machine id", True),
    (("description",), 7, "description", "7 is not a string", True),
    (("extra",), 1, "extra", "not a member of this kind of line", True),
]


class CheckTests(FleetTest):
    def test_each_bad_member_refuses_its_report_as_the_schema_does(self):
        good = self.report("good")
        bad = []
        for path, value, member, words, schema_refuses in BAD_MEMBERS:
            lines = report_lines("bad%d" % len(bad), [1, 2], os.urandom(16).hex())
            o = lines[1]
            for key in path[:-1]:
                o = o[key]
            o[path[-1]] = value
            if schema_refuses:
                with self.assertRaises(jsonschema.ValidationError, msg=member):
                    VALIDATOR.validate(lines[1])
            bad.append((self.write(text_of(lines)), member, words))
        rc, out, err = self.fleet("load", self.db, good, *[f for f, _, _ in bad])
        self.assertEqual(rc, 1, err)
        self.assertEqual(out, "%d reports: 1 added (1 with changes), 0 already there, %d refused\n"
                         % (len(bad) + 1, len(bad)))
        errors = err.splitlines()
        self.assertEqual(len(errors), len(bad), err)
        for line, (f, member, words) in zip(errors, bad):
            self.assertTrue(line.startswith(f + ":2: damaged report line (" + member + ": "), (line, member))
            self.assertIn(words, line)
        # A NUL is shown escaped, never written raw to the terminal.
        self.assertNotIn("\u0000", err)
        self.assertEqual([h["host"] for h in self.summary()["hosts"]], ["good"])
        self.assertEqual(self.sqlite("SELECT COUNT(*) AS n FROM games"), [{"n": 2}])

    def test_an_over_long_line_is_refused_without_being_read_whole(self):
        # 600 MB without a line end (a sparse file: no disk is used).
        huge = os.path.join(self.dir, "huge.json")
        with open(huge, "wb") as f:
            f.truncate(600 * 1024 * 1024)
        lines = report_lines("pc1", [1], os.urandom(16).hex())
        long_second = self.write(json.dumps(lines[0]) + "\n" + "x" * (5 * 1024 * 1024) + "\n")
        err_file = os.path.join(self.dir, "err.txt")
        with open(err_file, "w") as err, open(os.devnull, "w") as out:
            p = subprocess.Popen([os.path.join(ARGS.bin, "purgafleet"), "load", self.db, huge, long_second],
                                 stdout=out, stderr=err)
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        self.assertEqual(p.returncode, 1)
        with open(err_file) as f:
            self.assertEqual(f.read().splitlines(), [huge + ":1: damaged report line (longer than 4 MiB)",
                                                      long_second + ":2: damaged report line (longer than 4 MiB)"])
        self.assertLess(usage.ru_maxrss, 64 * 1024, "KiB at most")

    def test_a_damaged_or_read_only_database_says_what_is_wrong(self):
        self.assertEqual(self.fleet("load", self.db, self.report("pc1", games=range(1, 300)))[0], 0)
        # Not a database at all.
        junk = self.write("this is no database\n" * 500, "junk.db")
        for args in (["summary", junk], ["load", junk, self.report("pc2")], ["check", junk]):
            rc, out, err = self.fleet(*args)
            self.assertEqual(rc, 3 if args[0] == "check" else 2, err)
            text = out if args[0] == "check" else err
            self.assertIn(junk + ": not a fleet database (file is not a database)", text)
            self.assertNotIn("added", out)
        # Its pages overwritten past the first.
        damaged = os.path.join(self.dir, "damaged.db")
        shutil.copy(self.db, damaged)
        with open(damaged, "r+b") as f:
            f.seek(4096)
            f.write(b"\xa5" * (os.path.getsize(damaged) - 4096))
        rc, out, err = self.fleet("summary", damaged)
        self.assertEqual((rc, out), (2, ""))
        self.assertIn(damaged + ": the fleet database is damaged (", err)
        rc, out, err = self.fleet("load", damaged, self.report("pc3"))
        self.assertEqual(rc, 2)
        self.assertIn(damaged + ": the fleet database is damaged (", err)
        # Another program's database is not taken over.
        other = os.path.join(self.dir, "other.db")
        subprocess.run(["sqlite3", other, "CREATE TABLE notes(t TEXT)"], check=True)
        rc, out, err = self.fleet("load", other, self.report("pc4"))
        self.assertEqual((rc, err), (2, other + ": an SQLite database, but not a fleet database\n"))
        self.assertEqual(self.sqlite("SELECT name FROM sqlite_schema", other), [{"name": "notes"}])

    def test_a_read_only_database_is_read_and_not_written(self):
        os.chmod(self.dir, 0o755)
        ro = os.path.join(self.dir, "ro")
        os.mkdir(ro)
        db = os.path.join(ro, "fleet.db")
        report = self.report("pc1")
        self.assertEqual(self.fleet("load", db, report)[0], 0)
        os.chmod(db, 0o444)
        os.chmod(ro, 0o555)
        os.chmod(report, 0o644)

        def as_nobody():
            # Root may write any file: the test runs as an ordinary user.
            if os.geteuid() == 0:
                os.setgid(65534)
                os.setuid(65534)

        try:
            rc, out, err = self.fleet("summary", db, "--json", preexec_fn=as_nobody)
            self.assertEqual(rc, 0, err)
            self.assertEqual([h["host"] for h in json.loads(out)["hosts"]], ["pc1"])
            rc, out, err = self.fleet("load", db, self.report("pc2"), preexec_fn=as_nobody)
            self.assertEqual((rc, out), (2, ""))
            self.assertIn(db + ": the fleet database cannot be written (", err)
            self.assertNotIn("not an error", err)
        finally:
            os.chmod(ro, 0o755)
            os.chmod(db, 0o644)


class OutputTests(FleetTest):
    def test_csv_is_one_table_a_call_that_a_csv_reader_takes(self):
        hostile = 'pc "one", \x1b[2Jtwo\nthree'
        files = [self.report("pc1", games=(1, 2, 3)), self.report(hostile, games=(2,))]
        self.assertEqual(self.fleet("load", self.db, *files)[0], 0)
        s = self.summary()
        for table, args in (("hosts", []), ("games", ["--games"])):
            rc, out, err = self.fleet("summary", self.db, "--csv", *args)
            self.assertEqual(rc, 0, err)
            rows = list(csv.DictReader(io.StringIO(out, newline="")))
            want = [{k: "" if v is None else str(v) for k, v in r.items()} for r in s[table]]
            key = "host" if table == "hosts" else "game"
            self.assertEqual(sorted(rows, key=lambda r: r[key]), sorted(want, key=lambda r: r[key]))
        self.assertIn(hostile, [h["host"] for h in s["hosts"]])
        # As text the name is shown, its control characters escaped.
        rc, out, err = self.fleet("summary", self.db)
        self.assertNotIn("\x1b", out)
        self.assertIn('pc "one", \\x1b[2Jtwo\\x0athree', out)

    def test_help_version_and_errors(self):
        rc, out, err = self.fleet("--help")
        self.assertEqual((rc, err), (0, ""))
        self.assertTrue(out.startswith("usage: purgafleet load "), out)
        rc, out, err = self.fleet("--version")
        self.assertEqual((rc, err), (0, ""))
        self.assertRegex(out, r"^purgafleet \d+\.\d+\n$")
        for args, code in ((), 2), (("summary",), 2), (("load", self.db), 2), (("summary", self.db, "--xml"), 2), \
                (("check", self.db, "--stale-days", "soon"), 3), (("frobnicate",), 2):
            rc, out, err = self.fleet(*args)
            self.assertEqual((rc, out), (code, ""), args)
            self.assertIn("usage: purgafleet", err)
        self.assertFalse(os.path.exists(self.db))

    def test_progress_is_one_line_redrawn_on_a_terminal_and_quiet_in_a_log(self):
        files = [self.report("pc%d" % i, games=(1,)) for i in range(40)]
        # Into a pipe, a load of a few seconds writes no progress at all.
        rc, out, err = self.fleet("load", self.db, *files)
        self.assertEqual((rc, err), (0, ""))
        # On a terminal: one line, redrawn in place, closed at the end.
        db2 = os.path.join(self.dir, "tty.db")
        pid, fd = pty.fork()
        if pid == 0:
            devnull = os.open(os.devnull, os.O_WRONLY)
            os.dup2(devnull, 1)
            os.execv(os.path.join(ARGS.bin, "purgafleet"), ["purgafleet", "load", db2] + files)
        started = time.monotonic()
        data = b""
        while True:
            ready, _, _ = select.select([fd], [], [], 30)
            if not ready:
                break
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            data += chunk
        elapsed = time.monotonic() - started
        _, status = os.waitpid(pid, 0)
        os.close(fd)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0)
        text = data.decode()
        self.assertEqual(text.count("\n"), 1, text)
        self.assertTrue(text.endswith(", 0 refused\x1b[K\r\n"), repr(text[-80:]))
        draws = text.count("\rpurgafleet: [")
        self.assertGreaterEqual(draws, 1)
        self.assertLessEqual(draws, 2 + elapsed * 10, "at most ten redraws a second")
        self.assertIn("[####################] 40/40 reports", text)


class ViewTests(FleetTest):
    def test_the_views_answer_with_one_select(self):
        starts = [now_text(5 * 86400), now_text(600), now_text(600), now_text(300)]
        files = [self.report("pc1", games=(1, 2), start=starts[0]),
                 self.report("pc1", games=(1, 2), deleted=(2,), start=starts[1]),
                 self.report("pc2", games=(1,), start=starts[2], path="/srv"),
                 self.report("pc2", games=(3,), start=starts[3], path="/srv", complete=False)]
        self.assertEqual(self.fleet("load", self.db, *files)[0], 0)
        hosts = self.sqlite("SELECT host, runs, still_there, deleted, cut_short FROM fleet_hosts ORDER BY host")
        self.assertEqual(hosts, [{"host": "pc1", "runs": 2, "still_there": 1, "deleted": 1, "cut_short": 0},
                                 {"host": "pc2", "runs": 2, "still_there": 2, "deleted": 0, "cut_short": 1}])
        there = self.sqlite("SELECT host, game, program FROM fleet_still_there ORDER BY host, game")
        self.assertEqual(there, [{"host": "pc1", "game": 1, "program": "/home/g1/G1.EXE"},
                                 {"host": "pc2", "game": 1, "program": "/srv/g1/G1.EXE"},
                                 {"host": "pc2", "game": 3, "program": "/srv/g3/G3.EXE"}])
        runs = self.sqlite("SELECT host, search_path, games, cut_short_games FROM fleet_host_runs ORDER BY host")
        self.assertEqual(runs, [{"host": "pc1", "search_path": "/home", "games": 2, "cut_short_games": None},
                                {"host": "pc2", "search_path": "/srv", "games": 1, "cut_short_games": 1}])
        days = self.sqlite("SELECT day, runs, games_found, games_deleted, files_deleted, bytes_deleted"
                           " FROM fleet_days ORDER BY day")
        # Each run's figures (runs, games found and deleted, files and
        # bytes deleted), added up by the day it started.
        want = {}
        for start, figures in zip(starts, [(1, 2, 0, 0, 0), (1, 2, 1, 2, 120), (1, 1, 0, 0, 0), (1, 1, 0, 0, 0)]):
            day = want.setdefault(start[:10], [0] * 5)
            want[start[:10]] = [a + b for a, b in zip(day, figures)]
        self.assertEqual({d["day"]: [d["runs"], d["games_found"], d["games_deleted"], d["files_deleted"],
                                     d["bytes_deleted"]] for d in days}, want)
        # What each run was and which files went: the results line and the
        # file lists are kept.
        self.assertEqual(self.sqlite("SELECT mode, files_checked, complete FROM fleet_runs ORDER BY run"),
                         [{"mode": "log", "files_checked": 5, "complete": 1},
                          {"mode": "clean", "files_checked": 5, "complete": 1},
                          {"mode": "log", "files_checked": 4, "complete": 1},
                          {"mode": None, "files_checked": None, "complete": 0}])
        self.assertEqual(self.sqlite("SELECT host, game, name, size FROM fleet_deleted_files ORDER BY name"),
                         [{"host": "pc1", "game": 2, "name": "G2.EXE", "size": 100},
                          {"host": "pc1", "game": 2, "name": "LEVEL.DAT", "size": 20}])
        self.assertEqual(self.sqlite("SELECT exe_size FROM games LIMIT 1"), [{"exe_size": 100}])

    def test_check_and_prune_from_the_command_line(self):
        files = [self.report("pc1", start=now_text(9 * 86400)), self.report("pc1", start=now_text(8 * 86400)),
                 self.report("pc2", start=now_text(600))]
        self.assertEqual(self.fleet("load", self.db, *files)[0], 0)
        rc, out, err = self.fleet("check", self.db, "--stale-days", "3", "--games-warning", "3",
                                  "--games-critical", "10")
        self.assertEqual((rc, err), (1, ""))
        self.assertRegex(out, r"^PURGAFLEET WARNING - 2 PCs, 1 not seen for 3 days, 4 games still there.* \| "
                              r"pcs=2;;;0 stale=1;0;;0 games=4;3;10;0 .*\n$")
        self.assertEqual(out.count("\n"), 1)
        rc, out, err = self.fleet("prune", self.db, "--days", "7")
        self.assertEqual((rc, out, err), (0, "1 runs pruned (2 games), 2 runs kept\n", ""))
        self.assertEqual(self.fleet("check", self.db, "--stale-days", "30")[0], 0)


class PageFileTests(FleetTest):
    def test_the_page_is_replaced_whole_or_not_at_all(self):
        self.assertEqual(self.fleet("load", self.db, self.report("pc1"))[0], 0)
        page = os.path.join(self.dir, "fleet.html")
        self.assertEqual(self.fleet("page", self.db, "--output", page), (0, "", ""))
        with open(page) as f:
            first = f.read()
        self.assertTrue(first.startswith("<!DOCTYPE html>") and first.endswith("</html>\n"))
        self.assertEqual(oct(os.stat(page).st_mode & 0o777), "0o644")
        # A database that cannot be read leaves the page as it was, and
        # nothing half-written beside it.
        rc, out, err = self.fleet("page", os.path.join(self.dir, "none.db"), "--output", page)
        self.assertEqual((rc, out), (2, ""))
        self.assertIn("none.db: no fleet database there", err)
        with open(page) as f:
            self.assertEqual(f.read(), first)
        rc, out, err = self.fleet("page", self.db, "--output", os.path.join(self.dir, "missing", "fleet.html"))
        self.assertEqual(rc, 2)
        self.assertIn("cannot write the page (No such file or directory)", err)
        self.assertEqual(sorted(os.listdir(self.dir)), sorted(["fleet.db", "fleet.html", "r1.json"]))


def main():
    global ARGS, SCHEMA, VALIDATOR
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the directory of purgafleet")
    parser.add_argument("--schema", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.bin = os.path.abspath(ARGS.bin)
    with open(ARGS.schema) as f:
        SCHEMA = json.load(f)
    VALIDATOR = jsonschema.Draft7Validator(SCHEMA)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
