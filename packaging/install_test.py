#!/usr/bin/env python3
"""make install into a private root: the programs and their data files in
lib/purgatex, relative links in bin, the manual pages and the example; the
installed programs started through their links find their data in
lib/purgatex.

    install_test.py --build BUILD_DIR
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scan_check  # noqa: E402

ARGS = None


class InstallTree(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="purgatex-install-")
        cls.root = os.path.join(cls.work, "root")
        # An odd prefix, so that nothing depends on /usr or /usr/local.
        cls.prefix = cls.root + "/opt/purga tools"
        r = subprocess.run(["cmake", "--install", ARGS.build, "--prefix", "/opt/purga tools"],
                           env=dict(os.environ, DESTDIR=cls.root), capture_output=True, text=True)
        assert r.returncode == 0, r.stdout + r.stderr

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def path(self, rel):
        return os.path.join(self.prefix, rel)

    def test_layout(self):
        for program in ("purgatex", "purgadb", "purgafleet"):
            link = self.path("bin/" + program)
            self.assertTrue(os.path.islink(link), link)
            self.assertEqual(os.readlink(link), "../lib/purgatex/" + program)
            target = self.path("lib/purgatex/" + program)
            self.assertTrue(os.path.isfile(target) and os.access(target, os.X_OK), target)
            self.assertTrue(os.path.isfile(self.path("share/man/man1/%s.1" % program)))
        # The scheduled scan's command, beside the program it starts.
        self.assertTrue(os.access(self.path("lib/purgatex/purgatex-scan"), os.X_OK))
        # No database beside the programs: only the example has one.
        beside = set(os.listdir(self.path("lib/purgatex")))
        self.assertFalse(beside & {"purgatex.cfg", "main.ovl", "verify.ovl"}, beside)
        example = self.path("share/doc/purgatex/examples")
        self.assertTrue(os.path.isfile(os.path.join(example, "demo_games.json")))
        self.assertTrue(os.path.isfile(os.path.join(example, "demo", "purgatex.cfg")))

    def test_scan_through_the_links(self):
        work = tempfile.mkdtemp(dir=self.work)
        purgatex = self.path("bin/purgatex")
        scan_check.expect_no_database(self, purgatex, work)
        # The database put beside the programs, where the links lead.
        example = self.path("share/doc/purgatex/examples/demo_games.json")
        scan_check.expect_scan(self, purgatex, self.path("bin/purgadb"), example, self.path("lib/purgatex"), work,
                               scan_check.clean_env())
        os.remove(self.path("lib/purgatex/purgatex.cfg"))

    def test_example_database_through_purgatex(self):
        work = tempfile.mkdtemp(dir=self.work)
        tree = os.path.join(work, "games")
        example = self.path("share/doc/purgatex/examples")
        r = scan_check.run([self.path("bin/purgadb"), "fake", os.path.join(example, "demo_games.json"), tree], work)
        self.assertEqual(r.returncode, 0, r.stderr)
        r = scan_check.run([self.path("bin/purgatex"), tree, "-b", "-l", "-fscan.log"], work,
                           scan_check.clean_env(PURGATEX=os.path.join(example, "demo")))
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("Games found         : %d" % scan_check.live_games(os.path.join(example, "demo_games.json")),
                      r.stdout)


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ARGS, rest = ap.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
