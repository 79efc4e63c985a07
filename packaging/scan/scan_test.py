#!/usr/bin/env python3
"""purgatex-scan, the scheduled scan's command, run from the build's bin
with the real purgatex and the demo database beside it: a run per search
path, each with a report of its own; the logs on standard output (-j: the
reports); settings from the file and options over them; the last N scans
kept; a failed run does not stop the others; bad settings run nothing.

    scan_test.py --bin DIR --games LIST
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = None


class ScanCommand(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="purgatex-scan-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.fakes = os.path.join(self.work, "fakes")
        subprocess.run([os.path.join(ARGS.bin, "purgadb"), "fake", ARGS.games, self.fakes], check=True,
                       stdout=subprocess.DEVNULL)
        self.reports = os.path.join(self.work, "reports")
        self.conf = os.path.join(self.work, "scan.conf")

    def tree(self, name, *games):
        d = os.path.join(self.work, name)
        os.makedirs(d)
        for g in games:
            shutil.copytree(os.path.join(self.fakes, "game%04d" % g), os.path.join(d, "g%d" % g))
        return d

    def scan(self, *args, conf=None):
        if conf is not None:
            with open(self.conf, "w") as f:
                f.write(conf)
        env = {k: v for k, v in os.environ.items() if k != "PURGATEX"}
        env["TMPDIR"] = self.work
        return subprocess.run([os.path.join(ARGS.bin, "purgatex-scan"), "-c", self.conf] + list(args),
                              capture_output=True, text=True, env=env, timeout=120)

    def report_names(self):
        return sorted(n for n in os.listdir(self.reports) if n.endswith(".json"))

    def test_runs_per_path_from_the_file_and_options_over_it(self):
        a = self.tree("games a", 1, 2)
        b = self.tree("b", 3)
        r = self.scan(conf="# a comment\n  path %s  \npath %s\nmode log\nreport_dir %s\nkeep 3\n" % (a, b, self.reports))
        self.assertEqual(r.returncode, 0, r.stderr)
        # The logs, one after the other, on standard output.
        self.assertEqual(r.stdout.count("Game found        : "), 3, r.stdout)
        names = self.report_names()
        self.assertEqual([re.sub(r"^scan-\d{8}T\d{6}Z-", "", n) for n in names], ["1.json", "2.json"])
        found = {}
        for n in names:
            with open(os.path.join(self.reports, n)) as f:
                lines = [json.loads(x) for x in f]
            found[lines[-1]["search_path"]] = (lines[-1]["mode"], sorted(o["game_number"] for o in lines[:-1]))
        self.assertEqual(found, {a: ("log", [1, 2]), b: ("log", [3])})
        self.assertEqual(os.stat(self.reports).st_mode & 0o777, 0o700)

        # An option takes the file's place: one path, Search and Clean, the
        # report printed after "report NAME" and the log on stderr.
        r = self.scan("-p", b, "-m", "clean", "-j")
        self.assertEqual(r.returncode, 0, r.stderr)
        head, *lines = r.stdout.splitlines()
        self.assertRegex(head, r"^report scan-\d{8}T\d{6}Z(\.\d+)?-1\.json$")
        objs = [json.loads(x) for x in lines]
        self.assertEqual([(o["kind"], o.get("outcome")) for o in objs], [("game", "deleted"), ("results", None)])
        self.assertIn("Game found        : ", r.stderr)
        self.assertEqual(os.listdir(os.path.join(b, "g3")), [])
        self.assertTrue(os.listdir(os.path.join(a, "g1")))
        # Nothing of a run is left in its work directory.
        self.assertEqual(sorted(os.listdir(self.work)), ["b", "fakes", "games a", "reports", "scan.conf"])

    def test_the_last_scans_are_kept(self):
        a = self.tree("a", 1)
        b = self.tree("b")
        conf = "path %s\npath %s\nreport_dir %s\nkeep 2\n" % (a, b, self.reports)
        scans = []
        for _ in range(3):
            r = self.scan(conf=conf)
            self.assertEqual(r.returncode, 0, r.stderr)
            scans.append(sorted(set(self.report_names()) - set(n for s in scans for n in s)))
        self.assertEqual([len(s) for s in scans], [2, 2, 2])
        self.assertEqual(self.report_names(), sorted(scans[1] + scans[2]))
        # Scans of the same second are told apart, in their order.
        r = self.scan("-j", conf=conf)
        self.assertEqual(r.returncode, 0, r.stderr)
        newest = [x[len("report "):] for x in r.stdout.splitlines() if x.startswith("report ")]
        self.assertEqual(sorted(self.report_names())[-2:], newest)

    def test_a_failed_run_does_not_stop_the_others(self):
        a = self.tree("a", 1)
        r = self.scan("-p", os.path.join(self.work, "missing"), "-p", a, "-r", self.reports, conf="")
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("purgatex ended with exit code", r.stderr)
        self.assertIn("Game found        : ", r.stdout)

    def test_bad_settings_run_nothing(self):
        a = self.tree("a", 1)
        cases = [
            (["-m", "wipe"], "", 'mode is "wipe"'),
            (["-k", "0"], "", "keep is 0"),
            (["-k", "two"], "", 'keep is "two"'),
            (["-r", "reports"], "", "an absolute path"),
            (["-s", "-C"], "", "switch -C is set by purgatex-scan"),
            (["-s", "-fother.log"], "", "switch -fother.log is set by purgatex-scan"),
            (["-s", "Z"], "", 'does not begin with -'),
            ([], "colour blue\n", 'unknown setting "colour"'),
            ([a], "", "a search path is given with -p"),
        ]
        for args, conf, message in cases:
            with self.subTest(args=args, conf=conf):
                r = self.scan(*(["-r", self.reports] if "-r" not in args else []), *args,
                              conf="path %s\n%s" % (a, conf))
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(message, r.stderr)
                self.assertEqual(r.stdout, "")
                self.assertFalse(os.path.exists(self.reports))
        self.assertTrue(os.listdir(os.path.join(a, "g1")))

    def test_list_of_paths(self):
        # Without a path: this machine's local disk file systems, never the
        # kernel's own (/proc, /sys) nor memory (tmpfs).
        r = self.scan("-n", "-l")
        self.assertEqual(r.returncode, 0, r.stderr)
        listed = r.stdout.splitlines()
        self.assertTrue(listed)
        for path in listed:
            self.assertTrue(os.path.isdir(path), path)
            self.assertFalse(path.startswith(("/proc", "/sys", "/dev", "/run")), path)
        r = self.scan("-l", conf="path /one\npath /two words\n")
        self.assertEqual(r.stdout, "/one\n/two words\n")


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--games", required=True)
    ARGS, rest = ap.parse_known_args()
    ARGS.bin = os.path.abspath(ARGS.bin)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
