#!/usr/bin/env python3
"""The Debian package: lintian finds no error in it; installed with dpkg,
its programs run a batch scan with a database made by its purgadb from its
example list; removed (and purged), it leaves nothing behind. Installing
needs root; the package is removed at the end even when a step fails.

    deb_test.py PACKAGE.deb
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import scan_check  # noqa: E402

DEB = None
PACKAGE = "purgatex"


def run(argv):
    return subprocess.run(argv, capture_output=True, text=True, timeout=300)


def package_paths(deb):
    """The paths the package holds, directories included, as absolute paths."""
    tar = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], capture_output=True, check=True).stdout
    listing = subprocess.run(["tar", "-t"], input=tar, capture_output=True, check=True).stdout.decode()
    paths = []
    for line in listing.splitlines():
        p = line[1:] if line.startswith(".") else line
        p = p.rstrip("/")
        if p:
            paths.append(p)
    return paths


def snapshot(dirs):
    """Every entry of these directories and of dpkg's records of the
    package, with its kind."""
    seen = set()
    for d in dirs:
        if os.path.isdir(d):
            for name in os.listdir(d):
                full = os.path.join(d, name)
                seen.add((full, os.path.islink(full), os.path.isdir(full)))
    info = "/var/lib/dpkg/info"
    for name in os.listdir(info):
        if name.split(".")[0].split(":")[0] == PACKAGE:
            seen.add((os.path.join(info, name), False, False))
    return seen


def installed():
    r = run(["dpkg-query", "-W", "-f=${Status}", PACKAGE])
    return r.returncode == 0 and "not-installed" not in r.stdout


class Lintian(unittest.TestCase):
    @unittest.skipUnless(shutil.which("lintian"), "lintian is not installed")
    def test_no_errors(self):
        r = run(["lintian", "--no-tag-display-limit", DEB])
        tags = [line for line in r.stdout.splitlines() if line[:2] in ("E:", "W:", "I:", "P:", "X:")]
        print("\n".join(tags) or "lintian: no tags", file=sys.stderr)
        errors = [t for t in tags if t.startswith("E:")]
        self.assertEqual(errors, [], r.stdout + r.stderr)
        self.assertIn(r.returncode, (0, 2), r.stderr)


@unittest.skipUnless(os.geteuid() == 0, "needs root: dpkg -i installs into the system")
class InstallRemove(unittest.TestCase):
    def setUp(self):
        if installed():
            self.skipTest(PACKAGE + " is installed on this machine already: left alone")
        self.paths = package_paths(DEB)
        taken = [p for p in self.paths if os.path.lexists(p) and not os.path.isdir(p)]
        if taken:
            self.skipTest("files of the package are there already, from elsewhere: " + " ".join(taken[:5]))
        # The directories the package puts entries into.
        self.dirs = sorted({os.path.dirname(p) for p in self.paths})
        self.before = snapshot(self.dirs)
        self.work = tempfile.mkdtemp(prefix="purgatex-deb-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.addCleanup(self.remove_anyway)

    def remove_anyway(self):
        if installed():
            run(["dpkg", "-P", PACKAGE])

    def test_install_scan_remove(self):
        r = run(["dpkg", "-i", DEB])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertTrue(installed())
        for program in ("purgatex", "purgadb", "purgafleet"):
            self.assertEqual(os.path.realpath("/usr/bin/" + program), "/usr/lib/purgatex/" + program)
        r = run(["man", "-w", "purgatex"])
        self.assertEqual(r.stdout.strip(), "/usr/share/man/man1/purgatex.1.gz", r.stderr)

        scan_check.expect_no_database(self, "/usr/bin/purgatex", self.work)
        db = os.path.join(self.work, "db")
        scan_check.expect_scan(self, "/usr/bin/purgatex", "/usr/bin/purgadb",
                               "/usr/share/doc/purgatex/examples/demo_games.json", db, self.work,
                               scan_check.clean_env(PURGATEX=db))
        fleet = os.path.join(self.work, "fleet.db")
        r = run(["/usr/bin/purgafleet", "load", fleet, os.path.join(self.work, "scan.json")])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        r = run(["/usr/bin/purgafleet", "summary", fleet, "--json"])
        self.assertEqual(r.returncode, 0, r.stderr)
        games = json.loads(r.stdout)["games"]
        self.assertEqual(len(games), scan_check.live_games("/usr/share/doc/purgatex/examples/demo_games.json"))

        r = run(["dpkg", "-r", PACKAGE])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        left = [p for p in self.paths if os.path.lexists(p) and not any(p == d for d in self.dirs)]
        self.assertEqual(left, [], "left behind by dpkg -r")
        r = run(["dpkg", "-P", PACKAGE])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertFalse(installed())
        after = snapshot(self.dirs)
        self.assertEqual(sorted(after - self.before), [], "left behind")
        self.assertEqual(sorted(self.before - after), [], "removed what was there before")


if __name__ == "__main__":
    if len(sys.argv) < 2 or not sys.argv[1].endswith(".deb"):
        sys.exit("usage: deb_test.py PACKAGE.deb [unittest arguments]")
    DEB = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
