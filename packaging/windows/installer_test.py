#!/usr/bin/env python3
"""The Windows installer under Wine: made from the built programs, run
silently (/S), it puts the programs, the help file, readme.txt and the demo
database in Program Files, the Start menu entries and the uninstall key.
Given /DB=folder it copies that database to ProgramData\\Purgatex, where
both programs find it; a folder without one is refused. Without a database
the installed purgatex.exe says where it looked; with one, it and purgatew
started from the Start menu entry search the fakes of its games (the rig's
installed suite); the installer's pages are worked as a user works them. The silent uninstaller leaves nothing in Program Files,
the Start menu, the registry or %TEMP%, and leaves the database.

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
INSTALLED = ["purgatew.exe", "purgatex.exe", "wipenote.dat", "purgatex.hlp", "readme.txt", "uninstall.exe",
             "examples/demo/purgatex.cfg", "examples/demo/main.ovl", "examples/demo/verify.ovl",
             "examples/demo/files0.ovl", "examples/demo/files1.ovl", "examples/demo/gamelist.hlp"]
SHORTCUTS = ["Purgatex.lnk", "Purgatex Console.lnk", "Read Me.lnk", "Uninstall Purgatex.lnk"]
DATABASE = ["purgatex.cfg", "main.ovl", "verify.ovl", "files0.ovl", "files1.ovl", "gamelist.hlp"]
MENU = r"C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Purgatex"
PROGRAMS = "C:\\Program Files\\Purgatex\\"
DB_PLACE = "C:\\ProgramData\\Purgatex\\"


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


def reg_value(name):
    r = wine(["reg", "query", KEY, "/v", name], timeout=60)
    return r.stdout.decode(errors="replace") if r.returncode == 0 else None


def wine_temp():
    """Wine's %TEMP% of this prefix's user."""
    users = drive_c("users")
    for u in sorted(os.listdir(users)) if os.path.isdir(users) else []:
        for name in ("Temp", os.path.join("AppData", "Local", "Temp")):
            if os.path.isdir(os.path.join(users, u, name)):
                return os.path.join(users, u, name)
    return None


def installers_temp():
    """What NSIS puts in %TEMP%: the uninstaller's copy (~nsu*.tmp) and the
    plug-ins' folder (ns*.tmp). Other tests of the phase use %TEMP% too."""
    t = wine_temp()
    names = os.listdir(t) if t else []
    return sorted(n for n in names if n.lower().startswith("~nsu") or re.match(r"(?i)^ns.*\.tmp$", n))


class Installer(unittest.TestCase):
    def setUp(self):
        self.install_dir = drive_c("Program Files", "Purgatex")
        self.db_place = drive_c("ProgramData", "Purgatex")
        for d in (self.install_dir, self.db_place):
            if os.path.exists(d):
                self.skipTest("%s is there already in this prefix: left alone" % d)
        self.work = tempfile.mkdtemp(prefix="purgatex-setup-")
        self.addCleanup(shutil.rmtree, self.work, True)
        # The database the test installs is the test's: it goes at the end.
        self.addCleanup(shutil.rmtree, self.db_place, True)
        r = subprocess.run(["bash", os.path.join(HERE, "make_installer.sh"), ARGS.bin, self.work],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.setup = r.stdout.strip()
        self.before = watched()
        self.temp_before = installers_temp()
        self.addCleanup(self.uninstall_anyway)

    def uninstall_anyway(self):
        uninstaller = os.path.join(self.install_dir, "uninstall.exe")
        if os.path.exists(uninstaller):
            wine([win_path(uninstaller), "/S"], timeout=60)
            self.wait_gone(60)

    def wait_gone(self, seconds):
        # The uninstaller copies itself away and returns at once; the copy
        # does the work, and a hidden command prompt removes the copy.
        end = time.time() + seconds
        while time.time() < end:
            if not os.path.exists(self.install_dir) and not os.path.exists(start_menu_dir()):
                break
            time.sleep(0.5)
        while time.time() < end and key_present():
            time.sleep(0.5)
        while time.time() < end and installers_temp() != self.temp_before:
            time.sleep(0.5)

    def install(self, *args):
        r = wine([win_path(self.setup), "/S"] + list(args))
        return r.returncode

    def test_install_run_uninstall(self):
        # A folder without a database: nothing is installed.
        empty = os.path.join(self.work, "no-database")
        os.mkdir(empty)
        self.assertEqual(self.install("/DB=" + win_path(empty)), 2)
        self.assertFalse(os.path.exists(self.install_dir))
        self.assertFalse(os.path.exists(self.db_place))

        self.assertEqual(self.install(), 0)
        for f in INSTALLED:
            self.assertTrue(os.path.isfile(os.path.join(self.install_dir, f)), f)
        # No database beside the programs: the example has it.
        self.assertFalse(os.path.exists(os.path.join(self.install_dir, "purgatex.cfg")))
        self.assertFalse(os.path.exists(self.db_place))
        for s in SHORTCUTS:
            self.assertTrue(os.path.isfile(os.path.join(start_menu_dir(), s)), s)
        self.assertIn(PROGRAMS + "uninstall.exe", reg_value("UninstallString") or "")
        # EstimatedSize, in KiB, is what the folder holds.
        size = re.search(r"EstimatedSize\s+REG_DWORD\s+0x([0-9a-fA-F]+)", reg_value("EstimatedSize") or "")
        self.assertIsNotNone(size)
        held = sum(os.path.getsize(os.path.join(d, n)) for d, _, names in os.walk(self.install_dir) for n in names)
        self.assertAlmostEqual(int(size.group(1), 16), held / 1024, delta=held / 1024 * 0.02 + 4)
        self.expect_no_database()

        # Installed again, over the first, with a database: through the
        # installer's pages, then silently with /DB=.
        db = os.path.join(self.work, "db")
        games = os.path.join(HERE, "..", "..", "data", "demo_games.json")
        r = subprocess.run([os.path.join(ARGS.bin, "purgadb"), "build", games, db], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.run_rig("installer_pages.*", PURGA_RIG_SETUP=win_path(self.setup), PURGA_RIG_NO_DB=win_path(empty),
                     PURGA_RIG_DB=win_path(db))
        self.expect_database(db)
        shutil.rmtree(self.db_place)
        self.assertEqual(self.install("/DB=" + win_path(db)), 0)
        self.expect_database(db)
        tree = os.path.join(self.work, "games")
        r = subprocess.run([os.path.join(ARGS.bin, "purgadb"), "fake", games, tree], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        made = int(re.search(r"(\d+) game directories", r.stdout).group(1))
        self.scan_with_purgatex_exe(tree, made)
        self.start_from_the_start_menu(tree, made)

        r = wine([PROGRAMS + "uninstall.exe", "/S"], timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
        self.wait_gone(120)
        self.assertFalse(os.path.exists(self.install_dir), "Program Files\\Purgatex stays")
        self.assertFalse(os.path.exists(start_menu_dir()), "the Start menu entry stays")
        self.assertFalse(key_present(), "the uninstall key stays")
        after = watched()
        self.assertEqual(sorted(after - self.before), [], "left behind")
        self.assertEqual(installers_temp(), self.temp_before, "left in %TEMP%")
        # The administrator's database stays.
        self.assertTrue(os.path.isfile(os.path.join(self.db_place, "purgatex.cfg")))

    def expect_no_database(self):
        """The installed purgatex.exe without a database anywhere: the message,
        then where it looked."""
        exe = PROGRAMS + "purgatex.exe"
        tree = os.path.join(self.work, "empty")
        os.makedirs(tree)
        r = wine([exe, win_path(tree), "/B", "/L", "/F" + win_path(os.path.join(self.work, "none.log"))])
        self.assertEqual(r.returncode, 1, r.stdout)
        self.assertEqual(r.stdout, b"Fatal Error: Cannot open config file\r\n")
        hint = ("The database was looked for in %s and in %s (PURGATEX is not set): put purgatex.cfg and the .ovl "
                "files in %s, or name their directory in PURGATEX.\r\n" % (PROGRAMS, DB_PLACE, DB_PLACE))
        self.assertIn(hint.lower(), r.stderr.decode(errors="replace").lower())

    def scan_with_purgatex_exe(self, tree, made):
        """The installed purgatex.exe finds the installed database by itself."""
        log = os.path.join(self.work, "scan.log")
        r = wine([PROGRAMS + "purgatex.exe", win_path(tree), "/B", "/L", "/F" + win_path(log)])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        with open(log, encoding="latin-1") as f:
            text = f.read()
        self.assertIn("Games found           : %d\n" % made, text.replace("\r\n", "\n"))

    def expect_database(self, db):
        for f in DATABASE:
            with open(os.path.join(db, f), "rb") as a, open(os.path.join(self.db_place, f), "rb") as b:
                self.assertEqual(a.read(), b.read(), f)

    def run_rig(self, suite, **env):
        """The rig's suite for the installed programs, every test of it run."""
        r = subprocess.run(["wine", ARGS.rig, "--gtest_filter=" + suite], capture_output=True, text=True,
                           env=wine_env(**env), stdin=subprocess.DEVNULL, timeout=240)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("[  PASSED  ]", r.stdout)
        self.assertNotIn("SKIPPED", r.stdout)
        self.assertNotIn("FAILED", r.stdout)

    def start_from_the_start_menu(self, tree, made):
        self.run_rig("installed_test.*", PURGA_RIG_PROGRAM=PROGRAMS + "purgatew.exe", PURGA_RIG_MENU=MENU,
                     PURGA_RIG_TREE=win_path(tree), PURGA_RIG_GAMES=str(made))


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--rig", required=True)
    ARGS, rest = ap.parse_known_args()
    ARGS.bin = os.path.abspath(ARGS.bin)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
