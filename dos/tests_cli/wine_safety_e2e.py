#!/usr/bin/env python3
"""What purgatex.exe holds under Wine against a tree that lies or changes
while it is searched: a directory swapped for a link while an unpacker
runs, links to files outside the tree, a planted log link, names that
differ only in case, archives whose names Windows reads as other files,
read-only files with a second name, programs planted in the current
directory, and the names Windows opens a file by.

    wine_safety_e2e.py --bin DIR --exe PURGATEX.EXE --unpackers DIR [unittest arguments]

DIR holds the POSIX purgadb and the data files; the stand-in unpackers'
directory is put along the Windows PATH; platform_helper.exe, beside
purgatex.exe, tells the short names Wine gives.
"""
import argparse
import os
import shutil
import stat
import subprocess
import sys
import time
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cli_e2e  # noqa: E402
import wine_e2e  # noqa: E402
from wine_e2e import win_path  # noqa: E402

UNPACKERS = None


def snapshot(top):
    """Every file and link below top: its bytes (or link target) and mode."""
    out = {}
    for base, dirs, files in os.walk(top):
        for n in dirs + files:
            p = os.path.join(base, n)
            st = os.lstat(p)
            if stat.S_ISLNK(st.st_mode):
                out[os.path.relpath(p, top)] = ("link", os.readlink(p))
            elif stat.S_ISREG(st.st_mode):
                with open(p, "rb") as f:
                    out[os.path.relpath(p, top)] = (f.read(), stat.S_IMODE(st.st_mode))
            else:
                out[os.path.relpath(p, top)] = ("dir", stat.S_IMODE(st.st_mode))
    return out


def stored_zip(path, members):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        for name, data in members:
            z.writestr(name, data)


class SafetyWorld(wine_e2e.WineWorld):
    def __init__(self):
        super().__init__()
        self.victim = os.path.join(self.root, "victim")
        os.mkdir(self.victim)

    def win_env(self, **extra):
        return super().win_env(UNPACKERS, **extra)

    def args(self, args):
        return ["wine", os.path.join(self.exe_dir, "purgatex.exe")] + args

    def run_in(self, args, cwd=None, **extra):
        p = subprocess.run(self.args(args), cwd=cwd or self.work, env=self.win_env(**extra),
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120)
        return p.returncode, wine_e2e.unix_text(p.stdout)

    def game_file(self, number, name):
        with open(os.path.join(self.fake_dir(number), name), "rb") as f:
            return f.read()

    def log(self):
        return self.read_win("purgatex.log").lower()


class WineSafetyTests(unittest.TestCase):
    def setUp(self):
        self.w = SafetyWorld()

    def tearDown(self):
        self.w.close()

    def test_a_directory_swapped_for_a_link_while_an_unpacker_runs_is_not_walked_through(self):
        w = self.w
        shutil.copytree(w.fake_dir(3), os.path.join(w.victim, "g"))
        before = snapshot(w.victim)
        hold = os.path.join(w.root, "hold")
        for where in ("above", "inside"):
            with self.subTest(where=where):
                tree = os.path.join(w.tree, where)
                sub = os.path.join(tree, "sub")
                os.makedirs(sub)
                for i in range(20):
                    with open(os.path.join(sub, "f%02d.txt" % i), "w") as f:
                        f.write("plain %d\n" % i)
                w.place(3, os.path.join(where, "sub", "g"))
                # The archive is looked into before sub is entered, or while
                # the walk holds sub.
                stored_zip(os.path.join(tree if where == "above" else sub, "x.zip"), [("notes.exe", b"no game")])
                with open(hold, "w"):
                    pass
                w.clear_work()
                p = subprocess.Popen(w.args([win_path(tree), "/b", "/c", "/y", "/z", "/q"]), cwd=w.work,
                                     env=w.win_env(STANDIN_HOLD=win_path(hold)), stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                end = time.time() + 60
                while not os.path.exists(hold + ".running") and time.time() < end and p.poll() is None:
                    time.sleep(0.02)
                self.assertTrue(os.path.exists(hold + ".running"), "the unpacker was not started")
                # Swapped behind the system's back: no sharing rule of the
                # Windows program stands in a POSIX rename's way.
                os.rename(sub, sub + ".old")
                os.symlink(w.victim, sub)
                os.remove(hold)
                self.assertEqual(p.wait(timeout=120), 0)
                os.remove(hold + ".running")
                self.assertEqual(snapshot(w.victim), before, "a file outside the tree changed")
                # Wine reaches what lies below a held directory by the path
                # the directory had, which now leads through the link: the
                # handles opened there are refused as not the entries
                # listed, and the moved game is left where it went.
                self.assertEqual(sorted(os.listdir(os.path.join(sub + ".old", "g"))), ["MAPS.DAT", "TANKS.EXE"])
                self.assertNotIn("game found", w.log())
                self.assertEqual(w.scratch_dirs(), [])

    def test_a_held_directory_and_the_scratch_directory_cannot_be_moved_by_the_unpacker(self):
        w = self.w
        sub = os.path.join(w.tree, "sub")
        w.place(3, "sub/g")
        stored_zip(os.path.join(sub, "x.zip"), [("notes.exe", b"no game")])
        log = os.path.join(w.root, "standin.log")
        for target in (win_path(sub), "*"):
            with self.subTest(target=target):
                if os.path.exists(log):
                    os.remove(log)
                rc, _ = w.run_in([win_path(w.tree), "/b", "/l", "/z", "/q"], STANDIN_SWAP=target,
                                 STANDIN_LOG=win_path(log))
                self.assertEqual(rc, 0)
                with open(log) as f:
                    self.assertEqual(f.read().split("\n")[1], "refused")
                self.assertFalse(os.path.exists(sub + ".moved"))
                self.assertEqual(os.listdir(w.tmp), [])

    def test_a_link_to_a_file_leaves_its_target_alone(self):
        w = self.w
        for name in ("TANKS.EXE", "MAPS.DAT"):
            with open(os.path.join(w.victim, name), "wb") as f:
                f.write(w.game_file(3, name))
        os.chmod(os.path.join(w.victim, "TANKS.EXE"), 0o444)
        real = os.path.join(w.tree, "real")
        os.mkdir(real)
        for name in ("TANKS.EXE", "MAPS.DAT"):
            os.symlink(os.path.join(w.victim, name), os.path.join(real, name))
        before = snapshot(w.victim)
        for wipe in ([], ["/w"]):
            with self.subTest(wipe=wipe):
                rc, _ = w.run_in([win_path(w.tree), "/b", "/c", "/y", "/q"] + wipe)
                self.assertEqual(rc, 0)
                self.assertEqual(snapshot(w.victim), before)
                self.assertEqual(sorted(os.listdir(real)), ["MAPS.DAT", "TANKS.EXE"])

    def test_a_planted_log_link_is_not_followed(self):
        w = self.w
        w.write("docs/readme.txt", "no game\n")
        target = os.path.join(w.victim, "important.txt")
        with open(target, "w") as f:
            f.write("KEEP\n")
        link = os.path.join(w.work, "purgatex.log")
        for case, to, args in (("planted", target, []), ("dangling", os.path.join(w.victim, "new.txt"), []),
                               ("only if found", target, ["/o"])):
            with self.subTest(case=case):
                os.symlink(to, link)
                if os.geteuid() == 0:
                    os.lchown(link, 65534, 65534)  # another user's link
                rc, _ = w.run_in([win_path(w.tree), "/b", "/l", "/q"] + args)
                self.assertEqual(rc, 0)
                self.assertEqual(os.readlink(link), to)
                with open(target) as f:
                    self.assertEqual(f.read(), "KEEP\n")
                self.assertEqual(sorted(os.listdir(w.victim)), ["important.txt"])
                os.remove(link)

    def test_names_that_differ_only_in_case_are_two_files(self):
        w = self.w
        for sub, game, text in (("a", "TANKS.EXE", "tanks.exe"), ("b", "tanks.exe", "TANKS.EXE")):
            d = os.path.join(w.tree, sub)
            os.mkdir(d)
            with open(os.path.join(d, game), "wb") as f:
                f.write(w.game_file(3, "TANKS.EXE"))
            with open(os.path.join(d, "MAPS.DAT"), "wb") as f:
                f.write(w.game_file(3, "MAPS.DAT"))
            with open(os.path.join(d, text), "w") as f:
                f.write("a text file\n")
        rc, out = w.run_in([win_path(w.tree), "/b", "/c", "/y"])
        self.assertEqual(rc, 0)
        self.assertIn("Games found         : 2\n", out)
        self.assertEqual(os.listdir(os.path.join(w.tree, "a")), ["tanks.exe"])
        self.assertEqual(os.listdir(os.path.join(w.tree, "b")), ["TANKS.EXE"])
        log = w.log()
        for sub in ("a", "b"):
            self.assertEqual(log.count("game found        : %s\\%s\\tanks.exe\n" % (win_path(w.tree).lower(), sub)),
                             1, log)

    def test_games_in_directories_whose_names_end_in_dots_or_blanks_are_cleaned(self):
        w = self.w
        for sub in ("d.", "e ", "f. /g"):
            w.place(3, sub)
        w.write("d/keep.txt", "beside d.\n")
        rc, out = w.run_in([win_path(w.tree), "/b", "/c", "/y"])
        self.assertEqual(rc, 0, out)
        self.assertIn("Games found         : 3\n", out)
        self.assertIn("Games deleted       : 3\n", out)
        for sub in ("d.", "e ", "f. /g"):
            self.assertEqual(os.listdir(os.path.join(w.tree, sub)), [], sub)
        self.assertEqual(os.listdir(os.path.join(w.tree, "d")), ["keep.txt"])

    def test_an_archive_is_read_by_its_unpacker_as_the_file_the_walk_checked(self):
        w = self.w
        game = [("TANKS.EXE", w.game_file(3, "TANKS.EXE"))]
        plain = [("notes.exe", b"no game")]
        archives = {"d./x.zip": plain, "d/x.zip": game, "aux/com1.zip": game, "con/y.zip": game}
        for rel, members in archives.items():
            os.makedirs(os.path.join(w.tree, os.path.dirname(rel)), exist_ok=True)
            stored_zip(os.path.join(w.tree, rel), members)
        rc, out = w.run_in([win_path(w.tree), "/b", "/c", "/y", "/z"])
        self.assertEqual(rc, 0, out)
        self.assertIn("Games found         : 3\n", out)
        self.assertEqual(os.listdir(os.path.join(w.tree, "d.")), ["x.zip"])
        for d in ("d", "aux", "con"):
            self.assertEqual(os.listdir(os.path.join(w.tree, d)), [], d)
        log = w.log()
        root = win_path(w.tree).lower()
        for rel in ("d\\x.zip", "aux\\com1.zip", "con\\y.zip"):
            self.assertIn("game found in     : %s\\%s\n" % (root, rel), log)
        self.assertNotIn("d.\\x.zip", log)
        self.assertEqual(os.listdir(w.tmp), [])

    def test_a_read_only_game_file_s_other_name_keeps_its_state(self):
        w = self.w
        for wipe in ([], ["/w"]):
            with self.subTest(wipe=wipe):
                d = w.place(3, "h")
                backup = os.path.join(w.victim, "backup.exe")
                os.link(os.path.join(d, "TANKS.EXE"), backup)
                os.chmod(backup, 0o444)
                before = snapshot(w.victim)
                rc, _ = w.run_in([win_path(w.tree), "/b", "/c", "/y", "/q"] + wipe)
                self.assertEqual(rc, 0)
                self.assertEqual(os.listdir(d), [])
                self.assertEqual(snapshot(w.victim), before)
                os.remove(backup)

    def test_an_unpacker_planted_in_the_current_directory_is_never_run(self):
        w = self.w
        here = os.path.join(w.tree, "here")
        w.place(3, "here")
        stored_zip(os.path.join(here, "x.zip"), [("TANKS.EXE", w.game_file(3, "TANKS.EXE"))])
        shutil.copy2(os.path.join(UNPACKERS, "pkunzip.exe"), os.path.join(here, "pkunzip.exe"))
        log = os.path.join(w.root, "planted.log")
        env = w.win_env(STANDIN_LOG=win_path(log))
        env["WINEPATH"] = win_path(w.root)  # no unpacker along PATH
        p = subprocess.run(w.args([win_path(w.tree), "/b", "/l", "/z", "/q", "/f" + win_path(w.work + "/g.log")]),
                           cwd=here, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=120)
        self.assertEqual(p.returncode, 0)
        self.assertFalse(os.path.exists(log), "the planted unpacker ran")
        # Without an unpacker the archive is an ordinary file; the game
        # beside it is found.
        self.assertNotIn("game found in", w.read_win("g.log").lower())
        self.assertIn("tanks.exe", w.read_win("g.log").lower())

    def test_exclusion_words_name_files_as_windows_opens_them(self):
        w = self.w
        e = os.path.join(w.tree, "e")
        os.mkdir(e)
        with open(os.path.join(e, "marblemaze.exe"), "wb") as f:
            f.write(w.game_file(3, "TANKS.EXE"))
        f_dir = w.place(3, "f")
        helper = os.path.join(os.path.dirname(os.path.abspath(EXE)), "platform_helper.exe")
        p = subprocess.run(["wine", helper, "short", win_path(os.path.join(e, "marblemaze.exe"))],
                           env=w.win_env(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60)
        short = p.stdout.decode().strip()
        self.assertTrue(short and short.lower() != "marblemaze.exe", short)
        with open(os.path.join(w.work, "keep.txt"), "w") as f:
            f.write("%s\nmaps.dat.\n" % short)
        rc, out = w.run_in([win_path(w.tree), "/b", "/c", "/y", "/xkeep.txt"])
        self.assertEqual(rc, 0)
        self.assertIn("Games found         : 1\n", out)
        self.assertEqual(os.listdir(e), ["marblemaze.exe"])
        self.assertEqual(os.listdir(f_dir), ["MAPS.DAT"])


EXE = None


def main():
    global EXE, UNPACKERS
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the directory of the POSIX purgadb and the data files")
    parser.add_argument("--exe", required=True, help="purgatex.exe")
    parser.add_argument("--unpackers", required=True, help="the stand-in unpackers' directory")
    args, rest = parser.parse_known_args()
    cli_e2e.BIN = os.path.abspath(args.bin)
    EXE = wine_e2e.EXE = os.path.abspath(args.exe)
    UNPACKERS = os.path.abspath(args.unpackers)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
