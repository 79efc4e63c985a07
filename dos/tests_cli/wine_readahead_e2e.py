#!/usr/bin/env python3
"""purgatex.exe under Wine with its read-ahead on (the default and two
workers) and off: whole batch Search and Log and Search and Clean runs over
a tree made afresh in the same place must write the same console output,
log and MIF file, byte for byte once the log's date is masked, and leave
the same files. The Windows walk lists with FindFirstFileExW and the
workers with their own searches; a worker holding a file open would make
a delete fail there.

    wine_readahead_e2e.py --bin DIR --exe PURGATEX.EXE [unittest arguments]
"""
import argparse
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cli_e2e  # noqa: E402
import readahead_e2e  # noqa: E402
import wine_e2e  # noqa: E402

SETTINGS = [None, "0", "2"]


class WineReadaheadTests(unittest.TestCase):
    def setUp(self):
        self.w = wine_e2e.WineWorld()
        self.outside = os.path.join(self.w.root, "outside")

    def tearDown(self):
        self.w.close()

    def make_tree(self):
        w = self.w
        for d in (w.tree, self.outside):
            if os.path.lexists(d):
                shutil.rmtree(d)
            os.mkdir(d)
        src = w.fake_dir(1)
        for n in sorted(os.listdir(src)):
            shutil.copy2(os.path.join(src, n), os.path.join(self.outside, n))
        t = readahead_e2e.Tree(w, False)
        readahead_e2e.common_tree(t, 24)
        t.game(2, "Mixed Case/Deeper Still/" + "n" * 120)
        # A link to a directory (Wine shows a link to a file as the file).
        os.symlink(self.outside, os.path.join(w.tree, "to-outside"))

    def run_win(self, args, setting):
        w = self.w
        env = dict(os.environ)
        env.update(PURGATEX=wine_e2e.win_path(w.db), TMP=wine_e2e.win_path(w.tmp),
                   TEMP=wine_e2e.win_path(w.tmp), WINEDEBUG="-all")
        env.pop("PURGATEX_READAHEAD", None)
        if setting is not None:
            env["PURGATEX_READAHEAD"] = setting
        p = subprocess.run(["wine", os.path.join(w.exe_dir, "purgatex.exe")] + args, cwd=w.work, env=env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120)
        return p.returncode, p.stdout

    def run_once(self, args, setting):
        w = self.w
        self.make_tree()
        w.clear_work()
        rc, out = self.run_win([wine_e2e.win_path(w.tree)] + args, setting)
        logs = {}
        for n in sorted(os.listdir(w.work)):
            with open(os.path.join(w.work, n), "rb") as f:
                data = f.read()
            logs[n.lower()] = cli_e2e.mask_header(data.decode("utf-8", "surrogateescape").replace("\r\n", "\n"))
        return rc, out, logs, readahead_e2e.contents(w.tree), readahead_e2e.contents(self.outside)

    def compare(self, args):
        reference = self.run_once(args, "0")
        rc, out, logs, _, _ = reference
        self.assertEqual(rc, 0, out)
        self.assertIn("games.log", logs)
        self.assertIn("games.mif", logs)
        self.assertIn("Games found           : 4\n", logs["games.log"])
        for setting in SETTINGS:
            if setting == "0":
                continue
            got = self.run_once(args, setting)
            for what, a, b in zip(("exit code", "console output", "log and MIF file", "files left",
                                   "files outside"), got, reference):
                self.assertEqual(a, b, "%s with PURGATEX_READAHEAD=%s" % (what, setting))

    def test_search_and_log(self):
        self.compare(["/b", "/l", "/fgames.log", "/mgames.mif"])

    def test_search_and_clean(self):
        self.compare(["/b", "/c", "/y", "/w", "/fgames.log", "/mgames.mif"])

    def test_a_bad_setting_is_fatal(self):
        self.make_tree()
        rc, out = self.run_win([wine_e2e.win_path(self.w.tree), "/b", "/l"], "many")
        self.assertEqual((rc, wine_e2e.unix_text(out)), (1, "Fatal Error: Bad value of PURGATEX_READAHEAD: many\n"))
        self.assertEqual(os.listdir(self.w.work), [])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the directory of the POSIX purgatex and purgadb")
    parser.add_argument("--exe", required=True, help="purgatex.exe")
    args, rest = parser.parse_known_args()
    cli_e2e.BIN = os.path.abspath(args.bin)
    wine_e2e.EXE = os.path.abspath(args.exe)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
