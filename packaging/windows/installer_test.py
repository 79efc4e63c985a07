#!/usr/bin/env python3
"""The Windows installer under Wine: made from the built programs, run
silently (/S), it puts the programs, data and help files in Program Files,
a Start menu entry and the uninstall key; the installed purgatex.exe runs a
batch scan with the example database and the installed purgatew starts and
searches (the rig's Installed suite); the silent uninstaller leaves nothing
in Program Files, the Start menu or the registry.

    installer_test.py --bin DIR --rig PURGATEW_RIG.EXE

DIR holds both halves' programs and data files (the native purgadb among
them). Runs in the Wine prefix of the Windows tests (WINEPREFIX).
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

ARGS = None
HERE = os.path.dirname(os.path.abspath(__file__))
KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Purgatex"
INSTALLED = ["purgatew.exe", "purgatex.exe", "wipenote.dat", "purgatex.hlp", "gamelist.hlp", "readme.txt",
             "uninstall.exe", "examples/demo/purgatex.cfg", "examples/demo/main.ovl",
             "examples/demo/verify.ovl", "examples/demo/files0.ovl", "examples/demo/files1.ovl"]
SHORTCUTS = ["Purgatex.lnk", "Read Me.lnk", "Uninstall Purgatex.lnk"]


def prefix():
    return os.environ.get("WINEPREFIX") or os.path.expanduser("~/.wine")


def drive_c(*parts):
    return os.path.join(prefix(), "drive_c", *parts)


def win_path(path):
    return "Z:" + path.replace("/", "\\")


def wine_env(**extra):
    env = dict(os.environ)
    # Shortcuts would otherwise become menu entries of this machine's desktop.
    overrides = env.get("WINEDLLOVERRIDES", "")
    env["WINEDLLOVERRIDES"] = (overrides + ";" if overrides else "") + "winemenubuilder.exe=d"
    env.setdefault("WINEDEBUG", "-all")
    env.pop("PURGATEX", None)
    env.update(extra)
    return env


def wine(argv, timeout=240, **extra):
    return subprocess.run(["wine"] + argv, env=wine_env(**extra), capture_output=True, timeout=timeout,
                          stdin=subprocess.DEVNULL)


def watched():
    """Every file and directory under Program Files and the Start menus."""
    roots = [drive_c("Program Files"), drive_c("ProgramData", "Microsoft", "Windows", "Start Menu")]
    users = drive_c("users")
    if os.path.isdir(users):
        for u in os.listdir(users):
            roots.append(os.path.join(users, u, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu"))
    seen = set()
    for r in roots:
        for folder, dirs, files in os.walk(r):
            for n in dirs + files:
                seen.add(os.path.join(folder, n))
    return seen


def start_menu_dir():
    return drive_c("ProgramData", "Microsoft", "Windows", "Start Menu", "Programs", "Purgatex")


def key_present():
    return wine(["reg", "query", KEY], timeout=60).returncode == 0


class Installer(unittest.TestCase):
    def setUp(self):
        self.install_dir = drive_c("Program Files", "Purgatex")
        if os.path.exists(self.install_dir):
            self.skipTest("Program Files\\Purgatex is there already in this prefix: left alone")
        self.work = tempfile.mkdtemp(prefix="purgatex-setup-")
        self.addCleanup(shutil.rmtree, self.work, True)
        r = subprocess.run(["bash", os.path.join(HERE, "make_installer.sh"), ARGS.bin, self.work],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.setup = r.stdout.strip()
        self.before = watched()
        self.addCleanup(self.uninstall_anyway)

    def uninstall_anyway(self):
        uninstaller = os.path.join(self.install_dir, "uninstall.exe")
        if os.path.exists(uninstaller):
            wine([win_path(uninstaller), "/S"], timeout=60)
            self.wait_gone(60)

    def wait_gone(self, seconds):
        # The uninstaller copies itself away and returns at once; the copy
        # does the work.
        end = time.time() + seconds
        while time.time() < end:
            if not os.path.exists(self.install_dir) and not os.path.exists(start_menu_dir()):
                break
            time.sleep(0.5)
        while time.time() < end and key_present():
            time.sleep(0.5)

    def test_install_run_uninstall(self):
        r = wine([win_path(self.setup), "/S"])
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
        for f in INSTALLED:
            self.assertTrue(os.path.isfile(os.path.join(self.install_dir, f)), f)
        # No database beside the programs: the example has it.
        self.assertFalse(os.path.exists(os.path.join(self.install_dir, "purgatex.cfg")))
        for s in SHORTCUTS:
            self.assertTrue(os.path.isfile(os.path.join(start_menu_dir(), s)), s)
        r = wine(["reg", "query", KEY, "/v", "UninstallString"], timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
        self.assertIn("C:\\Program Files\\Purgatex\\uninstall.exe", r.stdout.decode(errors="replace"))

        self.scan_with_purgatex_exe()
        self.search_with_purgatew()

        r = wine([r"C:\Program Files\Purgatex\uninstall.exe", "/S"], timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
        self.wait_gone(120)
        self.assertFalse(os.path.exists(self.install_dir), "Program Files\\Purgatex stays")
        self.assertFalse(os.path.exists(start_menu_dir()), "the Start menu entry stays")
        self.assertFalse(key_present(), "the uninstall key stays")
        after = watched()
        self.assertEqual(sorted(after - self.before), [], "left behind")

    def scan_with_purgatex_exe(self):
        exe = r"C:\Program Files\Purgatex\purgatex.exe"
        tree = os.path.join(self.work, "games")
        os.makedirs(tree)
        # Without a database beside it or PURGATEX: the program's own message.
        r = wine([exe, win_path(tree), "/B", "/L", "/F" + win_path(os.path.join(self.work, "none.log"))])
        self.assertEqual(r.returncode, 1, r.stdout)
        self.assertEqual(r.stdout, b"Fatal Error: Cannot open config file\r\n")

        games = os.path.join(HERE, "..", "..", "data", "demo_games.json")
        r = subprocess.run([os.path.join(ARGS.bin, "purgadb"), "fake", games, tree], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        made = int(re.search(r"(\d+) game directories", r.stdout).group(1))
        log = os.path.join(self.work, "scan.log")
        r = wine([exe, win_path(tree), "/B", "/L", "/F" + win_path(log)],
                 PURGATEX=r"C:\Program Files\Purgatex\examples\demo")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        with open(log, encoding="latin-1") as f:
            text = f.read()
        self.assertIn("Games found           : %d\n" % made, text.replace("\r\n", "\n"))

    def search_with_purgatew(self):
        r = subprocess.run(["wine", ARGS.rig, "--gtest_filter=Installed.*"], capture_output=True, text=True,
                           env=wine_env(PURGA_RIG_PROGRAM=r"C:\Program Files\Purgatex\purgatew.exe"),
                           stdin=subprocess.DEVNULL, timeout=240)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("[  PASSED  ] 1 test", r.stdout)
        self.assertNotIn("SKIPPED", r.stdout)


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--rig", required=True)
    ARGS, rest = ap.parse_known_args()
    ARGS.bin = os.path.abspath(ARGS.bin)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
