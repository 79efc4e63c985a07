#!/usr/bin/env python3
"""End-to-end tests of purgafleet load from its command line: the progress
lines on stderr when many reports are loaded (none for a few), the tally
that closes every load on stdout, and the exit code. The reports are made
here and checked against the report's JSON Schema first.

    fleet_e2e.py --bin DIR --schema FILE [unittest arguments]
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import jsonschema

ARGS = None
SCHEMA = None
START = "2026-03-02T09:00:00Z"


def report(host, games):
    """A whole report of host: one found game per number, then the results."""
    head = {"host": host, "start_time": START, "search_path": "/home"}
    lines = []
    for n in games:
        lines.append(dict(head, kind="game", game_number=n, description="Game %d" % n, exe_size=100,
                          in_archive=False, program="/home/g%d/G%d.EXE" % (n, n),
                          files=[{"name": "G%d.EXE" % n, "size": 100, "deleted": False}], file_count=1,
                          total_size=100, outcome="found", files_deleted=0, bytes_deleted=0))
    lines.append(dict(head, kind="results", end_time=START, mode="log", files_checked=len(games) + 3,
                      games_found=len(games), game_bytes=100 * len(games), game_files=len(games), games_deleted=0,
                      files_deleted=0, bytes_deleted=0))
    for o in lines:
        jsonschema.validate(o, SCHEMA)
    return "".join(json.dumps(o) + "\n" for o in lines)


def progress(i, n, added, known, refused):
    return "purgafleet: %d/%d reports read (%d added, %d already there, %d refused)" % (i, n, added, known, refused)


class LoadTests(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="purgafleet-e2e-")
        self.db = os.path.join(self.dir, "fleet.db")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def load(self, files):
        p = subprocess.run([os.path.join(ARGS.bin, "purgafleet"), "load", self.db] + files,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        return p.returncode, p.stdout.decode(), p.stderr.decode()

    def test_many_reports_show_their_progress_on_stderr(self):
        pc = [self.write("pc%d.json" % i, report("pc%d" % i, [1, i])) for i in range(1, 7)]
        again = os.path.join(self.dir, "pc1-again.json")  # the same run of pc1, fetched twice
        shutil.copy(pc[0], again)
        with open(pc[1]) as f:
            whole = f.read().split("\n")
        damaged = self.write("damaged.json", whole[0] + "\n" + whole[1][:25] + "\n" + whole[2] + "\n")
        files = [pc[0], pc[1], again, pc[2], damaged, pc[3], pc[4], pc[5]]
        rc, out, err = self.load(files)
        self.assertEqual(rc, 1, err)
        lines = err.splitlines()
        # One line after each report, counting as it goes; the refused
        # report named with its line after them.
        self.assertEqual(lines[:8], [progress(1, 8, 1, 0, 0), progress(2, 8, 2, 0, 0), progress(3, 8, 2, 1, 0),
                                     progress(4, 8, 3, 1, 0), progress(5, 8, 3, 1, 1), progress(6, 8, 4, 1, 1),
                                     progress(7, 8, 5, 1, 1), progress(8, 8, 6, 1, 1)])
        self.assertEqual(len(lines), 9, err)
        self.assertTrue(lines[8].startswith(damaged + ":2: damaged report line ("), lines[8])
        self.assertEqual(out, "8 reports: 6 added (6 with changes), 1 already there, 1 refused\n")

    def test_progress_only_past_a_few_reports(self):
        for n, shown in ((1, False), (5, False), (6, True)):
            files = [self.write("r%d-%d.json" % (n, i), report("n%d-pc%d" % (n, i), [2])) for i in range(n)]
            rc, out, err = self.load(files)
            self.assertEqual(rc, 0, err)
            self.assertEqual(out, "%d reports: %d added (%d with changes), 0 already there, 0 refused\n" % (n, n, n))
            want = [progress(i, n, i, 0, 0) for i in range(1, n + 1)] if shown else []
            self.assertEqual(err.splitlines(), want, n)
            # Loaded again: all already there, and nothing new to tell.
            rc, out, err = self.load(files)
            self.assertEqual((rc, out), (0, "%d reports: 0 added (0 with changes), %d already there, 0 refused\n"
                                         % (n, n)))
            self.assertEqual(err.splitlines(), [progress(i, n, 0, i, 0) for i in range(1, n + 1)] if shown else [])


def main():
    global ARGS, SCHEMA
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the directory of purgafleet")
    parser.add_argument("--schema", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.bin = os.path.abspath(ARGS.bin)
    with open(ARGS.schema) as f:
        SCHEMA = json.load(f)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
