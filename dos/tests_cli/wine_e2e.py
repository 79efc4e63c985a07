#!/usr/bin/env python3
"""End-to-end tests of purgatex.exe, the console program built for Windows,
run under Wine. Each case runs the POSIX program and purgatex.exe with the
same switches ("-x" there, "/x" here) on the same kind of game tree, and the
Windows output and logs must be the POSIX ones once case, separators, the
drive letter and line ends are mapped.

    wine_e2e.py --bin DIR --exe PURGATEX.EXE [unittest arguments]

DIR holds the POSIX purgatex and purgadb; purgatex.exe finds its data files
beside it, so it is run from a copy in a directory of its own with them.
"""
import argparse
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cli_e2e  # noqa: E402

EXE = None
DATA_FILES = ["files0.ovl", "files1.ovl", "main.ovl", "verify.ovl", "purgatex.hlp", "purgatex.cfg",
              "gamelist.hlp"]


def win_path(path):
    """A path of this machine as a Windows program under Wine sees it."""
    return "Z:" + path.replace("/", "\\")


def win_switches(args):
    return ["/" + a[1:] if a.startswith("-") and not a.startswith("--") else a for a in args]


def unix_text(data):
    """Windows output as text with plain line ends; every line end must be
    CR LF."""
    text = data.decode("utf-8", "surrogateescape")
    bare = text.replace("\r\n", "")
    assert "\n" not in bare, "a line ends without CR: %r" % text
    return text.replace("\r\n", "\n")


def mapped(text, root):
    """The POSIX output as the Windows program writes it: paths under root
    with "\\" separators and the Z: drive, compared without case."""
    out = []
    for line in text.split("\n"):
        if root in line:
            at = line.index(root)
            line = line[:at] + win_path(line[at:])
        out.append(line)
    return "\n".join(out).lower()


def switch_mapped(text):
    """A text naming switches as the Windows program names them."""
    out = list(text)
    for i in range(len(out) - 1):
        if out[i] == "-" and (i == 0 or out[i - 1] in " [\n") and (out[i + 1].isalpha() or out[i + 1] == "?"):
            out[i] = "/"
    return "".join(out)


def unordered(log):
    """A log with its game blocks, and the file names within each, in sorted
    order: Wine lists a directory in another order than the file system."""
    blocks = log.split("\n\n")
    games = []
    rest = []
    for b in blocks:
        if not b.startswith("game found"):
            rest.append(b)
            continue
        head, sep, names = b.partition("game file names   :")
        games.append(head + sep + " ".join(sorted(names.split())))
    return "\n\n".join(sorted(games) + rest)


def unordered_report(name, text):
    return same_lines(text) if name.endswith(".mif") else unordered(text)


def same_lines(text):
    return sorted(text.split("\n"))


def small_tree(w):
    """Three games at three depths, a file that is none, an empty directory."""
    w.write("readme.txt", "not a game\n")
    w.place(1, "a")
    w.write("a/notes.txt", "notes\n")
    w.place(2, "a/b")
    os.mkdir(os.path.join(w.tree, "c"))
    w.place(3, "Tanks")


class WineWorld(cli_e2e.World):
    """The POSIX test world, with purgatex.exe and its data files in a
    directory of their own."""

    def __init__(self):
        super().__init__()
        self.exe_dir = os.path.join(self.root, "exe")
        os.mkdir(self.exe_dir)
        shutil.copy2(EXE, os.path.join(self.exe_dir, "purgatex.exe"))
        for n in DATA_FILES:
            src = os.path.join(cli_e2e.BIN, n)
            if os.path.exists(src):
                shutil.copy2(src, os.path.join(self.exe_dir, n))

    def run_win(self, args, stdin=subprocess.DEVNULL):
        env = dict(os.environ)
        env.update(PURGATEX=win_path(self.db), TMP=win_path(self.tmp), TEMP=win_path(self.tmp),
                   WINEDEBUG="-all")
        p = subprocess.run(["wine", os.path.join(self.exe_dir, "purgatex.exe")] + args, cwd=self.work, env=env,
                           stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120)
        return p.returncode, unix_text(p.stdout)

    def read_win(self, name):
        with open(os.path.join(self.work, name), "rb") as f:
            return unix_text(f.read())

    def clear_work(self):
        for n in os.listdir(self.work):
            os.remove(os.path.join(self.work, n))


class WineE2E(unittest.TestCase):
    def setUp(self):
        self.w = WineWorld()

    def tearDown(self):
        self.w.close()

    def small_tree(self):
        small_tree(self.w)

    def both(self, args, posix_path=None, win_arg=None):
        """Runs args with the POSIX program, then with purgatex.exe (the
        search path, when given, in each one's form); returns both results
        and logs, the work directory emptied in between."""
        w = self.w
        w.clear_work()
        head = [posix_path] if posix_path else []
        rc_p, out_p = w.run(head + args)
        logs_p = {n: w.read(n) for n in os.listdir(w.work)}
        w.clear_work()
        head = [win_arg or win_path(posix_path)] if posix_path else []
        rc_w, out_w = w.run_win(head + win_switches(args))
        logs_w = {n.lower(): w.read_win(n) for n in os.listdir(w.work)}
        return (rc_p, out_p, logs_p), (rc_w, out_w, logs_w)

    def assert_same(self, posix, win, what):
        rc_p, out_p, logs_p = posix
        rc_w, out_w, logs_w = win
        root = self.w.root
        self.assertEqual(rc_w, rc_p, what)
        self.assertEqual(same_lines(out_w.lower()), same_lines(switch_mapped(mapped(out_p, root))), what)
        self.assertEqual(sorted(logs_w), sorted(n.lower() for n in logs_p), what)
        for name, log in logs_p.items():
            self.assertEqual(unordered_report(name, cli_e2e.mask_header(logs_w[name.lower()]).lower()),
                             unordered_report(name, mapped(cli_e2e.mask_header(log), root)), (what, name))


class UsageAndFatalTests(WineE2E):
    def test_usage_names_the_slash_switches(self):
        expected = switch_mapped(cli_e2e.USAGE).replace("purgatex [search", "PURGATEX [search")
        self.assertIn("PURGATEX [search path] [/Flogfile] [/Xexclude] [other switches]\n", expected)
        for args in (["/?"], ["-?"], ["/h"], ["/c", "/?"]):
            rc, out = self.w.run_win(args)
            self.assertEqual((rc, out), (0, expected), args)
        self.assertEqual(os.listdir(self.w.work), [])

    def test_fatal_texts_and_exit_codes(self):
        missing = os.path.join(self.w.root, "no-such-dir")
        cases = [
            ["-k"], ["-b"], ["-b", "-s"], ["-q", "-l"], ["-f"], ["-m", "-b", "-l"],
            ["-xmissing.txt", "-b", "-l"],
        ]
        for args in cases:
            self.assert_same(*self.both(args), args)
        rc, out = self.w.run_win([win_path(missing), "/b", "/l"])
        self.assertEqual((rc, out), (1, "Fatal Error:  Cannot find search path  %s\n" % win_path(missing)))


class BatchTests(WineE2E):
    def test_search_and_log(self):
        self.small_tree()
        for args in (["-b", "-l", "-fgames.log"], ["-b", "-l", "-q"], ["-b", "-l", "-q", "-mgames.mif"]):
            posix, win = self.both(args, self.w.tree)
            self.assert_same(posix, win, args)
            self.assertTrue(win[2], args)
            for log in win[2].values():
                # Every path the Windows program writes of a game is lower case.
                for line in log.split("\n"):
                    if line.startswith("Game found"):
                        self.assertEqual(line[20:], line[20:].lower(), line)
                        self.assertIn("\\", line)

    def test_log_only_if_found(self):
        self.w.write("docs/readme.txt", "nothing\n")
        posix, win = self.both(["-b", "-l", "-q", "-o", "-fonly.log"], self.w.tree)
        self.assert_same(posix, win, "no game")
        self.assertEqual(win[2], {})
        self.w.place(3, "tanks")
        posix, win = self.both(["-b", "-l", "-q", "-o", "-fonly.log"], self.w.tree)
        self.assert_same(posix, win, "a game")
        self.assertIn("only.log", win[2])

    def test_exclusion_list(self):
        self.small_tree()
        with open(os.path.join(self.w.work, "keep.txt"), "w") as f:
            f.write("tanks.exe\n")
        w = self.w
        rc_p, out_p = w.run([w.tree, "-b", "-l", "-q", "-xkeep.txt"])
        log_p = w.read("purgatex.log")
        rc_w, out_w = w.run_win([win_path(w.tree), "/b", "/l", "/q", "/xkeep.txt"])
        log_w = w.read_win("purgatex.log")
        self.assertEqual((rc_w, out_w), (rc_p, out_p))
        self.assertNotIn("tanks.exe", log_w.lower())
        self.assertEqual(unordered(cli_e2e.mask_header(log_w).lower()),
                         unordered(mapped(cli_e2e.mask_header(log_p), w.root)))

    def test_clean_with_and_without_an_answer(self):
        w = self.w
        self.small_tree()
        before = sorted(os.listdir(os.path.join(w.tree, "a")))
        # Input closed or not a console: the question is answered 'n'.
        rc, out = w.run_win([win_path(w.tree), "/b", "/c"])
        self.assertEqual((rc, out), (1, cli_e2e.ERASE_QUESTION + "\n"))
        self.assertEqual(sorted(os.listdir(os.path.join(w.tree, "a"))), before)
        self.assertEqual(os.listdir(w.work), [])
        # With /Y the games go; the POSIX program on a tree made alike
        # deletes the same and writes the same log.
        shutil.copytree(w.tree, w.tree + "-posix", symlinks=True)
        rc_w, out_w = w.run_win([win_path(w.tree), "/b", "/c", "/y"])
        log_w = w.read_win("purgatex.log")
        w.clear_work()
        rc_p, out_p = w.run([w.tree + "-posix", "-b", "-c", "-y"])
        log_p = w.read("purgatex.log").replace(w.tree + "-posix", w.tree)
        out_p = out_p.replace(w.tree + "-posix", w.tree)
        self.assertEqual(rc_w, 0, out_w)
        self.assertEqual((rc_w, same_lines(out_w.lower())), (rc_p, same_lines(mapped(out_p, w.root))))
        self.assertEqual(unordered(cli_e2e.mask_header(log_w).lower()),
                         unordered(mapped(cli_e2e.mask_header(log_p), w.root)))
        self.assertEqual(sorted(os.listdir(os.path.join(w.tree, "a"))), ["b", "notes.txt"])
        self.assertEqual(os.listdir(os.path.join(w.tree, "a", "b")), [])
        self.assertTrue(os.path.exists(os.path.join(w.tree, "readme.txt")))


class EmptyPathTests(WineE2E):
    def test_an_empty_path_is_the_current_drive_logged_with_its_letter(self):
        """As purgatew takes it: the root of the current drive, named in the
        log with its letter. The drive is one of the test's own, over the
        small tree, made in Wine's list of drives."""
        w = self.w
        self.small_tree()
        drives = os.path.join(os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine")), "dosdevices")
        link = None
        for letter in "pqrstuvwxy":
            try:
                os.symlink(w.tree, os.path.join(drives, letter + ":"))
            except FileExistsError:
                continue
            link = os.path.join(drives, letter + ":")
            break
        self.assertIsNotNone(link, "no drive letter was free")
        try:
            env = dict(os.environ, PURGATEX=win_path(w.db), TMP=win_path(w.tmp), TEMP=win_path(w.tmp),
                       WINEDEBUG="-all")
            log = win_path(os.path.join(w.work, "empty.log"))
            p = subprocess.run(["wine", os.path.join(w.exe_dir, "purgatex.exe"), "", "/b", "/l", "/q", "/f" + log],
                               cwd=os.path.join(w.tree, "a"), env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120)
            self.assertEqual(p.returncode, 0, p.stdout)
            text = w.read_win("empty.log").lower()
            self.assertIn("search path           : %s:\\\n" % letter, text)
            self.assertIn("games found           : 3\n", text)
        finally:
            os.remove(link)


def main():
    global EXE
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the directory of the POSIX purgatex and purgadb")
    parser.add_argument("--exe", required=True, help="purgatex.exe")
    args, rest = parser.parse_known_args()
    cli_e2e.BIN = os.path.abspath(args.bin)
    EXE = os.path.abspath(args.exe)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
