#!/usr/bin/env python3
"""End-to-end tests of purgatex's machine-readable report (-J): every report
made here is checked line by line against the report's JSON Schema, and its
figures against the tree the run was given.

    report_e2e.py --bin DIR --schema FILE [unittest arguments]
"""
import argparse
import json
import os
import signal
import stat
import subprocess
import sys
import unittest

import jsonschema

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cli_e2e  # noqa: E402
from cli_e2e import E2E, GAMES, game_files_in, listed_files, needs_root, prefix_of, wait_for  # noqa: E402

SCHEMA = None


def load_report(test, path):
    """The report's objects; each line must be whole and valid."""
    with open(path, "rb") as f:
        data = f.read()
    if data:
        test.assertTrue(data.endswith(b"\n"), "a line was cut: %r" % data[-40:])
    objects = []
    for n, line in enumerate(data.split(b"\n")[:-1], 1):
        o = json.loads(line.decode("utf-8"))
        jsonschema.validate(o, SCHEMA)
        objects.append(o)
    return objects


def exact(o, field):
    """A name as the bytes it was on disk."""
    if field + "_hex" in o:
        return bytes.fromhex(o[field + "_hex"])
    return o[field].encode("utf-8")


class ReportTests(E2E):
    def report(self):
        return load_report(self, os.path.join(self.w.work, "run.json"))

    def check_game(self, o, d, number, outcome):
        files = game_files_in(d, number) if outcome in ("found", "kept") else None
        desc, exe, length, _ = GAMES[number]
        self.assertEqual((o["game_number"], o["description"], o["exe_size"]), (number, desc, length))
        self.assertEqual(exact(o, "program"), os.fsencode(prefix_of(d) + exe))
        self.assertEqual(o["outcome"], outcome)
        self.assertFalse(o["in_archive"])
        self.assertEqual(o["file_count"], len(o["files"]))
        self.assertEqual(o["total_size"], sum(f["size"] for f in o["files"]))
        gone = [f for f in o["files"] if f["deleted"]]
        self.assertEqual((o["files_deleted"], o["bytes_deleted"]), (len(gone), sum(f["size"] for f in gone)))
        if files is not None:
            self.assertEqual(sorted(f["name"] for f in o["files"]), sorted(files))
            for f in o["files"]:
                self.assertEqual(f["size"], os.path.getsize(os.path.join(d, f["name"])))
        for f in gone:
            self.assertFalse(os.path.exists(os.path.join(d, f["name"])))

    def test_search_and_log_with_an_archive_game(self):
        w = self.w
        a = w.place(1, "a")
        b = w.place(2, "a/b")
        src = w.fake_dir(3)
        z = os.path.join(w.tree, "tanks.zip")
        subprocess.run(["zip", "-q", "-j", z] + [os.path.join(src, f) for f in sorted(os.listdir(src))], check=True)
        rc, out = w.run([w.tree, "-b", "-l", "-q", "-z", "-Jrun.json"])
        self.assertEqual(rc, 0, out)
        objs = self.report()
        games, results = objs[:-1], objs[-1]
        self.assertEqual(results["kind"], "results")
        self.assertTrue(all(g["kind"] == "game" for g in games))
        by_number = {g["game_number"]: g for g in games}
        self.assertEqual(sorted(by_number), [1, 2, 3])
        self.check_game(by_number[1], a, 1, "found")
        self.check_game(by_number[2], b, 2, "found")
        arch = by_number[3]
        self.assertTrue(arch["in_archive"])
        self.assertEqual(arch["program"], z)
        self.assertEqual(arch["files"], [{"name": "tanks.zip", "size": os.path.getsize(z), "deleted": False}])
        # Every line names the same run, and the results add the games up.
        self.assertEqual({(o["host"], o.get("machine_id"), o["run_id"], o["start_time"], o["search_path"])
                          for o in objs},
                         {(os.uname().nodename, results.get("machine_id"), results["run_id"], results["start_time"],
                           w.tree)})
        # The same tree searched again, at once: another run of the same PC.
        rc, out = w.run([w.tree, "-b", "-l", "-q", "-z", "-Jrun.json"])
        self.assertEqual(rc, 0, out)
        again = self.report()[-1]
        self.assertNotEqual(again["run_id"], results["run_id"])
        self.assertEqual(again.get("machine_id"), results.get("machine_id"))
        self.assertEqual(results["mode"], "log")
        self.assertEqual((results["games_found"], results["game_bytes"], results["game_files"]),
                         (3, sum(g["total_size"] for g in games), sum(g["file_count"] for g in games)))
        self.assertEqual(results["games_deleted"], 0)
        self.assertLessEqual(results["start_time"], results["end_time"])

    def test_archives_not_looked_into_have_lines_of_their_own(self):
        w = self.w
        damaged = w.write("b/damaged.zip", "PK\x03\x04 no archive")
        slow = w.write("a/slow.arj", "arj")
        w.script("arj", "exit 3")
        w.place(1, "c")
        rc, out = w.run([w.tree, "-b", "-l", "-q", "-z", "-Jrun.json"])
        self.assertEqual(rc, 0, out)
        objs = self.report()
        skipped = [o for o in objs if o["kind"] == "skipped_archive"]
        self.assertEqual(sorted((o["archive"], o["reason"]) for o in skipped),
                         [(slow, "unpacker_failed"), (damaged, "damaged")])
        self.assertEqual(objs[-1]["kind"], "results")
        self.assertEqual({(o["host"], o["start_time"], o["search_path"]) for o in objs},
                         {(os.uname().nodename, objs[-1]["start_time"], w.tree)})

    def test_clean_whole_and_partly_deleted_games(self):
        w = self.w
        a = w.place(1, "a")
        c = w.place(3, "c")
        # An excluded data file stays: its game is only partly deleted.
        excl = os.path.join(w.root, "keep.txt")
        with open(excl, "w") as f:
            f.write("LEVEL1.DAT\n")
        rc, out = w.run([w.tree, "-b", "-c", "-y", "-q", "-x" + excl, "-Jrun.json"])
        self.assertEqual(rc, 0, out)
        objs = self.report()
        by_number = {o["game_number"]: o for o in objs if o["kind"] == "game"}
        self.check_game(by_number[1], a, 1, "partly_deleted")
        self.assertEqual([f["name"] for f in by_number[1]["files"] if not f["deleted"]], ["LEVEL1.DAT"])
        self.assertEqual(listed_files(a), ["LEVEL1.DAT"])
        self.check_game(by_number[3], c, 3, "deleted")
        self.assertEqual(listed_files(c), [])
        results = objs[-1]
        self.assertEqual((results["mode"], results["games_deleted"], results["files_deleted"], results["bytes_deleted"]),
                         ("clean", 2, sum(o["files_deleted"] for o in by_number.values()),
                          sum(o["bytes_deleted"] for o in by_number.values())))

    def test_a_name_that_is_not_utf8_is_kept_exactly(self):
        w = self.w
        raw = os.fsencode(w.tree) + b"/caf\xe9 \xff"
        os.mkdir(raw)
        d = os.fsdecode(raw)
        w.place(2, os.path.basename(d))
        rc, out = w.run([w.tree, "-b", "-l", "-q", "-Jrun.json"])
        self.assertEqual(rc, 0, out)
        game = self.report()[0]
        self.assertIn("program_hex", game)
        self.assertIn("\ufffd", game["program"])
        self.check_game(game, d, 2, "found")

    def test_killed_run_leaves_whole_lines(self):
        # The games of the top directory first, then an unpacker in a
        # subdirectory that hangs: the run is killed with games reported.
        w = self.w
        for number in (1, 2, 3):
            w.place(number, "")
        mark = os.path.join(w.root, "arj.pid")
        w.script("arj", "echo $$ > '%s'\nexec sleep 60" % mark)
        w.write("zz/slow.arj", "arj")
        report = os.path.join(w.work, "run.json")
        p = subprocess.Popen([os.path.join(cli_e2e.BIN, "purgatex"), w.tree, "-b", "-l", "-z", "-Jrun.json"],
                             cwd=w.work, env=w.env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        try:
            wait_for(lambda: os.path.exists(mark) and os.path.getsize(mark) > 0, 10, "the unpacker")
            p.send_signal(signal.SIGKILL)
            p.wait(timeout=10)
        finally:
            if p.poll() is None:
                p.kill()
        with open(mark) as f:
            os.kill(int(f.read()), signal.SIGKILL)
        objs = load_report(self, report)
        # Each game once, and no results: the run did not end.
        self.assertEqual(sorted((o["kind"], o["game_number"]) for o in objs), [("game", 1), ("game", 2), ("game", 3)])

    @needs_root
    def test_a_report_that_cannot_be_written_stops_the_run(self):
        w = self.w
        a = w.place(1, "a")
        os.mknod(os.path.join(w.work, "full"), 0o666 | stat.S_IFCHR, os.makedev(1, 7))
        rc, out = w.run([w.tree, "-b", "-l", "-q", "-Jfull"])
        self.assertEqual(rc, 1, out)
        self.assertIn("Fatal Error: Cannot write JSON report\n", out)
        self.assertTrue(stat.S_ISCHR(os.lstat(os.path.join(w.work, "full")).st_mode))
        self.assertIn("STARFALL.EXE", listed_files(a))


def main():
    global SCHEMA
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--schema", required=True)
    args, rest = parser.parse_known_args()
    cli_e2e.BIN = os.path.abspath(args.bin)
    with open(args.schema) as f:
        SCHEMA = json.load(f)
    jsonschema.Draft7Validator.check_schema(SCHEMA)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
