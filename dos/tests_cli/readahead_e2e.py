#!/usr/bin/env python3
"""End-to-end tests of purgatex's read-ahead: whole batch runs with it on
(the default and other numbers of workers) and off, each over a tree made
afresh in the same place and the same way, must write the same console
output, log and MIF file, byte for byte once the log's date is masked, and
delete the same files. The trees hold links, an unreadable directory and a
path longer than the system's limit on paths. A tree that another process
changes while the walk runs must still give a finished run that logs only
games that were there.

    readahead_e2e.py --bin DIR [unittest arguments, e.g. a class name]
"""
import argparse
import os
import random
import shutil
import stat
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cli_e2e  # noqa: E402

# None: PURGATEX_READAHEAD unset, the program's default.
SETTINGS = [None, "0", "1", "3"]
MTIME = 1500000000
DEEP_NAME = "p" * 200
DEEP_LEVELS = 24  # 24 names of 200 characters: a path past 4096 bytes
NOBODY = 65534


def program_bytes(n, seed):
    """A program of n bytes that belongs to no game."""
    return bytes((i * 131 + seed) % 251 + 1 for i in range(n))


class Tree:
    """Writes a tree below one directory, with every file's time fixed, so
    that the same calls make the same tree (and the same MIF rows) again."""

    def __init__(self, w, owner_all):
        self.w = w
        # As root the program runs as another user, who must be able to
        # read, and delete, what the tests make.
        self.dir_mode = 0o777 if owner_all else 0o755
        self.file_mode = 0o666 if owner_all else 0o644

    def mkdir(self, rel):
        p = os.path.join(self.w.tree, rel)
        os.makedirs(p, exist_ok=True)
        os.chmod(p, self.dir_mode)
        return p

    def file(self, rel, data):
        p = os.path.join(self.w.tree, rel)
        if os.path.dirname(rel):
            self.mkdir(os.path.dirname(rel))
        with open(p, "wb") as f:
            f.write(data)
        os.chmod(p, self.file_mode)
        os.utime(p, (MTIME, MTIME))
        return p

    def game(self, number, rel):
        src = self.w.fake_dir(number)
        for n in sorted(os.listdir(src)):
            with open(os.path.join(src, n), "rb") as f:
                self.file(os.path.join(rel, n) if rel else n, f.read())

    def deep(self, number):
        """A chain of directories whose path is longer than PATH_MAX, made
        step by step relative to each other, with a game at its end."""
        fd = os.open(self.w.tree, os.O_RDONLY | os.O_DIRECTORY)
        try:
            for _ in range(DEEP_LEVELS):
                os.mkdir(DEEP_NAME, self.dir_mode, dir_fd=fd)
                os.chmod(DEEP_NAME, self.dir_mode, dir_fd=fd)
                sub = os.open(DEEP_NAME, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
                os.close(fd)
                fd = sub
            src = self.w.fake_dir(number)
            for n in sorted(os.listdir(src)) + ["other.exe"]:
                if n == "other.exe":
                    data = program_bytes(3100, 5)
                else:
                    with open(os.path.join(src, n), "rb") as f:
                        data = f.read()
                out = os.open(n, os.O_WRONLY | os.O_CREAT | os.O_EXCL, self.file_mode, dir_fd=fd)
                os.write(out, data)
                os.close(out)
                os.chmod(n, self.file_mode, dir_fd=fd)
                os.utime(n, (MTIME, MTIME), dir_fd=fd)
        finally:
            os.close(fd)


def common_tree(t, wide):
    """Games at three depths beside files that are none, an empty directory,
    and a wide level of directories of programs that are no games."""
    t.file("readme.txt", b"not a game\n")
    t.game(1, "a")
    t.file("a/notes.txt", b"notes\n")
    t.game(2, "a/b")
    t.mkdir("c")
    for i in range(wide):
        t.file("wide/d%02d/x%d.exe" % (i, i), program_bytes(2500 + i * 97, i))
        t.file("wide/d%02d/y.dat" % i, b"y" * (i + 1))
        t.file("wide/d%02d/Z%d.COM" % (i, i), bytes(600 + i))  # zero bytes: the stamp search runs long
    t.game(3, "wide/d07")


def contents(top):
    """Every entry below top, links as links, relative paths (the deep
    chain included, read relative to its parents)."""
    out = []

    def walk(fd, rel):
        for n in sorted(os.listdir(fd)):
            p = os.path.join(rel, n) if rel else n
            st = os.stat(n, dir_fd=fd, follow_symlinks=False)
            out.append(p)
            if stat.S_ISDIR(st.st_mode):
                try:
                    sub = os.open(n, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW, dir_fd=fd)
                except PermissionError:
                    continue
                try:
                    walk(sub, p)
                finally:
                    os.close(sub)

    fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    try:
        walk(fd, "")
    finally:
        os.close(fd)
    return out


class ReadaheadWorld(cli_e2e.World):
    def __init__(self):
        super().__init__()
        self.setpriv = shutil.which("setpriv")
        self.as_other = os.geteuid() == 0 and self.setpriv is not None
        if self.as_other:
            # Root reads every directory: the program runs as another user,
            # so that the locked directory is unreadable to it.
            for d in (self.root, self.db, self.tree):
                os.chmod(d, 0o755)
            for d in (self.work, self.tmp):
                os.chmod(d, 0o777)
            for n in os.listdir(self.db):
                os.chmod(os.path.join(self.db, n), 0o644)
        self.outside = os.path.join(self.root, "outside")

    def run_setting(self, args, setting):
        env = self.env()
        if setting is not None:
            env["PURGATEX_READAHEAD"] = setting
        head = [self.setpriv, "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups", "--"] \
            if self.as_other else []
        p = subprocess.run(head + [os.path.join(cli_e2e.BIN, "purgatex")] + args, cwd=self.work, env=env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        return p.returncode, p.stdout

    def clear_work(self):
        for n in os.listdir(self.work):
            os.remove(os.path.join(self.work, n))

    def fresh_tree(self):
        if os.path.lexists(self.tree):
            locked = os.path.join(self.tree, "locked")
            if os.path.isdir(locked) and not os.path.islink(locked):
                os.chmod(locked, 0o755)
            shutil.rmtree(self.tree)
        os.mkdir(self.tree)
        os.chmod(self.tree, 0o777 if self.as_other else 0o755)


class SameOutputTests(unittest.TestCase):
    def setUp(self):
        self.w = ReadaheadWorld()
        # What the links lead to: a game outside the tree, never searched.
        w = self.w
        os.mkdir(w.outside)
        src = w.fake_dir(1)
        for n in os.listdir(src):
            shutil.copy2(os.path.join(src, n), os.path.join(w.outside, n))

    def tearDown(self):
        self.w.close()

    def make_tree(self):
        w = self.w
        w.fresh_tree()
        t = Tree(w, w.as_other)
        common_tree(t, 30)
        # Links to a directory with a game, to a game's program, to the
        # tree's own top: none is followed.
        os.symlink(w.outside, os.path.join(w.tree, "to-outside"))
        os.symlink(os.path.join(w.outside, "STARFALL.EXE"), os.path.join(w.tree, "a", "linked.exe"))
        os.symlink(w.tree, os.path.join(w.tree, "wide", "d03", "loop"))
        # A directory this user cannot read, with a game in it.
        t.game(3, "locked")
        os.chmod(os.path.join(w.tree, "locked"), 0)
        t.deep(2)

    def locked_is_unreadable(self):
        """Whether the program's user is refused the locked directory."""
        if self.w.as_other:
            return True
        try:
            os.listdir(os.path.join(self.w.tree, "locked"))
            return False
        except PermissionError:
            return True

    def run_once(self, args, setting):
        w = self.w
        self.make_tree()
        w.clear_work()
        rc, out = w.run_setting([w.tree] + args, setting)
        log = cli_e2e.mask_header(w.read("games.log")) if os.path.exists(os.path.join(w.work, "games.log")) else None
        mif = w.read("games.mif") if os.path.exists(os.path.join(w.work, "games.mif")) else None
        os.chmod(os.path.join(w.tree, "locked"), 0o755)
        left = contents(w.tree)
        return rc, out, log, mif, left

    def compare(self, args, games_found):
        reference = self.run_once(args, "0")
        rc, out, log, mif, left = reference
        self.assertEqual(rc, 0, out)
        self.assertIsNotNone(log)
        self.assertIsNotNone(mif)
        self.assertIn("Games found           : %d\n" % games_found, log)
        # The deep game is logged with its whole path.
        self.assertTrue(any(len(line) > 4096 for line in log.split("\n") if line.startswith("Game found")), log[:300])
        self.assertNotIn(self.w.outside, log)
        for setting in SETTINGS:
            if setting == "0":
                continue
            got = self.run_once(args, setting)
            for what, a, b in zip(("exit code", "console output", "log", "MIF file", "files left"), got, reference):
                self.assertEqual(a, b, "%s with PURGATEX_READAHEAD=%s" % (what, setting))

    def test_search_and_log(self):
        self.make_tree()
        found = 4 if self.locked_is_unreadable() else 5
        self.compare(["-b", "-l", "-fgames.log", "-mgames.mif"], found)

    def test_search_and_clean(self):
        self.make_tree()
        found = 4 if self.locked_is_unreadable() else 5
        self.compare(["-b", "-c", "-y", "-fgames.log", "-mgames.mif"], found)

    def test_every_file_and_only_if_found(self):
        self.make_tree()
        found = 4 if self.locked_is_unreadable() else 5
        self.compare(["-b", "-l", "-a", "-o", "-fgames.log", "-mgames.mif"], found)


class ChangingTreeTests(unittest.TestCase):
    """Files and directories made, removed and renamed while the walk runs."""

    def setUp(self):
        self.w = ReadaheadWorld()

    def tearDown(self):
        self.w.close()

    def test_a_tree_changed_during_the_walk(self):
        w = self.w
        w.fresh_tree()
        t = Tree(w, w.as_other)
        for g in range(40):
            for s in range(8):
                for f in range(3):
                    t.file("g%02d/s%d/f%d.exe" % (g, s, f), program_bytes(2200 + f * 300, g + s))
                    t.file("g%02d/s%d/f%d.dat" % (g, s, f), b"d")
        stable = {1: "g05/s1", 2: "g20/s2", 3: "g35/s7"}
        for number, rel in stable.items():
            t.game(number, rel)
        # A game whose directory moves between two names.
        t.game(1, "m/x")
        allowed = {os.path.join(w.tree, rel, cli_e2e.GAMES[n][1]) for n, rel in stable.items()}
        allowed |= {os.path.join(w.tree, "m", d, cli_e2e.GAMES[1][1]) for d in ("x", "y")}
        movable = ["g%02d/s%d" % (g, s) for g in range(40) for s in range(8)
                   if "g%02d/s%d" % (g, s) not in stable.values()]

        stop = threading.Event()
        changes = [0]

        def change():
            rnd = random.Random(7)
            made = []
            where = "x"
            while not stop.is_set():
                try:
                    k = rnd.randrange(5)
                    rel = rnd.choice(movable)
                    base = os.path.join(w.tree, rel)
                    if k == 0:
                        p = os.path.join(base, "new%d.exe" % rnd.randrange(1000))
                        with open(p, "wb") as f:
                            f.write(program_bytes(3000, 1))
                        made.append(p)
                    elif k == 1 and made:
                        os.remove(made.pop(rnd.randrange(len(made))))
                    elif k == 2:
                        d = os.path.join(base, "nd")
                        os.mkdir(d)
                        with open(os.path.join(d, "in.exe"), "wb") as f:
                            f.write(program_bytes(2600, 2))
                        shutil.rmtree(d)
                    elif k == 3:
                        os.rename(base, base + ".moved")
                        os.rename(base + ".moved", base)
                    else:
                        other = "y" if where == "x" else "x"
                        os.rename(os.path.join(w.tree, "m", where), os.path.join(w.tree, "m", other))
                        where = other
                    changes[0] += 1
                except OSError:
                    pass
            for p in made:
                if os.path.exists(p):
                    os.remove(p)

        for setting in (None, "0", "2"):
            for run in range(2):
                w.clear_work()
                stop.clear()
                th = threading.Thread(target=change)
                th.start()
                try:
                    rc, out = w.run_setting([w.tree, "-b", "-l", "-q", "-fgames.log"], setting)
                finally:
                    stop.set()
                    th.join()
                what = "PURGATEX_READAHEAD=%s, run %d" % (setting, run)
                self.assertEqual((rc, out), (0, b""), what)
                log = w.read("games.log")
                self.assertTrue(log.endswith("*" * 72 + "\n"), what)
                found = [line[20:] for line in log.split("\n") if line.startswith("Game found        : ")]
                for path in found:
                    self.assertIn(path, allowed, what)
                # The games whose directories stay where they are are found.
                for n, rel in stable.items():
                    self.assertIn(os.path.join(w.tree, rel, cli_e2e.GAMES[n][1]), found, what)
                self.assertIn("Games found           : %d\n" % len(found), log, what)
        self.assertGreater(changes[0], 0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the directory of purgatex and purgadb")
    args, rest = parser.parse_known_args()
    cli_e2e.BIN = os.path.abspath(args.bin)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
