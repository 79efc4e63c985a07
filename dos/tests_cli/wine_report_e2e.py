#!/usr/bin/env python3
"""End-to-end tests of purgatex.exe's machine-readable report (/J) under
Wine: the report is checked against the report's JSON Schema, its lines must
end in LF alone as the POSIX program's do, and its objects must be the POSIX
program's for the same tree once case, separators, the drive letter and the
run's times are mapped. A Windows report loaded into purgafleet must give the
summary its games add up to.

    wine_report_e2e.py --bin DIR --exe PURGATEX.EXE --schema FILE [unittest arguments]
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cli_e2e  # noqa: E402
import report_e2e  # noqa: E402
import wine_e2e  # noqa: E402
from wine_e2e import win_path  # noqa: E402


def comparable(o, posix_tree=None, tree=None):
    """A report object without the run's times, with names as the Windows
    program writes them (lower case, "\\" and the Z: drive) and the files of a
    game in name order: Wine lists a directory in another order. A POSIX
    object's paths under posix_tree are taken as under tree."""
    o = dict(o)
    # The times and the run's identity are each run's own, and the two
    # systems' machine ids are not the same.
    for member in ("start_time", "end_time", "run_id", "machine_id"):
        o.pop(member, None)
    o["host"] = o["host"].lower()
    for field in ("search_path", "program"):
        if field in o:
            v = o[field]
            if posix_tree is not None:
                v = win_path(tree + v[len(posix_tree):] if v.startswith(posix_tree) else v)
            o[field] = v.lower()
    if "files" in o:
        o["files"] = sorted((dict(f, name=f["name"].lower()) for f in o["files"]), key=lambda f: f["name"])
    return o


def in_order(objects):
    return sorted(objects, key=lambda o: json.dumps(o, sort_keys=True))


class WineReportTests(unittest.TestCase):
    def setUp(self):
        self.w = wine_e2e.WineWorld()

    def tearDown(self):
        self.w.close()

    def small_tree(self):
        wine_e2e.small_tree(self.w)

    def win_report(self, name):
        """The Windows report's objects: whole lines, LF alone, each valid."""
        path = os.path.join(self.w.work, name)
        with open(path, "rb") as f:
            data = f.read()
        self.assertNotIn(b"\r", data, "a JSON Lines report ends its lines in LF alone")
        objs = report_e2e.load_report(self, path)
        # One run: one host, machine, run id, start and search path on
        # every line; Wine keeps a machine GUID in its registry.
        self.assertEqual(len({(o["host"], o["machine_id"], o["run_id"], o["start_time"], o["search_path"])
                              for o in objs}), 1)
        self.assertEqual(objs[0]["host"].lower(), os.uname().nodename.lower())
        self.assertEqual(objs[-1]["kind"], "results")
        return objs

    def posix_report(self, name):
        return report_e2e.load_report(self, os.path.join(self.w.work, name))

    def assert_same_objects(self, win, posix, posix_tree):
        self.assertEqual(in_order(comparable(o) for o in win),
                         in_order(comparable(o, posix_tree, self.w.tree) for o in posix))

    def test_search_and_log_report_is_the_posix_one(self):
        w = self.w
        self.small_tree()
        rc, out = w.run([w.tree, "-b", "-l", "-q", "-Jposix.json"])
        self.assertEqual((rc, out), (0, ""))
        rc, out = w.run_win([win_path(w.tree), "/b", "/l", "/q", "/Jwin.json"])
        self.assertEqual((rc, out), (0, ""))
        win = self.win_report("win.json")
        self.assertEqual(sorted(o["game_number"] for o in win if o["kind"] == "game"), [1, 2, 3])
        for o in win:
            self.assertEqual(o["search_path"].lower(), win_path(w.tree).lower())
            if o["kind"] == "game":
                self.assertEqual(o["outcome"], "found")
                self.assertTrue(o["program"].lower().startswith(win_path(w.tree).lower() + "\\"), o["program"])
        self.assert_same_objects(win, self.posix_report("posix.json"), w.tree)

    def test_clean_report_is_the_posix_one_and_loads_into_the_fleet(self):
        w = self.w
        self.small_tree()
        # An excluded data file stays: its game is only partly deleted.
        with open(os.path.join(w.work, "keep.txt"), "w") as f:
            f.write("LEVEL1.DAT\n")
        shutil.copytree(w.tree, w.tree + "-posix", symlinks=True)
        rc, out = w.run_win([win_path(w.tree), "/b", "/c", "/y", "/q", "/xkeep.txt", "/Jwin.json"])
        self.assertEqual((rc, out), (0, ""))
        rc, out = w.run([w.tree + "-posix", "-b", "-c", "-y", "-q", "-xkeep.txt", "-Jposix.json"])
        self.assertEqual((rc, out), (0, ""))
        win = self.win_report("win.json")
        outcomes = {o["game_number"]: o["outcome"] for o in win if o["kind"] == "game"}
        self.assertEqual(outcomes, {1: "partly_deleted", 2: "deleted", 3: "deleted"})
        self.assertEqual(os.listdir(os.path.join(w.tree, "a", "b")), [])
        self.assertIn("LEVEL1.DAT", os.listdir(os.path.join(w.tree, "a")))
        self.assert_same_objects(win, self.posix_report("posix.json"), w.tree + "-posix")

        games = [o for o in win if o["kind"] == "game"]
        summary = self.fleet_summary("fleet.db", os.path.join(w.work, "win.json"))
        [host] = summary["hosts"]
        self.assertEqual(host["host"], win[0]["host"])
        self.assertEqual((host["copies"], host["bytes"], host["deleted"], host["still_there"], host["runs"]),
                         (3, sum(g["total_size"] for g in games), 2, 1, 1))
        self.assertEqual({g["game"]: (g["description"], g["hosts"], g["copies"], g["bytes"], g["deleted"])
                          for g in summary["games"]},
                         {g["game_number"]: (g["description"], 1, 1, g["total_size"], int(g["outcome"] == "deleted"))
                          for g in games})
        # The same report with CR LF line ends, as a Windows editor or an
        # older copy would leave it, loads to the same summary.
        crlf = os.path.join(w.work, "crlf.json")
        with open(os.path.join(w.work, "win.json"), "rb") as f, open(crlf, "wb") as g:
            g.write(f.read().replace(b"\n", b"\r\n"))
        self.assertEqual(self.fleet_summary("crlf.db", crlf), summary)

    def fleet_summary(self, db_name, report):
        fleet = os.path.join(cli_e2e.BIN, "purgafleet")
        db = os.path.join(self.w.root, db_name)
        p = subprocess.run([fleet, "load", db, report], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(p.returncode, 0, p.stderr)
        p = subprocess.run([fleet, "summary", db, "--json"], stdout=subprocess.PIPE, check=True)
        return json.loads(p.stdout)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the directory of the POSIX purgatex, purgadb and purgafleet")
    parser.add_argument("--exe", required=True, help="purgatex.exe")
    parser.add_argument("--schema", required=True)
    args, rest = parser.parse_known_args()
    cli_e2e.BIN = os.path.abspath(args.bin)
    wine_e2e.EXE = os.path.abspath(args.exe)
    with open(args.schema) as f:
        report_e2e.SCHEMA = json.load(f)
    report_e2e.jsonschema.Draft7Validator.check_schema(report_e2e.SCHEMA)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
