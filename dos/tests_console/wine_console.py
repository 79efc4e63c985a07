#!/usr/bin/env python3
"""purgatex.exe in a Windows console under Wine, worked from a second
process: console_driver.exe makes the console, starts the program in it,
types keys into its input and reads its cells back. The full-screen cases
compare the screens with the POSIX program's reference screens; the batch
cases cover what needs a console (Ctrl-Break and Ctrl-C at a question and
while an unpacker runs), the wipe with the notice program, and compressed
files with the stand-in unpackers, the logs compared with the POSIX
program's.

    wine_console.py --bin DIR --exe PURGATEX.EXE --driver CONSOLE_DRIVER.EXE
                    --unpackers DIR --games GAME_LIST [unittest arguments]

DIR holds the POSIX purgatex, purgadb and the data files; the unpackers'
directory holds the stand-ins named pkunzip.exe, arj.exe, rar.exe, lha.exe.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests_cli"))
import cli_e2e  # noqa: E402
import wine_e2e  # noqa: E402
from wine_e2e import win_path  # noqa: E402

DRIVER = None
UNPACKERS = None
DEMO_GAMES = None
SCREENS = os.path.join(here, "..", "tests_screen")
VERSION = "arrow keys and Enter, or the red letter"


class Console:
    """The program in a console of its own, cols x rows."""

    def __init__(self, exe, args, cwd, env, cols=80, rows=25):
        self.p = subprocess.Popen(["wine", DRIVER, str(cols), str(rows), win_path(exe)] + args, cwd=cwd, env=env,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        started = self.answer()
        if not started or not started[0].startswith("started"):
            code = self.p.wait(timeout=30)
            if code == 77:
                raise unittest.SkipTest("no console can be made here")
            raise AssertionError("the driver did not start the program: %r, exit %d" % (started, code))
        self.mode_before = started[0].split()[1]
        self.code = None

    def answer(self):
        lines = []
        while True:
            line = self.p.stdout.readline().decode("utf-8", "replace")
            if line in ("", ".\n"):
                return lines
            lines.append(line.rstrip("\n"))

    def ask(self, command):
        self.p.stdin.write((command + "\n").encode())
        self.p.stdin.flush()
        return self.answer()

    def screen(self):
        return self.ask("screen")

    def text(self):
        return "\n".join(self.screen())

    def attrs(self):
        return self.ask("attrs")

    def keys(self, *names):
        out = self.ask("keys " + " ".join(names))
        assert not out, out

    def type(self, text):
        self.ask("text " + text)

    def ctrl(self, event):
        """Sends the event; False when the console cannot make it."""
        return not self.ask("ctrl " + event)

    def wait_for(self, text, timeout=10):
        end = time.time() + timeout
        while time.time() < end:
            if text in self.text():
                return
            time.sleep(0.05)
        raise AssertionError("the screen never showed %r:\n%s" % (text, self.text()))

    def wait_gone(self, text, timeout=10):
        end = time.time() + timeout
        while time.time() < end:
            if text not in self.text():
                return
            time.sleep(0.05)
        raise AssertionError("the screen still shows %r:\n%s" % (text, self.text()))

    def same_as(self, ref, timeout=5, fold_case=False):
        """The screen's characters are those of the reference capture."""
        with open(os.path.join(SCREENS, ref), encoding="utf-8") as f:
            want = [line.rstrip() for line in f.read().split("\n")[:25]]
        end = time.time() + timeout
        while True:
            got = self.screen()
            if fold_case:
                got, want = [g.lower() for g in got], [w.lower() for w in want]
            if got == want:
                return
            if time.time() > end:
                diff = "\n".join("%2d want %r\n   got  %r" % (i + 1, w, g) for i, (w, g) in enumerate(zip(want, got))
                                 if w != g)
                raise AssertionError("screen differs from %s:\n%s" % (ref, diff))
            time.sleep(0.05)

    def wait_exit(self, timeout=20):
        out = self.ask("wait %d" % timeout)
        assert out and out[0].startswith("exit "), "the program did not end: %r\n%s" % (out, self.text())
        self.code = int(out[0].split()[1])
        return self.code

    def close(self):
        try:
            self.p.stdin.close()
        except OSError:
            pass
        try:
            self.p.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait()
        self.p.stdout.close()


def exe_dir_with_data(root):
    d = os.path.join(root, "exe")
    os.mkdir(d)
    shutil.copy2(wine_e2e.EXE, os.path.join(d, "purgatex.exe"))
    for n in wine_e2e.DATA_FILES + ["wipenote.dat"]:
        src = os.path.join(cli_e2e.BIN, n)
        if os.path.exists(src):
            shutil.copy2(src, os.path.join(d, n))
    return d


class ScreenWorld:
    """The full-screen tests' world: the demo games' database and one game
    below a path whose end does not depend on the scratch directory."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="purgatex-console-")
        self.db = os.path.join(self.root, "db")
        self.work = os.path.join(self.root, "work")
        self.tmp = os.path.join(self.root, "tmp")
        os.mkdir(self.work)
        os.mkdir(self.tmp)
        purgadb = os.path.join(cli_e2e.BIN, "purgadb")
        fakes = os.path.join(self.root, "fakes")
        subprocess.run([purgadb, "build", DEMO_GAMES, self.db], check=True, stdout=subprocess.DEVNULL)
        subprocess.run([purgadb, "fake", DEMO_GAMES, fakes], check=True, stdout=subprocess.DEVNULL)
        self.games = os.path.join(self.root, "search", "first", "second", "third", "fourth", "games")
        os.makedirs(self.games)
        shutil.move(os.path.join(fakes, "game0001"), self.games)
        self.game = os.path.join(self.games, "game0001")
        self.exe_dir = exe_dir_with_data(self.root)

    def env(self):
        env = dict(os.environ)
        env.update(PURGATEX=win_path(self.db), TMP=win_path(self.tmp), TEMP=win_path(self.tmp), WINEDEBUG="-all")
        return env

    def start(self, args=(), cols=80, rows=25):
        return Console(os.path.join(self.exe_dir, "purgatex.exe"), list(args), self.work, self.env(), cols, rows)

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


class FullScreenTests(unittest.TestCase):
    def setUp(self):
        self.w = ScreenWorld()
        self.c = None

    def tearDown(self):
        if self.c:
            self.c.close()
        self.w.close()

    def start(self, *args, **size):
        self.c = self.w.start(args, **size)
        return self.c

    def expect_restored(self):
        """The console after the program: its own lines back, the cursor
        shown where it was, the input mode as before."""
        c = self.c
        self.assertEqual(c.screen()[:4], ["console line 1", "console line 2", "console line 3", ""])
        self.assertEqual(c.ask("cursor"), ["shown 0 3"])
        self.assertEqual(c.ask("inmode"), [c.mode_before])

    def test_main_menu_and_exit(self):
        c = self.start()
        c.wait_for(VERSION)
        c.same_as("main_screen.ref")
        # The colours too: the reference holds each cell's PC attribute
        # below its characters; the console shows them without blinking.
        with open(os.path.join(SCREENS, "main_screen.ref"), encoding="utf-8") as f:
            ref_attrs = f.read().split("\n")[26:51]
        got = c.attrs()
        for row, (want, have) in enumerate(zip(ref_attrs, got)):
            masked = "".join("%02X" % (int(want[i:i + 2], 16) & 0x7F) for i in range(0, len(want), 2))
            self.assertEqual(have, masked, "attributes of row %d" % (row + 1))
        self.assertEqual(c.ask("cursor")[0].split()[0], "hidden")
        self.assertTrue(os.path.exists(os.path.join(self.w.work, "purgatex.log")), "no log file while running")
        # Exit through the menu: End selects it, Enter asks.
        c.keys("End")
        c.wait_for("* This option quits the program")
        c.keys("Enter")
        c.wait_for("Terminate Purgatex ? [y/n]")
        c.keys("n")
        c.wait_gone("Terminate Purgatex")
        c.keys("x")
        c.wait_for("Terminate Purgatex ? [y/n]")
        c.keys("y")
        self.assertEqual(c.wait_exit(), 1)
        self.expect_restored()
        # Never written to, the default log file went with the program.
        self.assertEqual(os.listdir(self.w.work), [])

    def test_search_with_its_delete_question(self):
        c = self.start(win_path(self.w.games))
        c.wait_for(VERSION)
        c.keys("s")
        c.wait_for("Delete game files [y/n] ?")
        # The game's name as the Windows program writes every name: lower case.
        c.same_as("game_found.ref", fold_case=True)
        self.assertIn("Game found   : marble.exe", c.text())
        c.keys("y")
        c.wait_for("Search Complete !")
        c.same_as("search_results.ref")
        self.assertEqual(os.listdir(self.w.game), [])
        # The key that dismisses the results is the next command: S searches again.
        c.keys("s")
        c.wait_for("Files checked: 0")
        c.keys("Escape")
        c.wait_for("Terminate Purgatex ? [y/n]")
        c.keys("n")
        c.wait_gone("Terminate Purgatex")
        c.wait_for("* This option quits the program")
        c.keys("x", "y")
        self.assertEqual(c.wait_exit(), 1)
        self.expect_restored()

    def test_clean_question_stands_until_answered(self):
        files = sorted(os.listdir(self.w.game))
        c = self.start(win_path(self.w.games))
        c.wait_for(VERSION)
        c.keys("c")
        c.wait_for("Going to erase games !  Are you sure ? [y/n]")
        c.same_as("clean_question.ref")
        # Enter is no answer: the question stays (its bell goes to the
        # console, which no second process can hear).
        c.keys("Enter")
        time.sleep(0.5)
        c.same_as("clean_question.ref")
        c.keys("n")
        c.wait_gone("Going to erase games !")
        c.wait_for("* The Search and Clean option")
        c.same_as("clean_selected.ref")
        self.assertEqual(sorted(os.listdir(self.w.game)), files)

    def test_set_log_file(self):
        c = self.start(win_path(self.w.games))
        c.wait_for(VERSION)
        c.keys("f")
        c.wait_for("Enter file name:")
        self.assertIn("Enter file name:  purgatex.log", c.screen()[19])
        c.type(win_path(os.path.join(self.w.root, "missing", "dir", "x.log")))
        c.keys("Enter")
        c.wait_for("Cannot open Log File")
        c.keys("Space")
        c.wait_gone("Cannot open Log File")
        self.assertIn("Enter file name:  purgatex.log", c.screen()[19], "the old name is not offered again")
        c.keys("Escape")
        c.wait_gone("Enter file name:")
        c.same_as("log_file_selected.ref")
        # The line editor's keys: the name edited in place.
        c.keys("f")
        c.wait_for("Enter file name:")
        c.keys("End", "BSpace", "BSpace", "BSpace", "BSpace", "Home", "Right", "Right", "X", "Del", "End", "Left", "Z")
        c.type(".txt")
        c.keys("Enter")
        c.wait_gone("Enter file name:")
        c.keys("l")
        c.wait_for("Search Complete !")
        c.keys("x", "y")
        self.assertEqual(c.wait_exit(), 1)
        # Named as typed; Windows ignores the case of the name.
        self.assertEqual([n.lower() for n in os.listdir(self.w.work)], ["puxatez.txt"])
        with open(os.path.join(self.w.work, os.listdir(self.w.work)[0]), "rb") as f:
            log = f.read()
        self.assertTrue(log.startswith(b"Purgatex Log File.    "), log)
        self.assertIn(b"SEARCH FINAL RESULTS\r\n", log)

    def test_select_search_path(self):
        c = self.start()
        c.wait_for(VERSION)
        c.keys("p")
        c.wait_for("Enter search path:")
        c.type(win_path(os.path.join(self.w.root, "nowhere")))
        c.keys("Enter")
        c.wait_for(" Cannot find search path !")
        c.keys("Space")
        c.wait_gone("Cannot find search path")
        c.type(win_path(self.w.games))
        c.keys("Enter")
        c.wait_gone("Enter search path:")
        c.keys("l")
        c.wait_for("Search Complete !")
        self.assertRegex(c.text(), r"Games found  : +1")

    def test_ctrl_c_key_asks_to_terminate(self):
        c = self.start()
        c.wait_for(VERSION)
        c.keys("C-c")
        c.wait_for("Terminate Purgatex ? [y/n]")
        c.keys("n")
        c.wait_gone("Terminate Purgatex")
        c.same_as("main_screen.ref")
        c.keys("C-c")
        c.wait_for("Terminate Purgatex ? [y/n]")
        c.keys("y")
        self.assertEqual(c.wait_exit(), 1)
        self.expect_restored()

    def test_a_console_smaller_than_80_by_25_is_refused(self):
        for cols, rows in ((60, 20), (80, 24)):
            c = self.start(cols=cols, rows=rows)
            self.assertEqual(c.wait_exit(), 1, (cols, rows))
            # A console, and how to make one large enough (the rows joined,
            # as a line longer than the console goes on in the next one).
            shown = " ".join("".join(c.screen()).split())
            self.assertIn("The console has %d x %d characters; 80 x 25 are needed" % (cols, rows), shown)
            self.assertIn("mode con cols=80 lines=25 makes this console large enough.", shown)
            self.assertEqual(c.ask("size"), ["%d %d" % (cols, rows)])
            c.close()
            self.c = None


class BatchWorld(wine_e2e.WineWorld):
    """The end-to-end tests' world, with the notice program beside
    purgatex.exe and the stand-in unpackers along the Windows PATH."""

    def __init__(self):
        super().__init__()
        # The notice program is found beside the data files.
        shutil.copy2(os.path.join(cli_e2e.BIN, "wipenote.dat"), os.path.join(self.db, "wipenote.dat"))

    def win_env(self, **extra):
        env = dict(os.environ)
        env.update(PURGATEX=win_path(self.db), TMP=win_path(self.tmp), TEMP=win_path(self.tmp), WINEDEBUG="-all",
                   WINEPATH=win_path(UNPACKERS))
        env.update(extra)
        return env

    def start(self, args, **extra):
        return Console(os.path.join(self.exe_dir, "purgatex.exe"), args, self.work, self.win_env(**extra))

    def run_env(self, args, **extra):
        p = subprocess.run(["wine", os.path.join(self.exe_dir, "purgatex.exe")] + args, cwd=self.work,
                           env=self.win_env(**extra), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, timeout=120)
        return p.returncode, wine_e2e.unix_text(p.stdout)


class BatchConsoleTests(unittest.TestCase):
    def setUp(self):
        self.w = BatchWorld()
        self.game = self.w.place(1, "a")
        self.files = sorted(os.listdir(self.game))
        self.consoles = []

    def tearDown(self):
        for c in self.consoles:
            c.close()
        self.w.close()

    def start(self, args, **extra):
        c = self.w.start([win_path(self.w.tree)] + args, **extra)
        self.consoles.append(c)
        return c

    def interrupt(self, c, event):
        """Ctrl-Break or Ctrl-C as the console sends it. Wine cannot make a
        Ctrl-Break event; the handler takes both alike, so Ctrl-C stands in."""
        if event == "break" and not c.ctrl("break"):
            print("\n  (this console cannot send Ctrl-Break; Ctrl-C sent instead)", file=sys.stderr)
            event = "c"
        if event == "c":
            self.assertTrue(c.ctrl("c"), "Ctrl-C could not be sent")

    def test_ctrl_break_at_the_erase_question_answered_yes(self):
        for event in ("break", "c"):
            with self.subTest(event=event):
                c = self.start(["/b", "/c"])
                c.wait_for(cli_e2e.ERASE_QUESTION)
                self.interrupt(c, event)
                c.wait_for(cli_e2e.TERMINATE_QUESTION)
                c.keys("y")
                self.assertEqual(c.wait_exit(), 1)
                self.assertEqual(sorted(os.listdir(self.game)), self.files)
                self.assertEqual(os.listdir(self.w.work), [])  # the empty log went too
                self.assertEqual(self.w.scratch_dirs(), [])

    def test_ctrl_break_answered_no_goes_on(self):
        c = self.start(["/b", "/c"])
        c.wait_for(cli_e2e.ERASE_QUESTION)
        self.interrupt(c, "break")
        c.wait_for(cli_e2e.TERMINATE_QUESTION)
        c.keys("x")  # refused: the question again
        end = time.time() + 10
        while c.text().count(cli_e2e.TERMINATE_QUESTION) < 2 and time.time() < end:
            time.sleep(0.05)
        self.assertEqual(c.text().count(cli_e2e.TERMINATE_QUESTION), 2, c.text())
        c.keys("n")
        time.sleep(0.3)
        c.keys("y")  # the erase question still waits for its answer
        self.assertEqual(c.wait_exit(), 0)
        self.assertEqual(os.listdir(self.game), [])
        self.assertIn("Games deleted       : 1", c.text())

    def test_ctrl_break_ignored_with_d(self):
        c = self.start(["/b", "/c", "/d"])
        c.wait_for(cli_e2e.ERASE_QUESTION)
        self.interrupt(c, "break")
        time.sleep(0.5)
        c.keys("n")
        self.assertEqual(c.wait_exit(), 1)
        self.assertNotIn(cli_e2e.TERMINATE_QUESTION, c.text())
        self.assertEqual(sorted(os.listdir(self.game)), self.files)

    def test_ctrl_break_while_an_unpacker_runs(self):
        hold = os.path.join(self.w.root, "hold")
        w = self.w
        with zipfile.ZipFile(os.path.join(w.tree, "b.zip"), "w") as z:
            z.writestr("readme.txt", "not a game\n")
        for answer, code in (("y", 1), ("n", 0)):
            with self.subTest(answer=answer):
                w.clear_work()
                with open(hold, "w"):
                    pass
                c = self.start(["/b", "/l", "/z"], STANDIN_HOLD=win_path(hold))
                end = time.time() + 20
                while not os.path.exists(hold + ".running") and time.time() < end:
                    time.sleep(0.05)
                self.assertTrue(os.path.exists(hold + ".running"), "the unpacker was not started:\n" + c.text())
                self.interrupt(c, "break")
                # Asked while the unpacker still runs; ending the program ends it.
                c.wait_for(cli_e2e.TERMINATE_QUESTION)
                c.keys(answer)
                if answer == "n":
                    os.remove(hold)
                self.assertEqual(c.wait_exit(), code)
                os.remove(hold + ".running")
                if os.path.exists(hold):
                    os.remove(hold)
                self.assertEqual(w.scratch_dirs(), [])
                log = w.read_win("purgatex.log")
                self.assertTrue(log.startswith("Purgatex Log File.    "), log)
                if answer == "n":
                    self.assertIn("   Search Complete !", c.text())
                    self.assertIn("Games found           : 1\n", log)
                else:
                    self.assertNotIn("Search Complete", c.text())
                    self.assertNotIn("SEARCH FINAL RESULTS", log)


class WipeAndArchiveTests(unittest.TestCase):
    def setUp(self):
        self.w = BatchWorld()

    def tearDown(self):
        self.w.close()

    def compare_logs(self, log_w, log_p, posix_root=None):
        w = self.w
        if posix_root:
            log_p = log_p.replace(posix_root, w.tree)
        self.assertEqual(wine_e2e.unordered(cli_e2e.mask_header(log_w).lower()),
                         wine_e2e.unordered(wine_e2e.mapped(cli_e2e.mask_header(log_p), w.root)))

    def test_wiped_program_runs_and_shows_the_notice(self):
        w = self.w
        game = w.place(1, "a")
        exe = os.path.join(game, "STARFALL.EXE")
        twin = w.tree + "-posix"
        shutil.copytree(w.tree, twin)
        # A descriptor kept open sees what the wipe wrote once the name is gone.
        with open(exe, "rb") as held:
            rc_w, out_w = w.run_env([win_path(w.tree), "/b", "/c", "/y", "/w", "/q"])
            log_w = w.read_win("purgatex.log")
            self.assertEqual(rc_w, 0, out_w)
            self.assertFalse(os.path.exists(exe))
            held.seek(0)
            wiped = held.read()
        with open(os.path.join(w.db, "wipenote.dat"), "rb") as f:
            self.assertEqual(wiped, f.read())
        w.clear_work()
        rc_p, _ = w.run([twin, "-b", "-c", "-y", "-w", "-q"])
        self.assertEqual(rc_p, 0)
        self.compare_logs(log_w, w.read("purgatex.log"), twin)
        # What an undelete tool would bring back runs as the notice.
        back = os.path.join(w.root, "undeleted")
        os.mkdir(back)
        with open(os.path.join(back, "starfall.exe"), "wb") as f:
            f.write(wiped)
        p = subprocess.run(["wine", os.path.join(back, "starfall.exe")], cwd=back, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60,
                           env=dict(os.environ, WINEDEBUG="-all"))
        text = p.stdout.decode("latin-1")
        self.assertIn("This program was deleted by the Purgatex software ", text)
        self.assertIn("It can not be undeleted ", text)

    def test_compressed_files_with_the_stand_in_unpackers(self):
        w = self.w
        src = w.fake_dir(1)
        stored = os.path.join(w.tree, "games.zip")
        with zipfile.ZipFile(stored, "w", zipfile.ZIP_STORED) as z:
            for n in sorted(os.listdir(src)):
                z.write(os.path.join(src, n), n)
        with zipfile.ZipFile(os.path.join(w.tree, "docs.zip"), "w", zipfile.ZIP_STORED) as z:
            z.writestr("readme.txt", "not a game\n")
        w.place(3, "t")
        posix, win = None, None
        for args in (["-b", "-l", "-z", "-q"], ["-b", "-c", "-y", "-z", "-q"]):
            twin = w.tree + "-posix"
            if os.path.exists(twin):
                shutil.rmtree(twin)
            shutil.copytree(w.tree, twin)
            w.clear_work()
            log_file = os.path.join(w.root, "standin.log")
            rc_w, out_w = w.run_env([win_path(w.tree)] + wine_e2e.win_switches(args),
                                    STANDIN_LOG=win_path(log_file))
            log_w = w.read_win("purgatex.log")
            w.clear_work()
            rc_p, out_p = w.run([twin] + args)
            log_p = w.read("purgatex.log")
            self.assertEqual((rc_w, out_w), (rc_p, out_p), args)
            self.assertIn("Game found in     : %s\n" % win_path(stored).lower(), log_w, args)
            self.compare_logs(log_w, log_p, twin)
            with open(log_file) as f:
                self.assertIn("games.zip", f.read().lower(), "the stand-in unpacker never ran")
            self.assertEqual(w.scratch_dirs(), [])
        self.assertFalse(os.path.exists(stored))
        self.assertFalse(os.path.exists(os.path.join(w.tree, "t", "TANKS.EXE")))
        self.assertTrue(os.path.exists(os.path.join(w.tree, "docs.zip")))


def main():
    global DRIVER, UNPACKERS, DEMO_GAMES
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the directory of the POSIX purgatex and purgadb")
    parser.add_argument("--exe", required=True, help="purgatex.exe")
    parser.add_argument("--driver", required=True, help="console_driver.exe")
    parser.add_argument("--unpackers", required=True, help="the stand-in unpackers' directory")
    parser.add_argument("--games", required=True, help="the demo game list")
    args, rest = parser.parse_known_args()
    cli_e2e.BIN = os.path.abspath(args.bin)
    wine_e2e.EXE = os.path.abspath(args.exe)
    DRIVER = os.path.abspath(args.driver)
    UNPACKERS = os.path.abspath(args.unpackers)
    DEMO_GAMES = os.path.abspath(args.games)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
