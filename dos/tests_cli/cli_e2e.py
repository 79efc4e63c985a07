#!/usr/bin/env python3
"""End-to-end tests of the built purgatex program from its command line.

Every test runs the real binary with a small database that purgadb builds
from the game list below, over game trees made with `purgadb fake`. The
expected texts are written out here from the program's documented formats;
where they depend on the order in which the file system lists a directory,
that order is read with os.listdir, which sees the same order.

    cli_e2e.py --bin DIR [unittest arguments, e.g. a class name]
"""
import argparse
import fcntl
import os
import pty
import select
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import stored_archives  # noqa: E402

BIN = None

GAME_LIST = """{
  "games": [
    {"number": 1, "description": "Starfall Raiders", "exe": "STARFALL.EXE", "length": 3000,
     "main_stamp": "5a1b2c3d4e5f", "verify_stamp": "6a7b8c9d0e1f",
     "files": ["STARFALL.EXE", "STARFALL.DAT", "LEVEL1.DAT"]},
    {"number": 2, "description": "Mole Patrol", "exe": "MOLE.COM", "length": 1500,
     "main_stamp": "1f2e3d4c5b6a", "verify_stamp": "a1b2c3d4e5f6",
     "files": ["MOLE.COM", "MOLE.HI"]},
    {"number": 3, "description": "Tank Duel", "exe": "TANKS.EXE", "length": 2600,
     "main_stamp": "77665544332a", "verify_stamp": "2b3c4d5e6f70",
     "files": ["TANKS.EXE", "MAPS.DAT"]}
  ]
}
"""
GAMES = {
    1: ("Starfall Raiders", "STARFALL.EXE", 3000, ["STARFALL.EXE", "STARFALL.DAT", "LEVEL1.DAT"]),
    2: ("Mole Patrol", "MOLE.COM", 1500, ["MOLE.COM", "MOLE.HI"]),
    3: ("Tank Duel", "TANKS.EXE", 2600, ["TANKS.EXE", "MAPS.DAT"]),
}

USAGE = (
    "\n"
    "Purgatex - Ludoclast, version 1.0.\n"
    "\n"
    "purgatex [search path] [-Flogfile] [-Xexclude] [other switches]\n"
    "\n"
    "search path Disk/path to begin the search.\n"
    "-S          Search mode. \n"
    "-C          Search and Clean mode.\n"
    "-L          Search and Log mode.\n"
    "-B          Batch mode: Does not display the GUI. Exits Purgatex upon \n"
    "            completion. This mode should be executed with -C or -L only.\n"
    "-Y          Automatic \"yes\" answer to all safety prompts issued by Purgatex.\n"
    "            Should be used with caution !\n"
    "-F          Set the log file name.\n"
    "-M          Create a MIF file and set the a MIF file name.\n"
    "-J          Create a JSON report file and set its name.\n"
    "-D          Disable the Ctrl-Break key.\n"
    "-Q          Quiet mode: Do not echo any text. Can be used in batch mode only.\n"
    "-O          Create log file Only if games are found\n"
    "-X          The filename of a file which contains the names of games and files\n"
    "            to be excluded from the search (so they will not be deleted.)\n"
    "            The game file name should be specified without the path.\n"
    "            For example: tetris.exe\n"
    "-W          Wipes the games .exe files so they cannot be recovered by an\n"
    "            undelete utility.\n"
    "-A          Check all files. By default only the exe and com files are checked.\n"
    "-Z          Check compressed files.\n"
    "-?          Display this help.\n"
    "\n"
    "Note: All command line options can be specified in either upper case or lower\n"
    "      case.\n"
)

SPINNER = ["|", "/", "\u2500", "\\"]
ERASE_QUESTION = "Going to erase games !  Are you sure ? [y/n]"
TERMINATE_QUESTION = "Terminate Purgatex ? [y/n]"
UNPACKERS = ["unzip", "arj", "unrar", "unrar-free", "lha"]


def shown(path):
    """A path as the program shows and logs it: a line break in a name is
    written as \\n, so that it cannot split a line."""
    return path.replace("\n", "\\n")


def prefix_of(path):
    return path if path.endswith("/") else path + "/"


def listed_files(d):
    return [n for n in os.listdir(d) if os.path.isfile(os.path.join(d, n)) and not os.path.islink(os.path.join(d, n))]


def listed_dirs(d):
    return [n for n in os.listdir(d) if os.path.isdir(os.path.join(d, n)) and not os.path.islink(os.path.join(d, n))]


def game_files_in(d, number):
    names = [n.lower() for n in GAMES[number][3]] + [GAMES[number][1].lower()]
    return [n for n in listed_files(d) if n.lower() in names]


def game_block(d, number, deleted=False):
    """The log block of a game found in directory d (files as listed there)."""
    desc, exe, length, _ = GAMES[number]
    files = game_files_in(d, number)
    total = sum(os.path.getsize(os.path.join(d, n)) for n in files)
    b = "Game found        : %s%s\n" % (prefix_of(d), exe)
    b += "Description       : %s\n" % desc
    b += "Exe size          : %d Bytes\n" % length
    b += "Files found       : %d\n" % len(files)
    b += "Total game size   : %d Bytes\n" % total
    b += "Game file names   :"
    for i, n in enumerate(files):
        if i % 6 == 0:
            b += "\n "
        b += "%-13s" % n
    b += "\n"
    if deleted:
        b += "Files deleted     : %d\nFiles deleted size: %d Bytes\n" % (len(files), total)
    return b + "\n", files, total


def results_block(path, checked, listed, found, size, files, games_deleted, files_deleted, bytes_deleted):
    r = "\n  SEARCH FINAL RESULTS\n\n"
    r += "Search Path           : %s\n" % path
    r += "Total files checked   : %d\n" % checked
    r += "Total files           : %d\n" % listed
    r += "Games found           : %d\n" % found
    r += "Total games size      : %d Bytes\n" % size
    r += "Total games files     : %d\n" % files
    r += "Games deleted         : %d\n" % games_deleted
    r += "Files deleted         : %d\n" % files_deleted
    r += "Total bytes deleted   : %d\n" % bytes_deleted
    return r + "*" * 72 + "\n"


def summary(checked, found, size, files, games_deleted, files_deleted):
    return (
        "Total files searched: %d\n" % checked
        + "Games found         : %d\n" % found
        + "Total games size    : %d Bytes\n" % size
        + "Total games files   : %d\n" % files
        + "Games deleted       : %d\n" % games_deleted
        + "Files deleted       : %d\n" % files_deleted
    )


def spins(n):
    return "".join(SPINNER[i % 4] + "\b" for i in range(n))


def mask_header(log):
    """The log with the date and time of its header replaced by <time>."""
    head = "Purgatex Log File.    "
    if not log.startswith(head):
        return log
    end = log.index("\n", len(head))
    stamp = log[len(head):end]
    if not (stamp.startswith("Time: ") and "    Date:" in stamp):
        return log
    return head + "<time>" + log[end:]


def crc16(data):
    crc = 0
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    return crc


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def mif_row(path):
    data = read_bytes(path)
    size = len(data)
    t = time.localtime(os.stat(path).st_mtime)
    date = "%04d%02d%02d%02d%02d%02d.000000-000" % (t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec)
    start = 0 if size <= 0x80000 else (size - 0x80000) // 2
    region = data[start:start + 0x80000]
    every_third = bytes(b for i, b in enumerate(region) if (start + i) % 3 == 0)
    return '{"%s", %d, "%s", 0x%04x, 0x%04x, 0x%04x, 1}\n' % (
        path, size, date, sum(data[:32]), crc16(region), crc16(every_third))


class World:
    """A database, a private temporary directory, a working directory and the
    programs purgatex may find along PATH."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="purgatex-e2e-")
        self.db = os.path.join(self.root, "db")
        self.tmp = os.path.join(self.root, "tmp")
        self.work = os.path.join(self.root, "work")
        self.tree = os.path.join(self.root, "tree")
        self.fakes = os.path.join(self.root, "fakes")
        self.path_dir = os.path.join(self.root, "path")
        for d in (self.tmp, self.work, self.tree, self.path_dir):
            os.mkdir(d)
        source = os.path.join(self.root, "games.json")
        with open(source, "w") as f:
            f.write(GAME_LIST)
        purgadb = os.path.join(BIN, "purgadb")
        subprocess.run([purgadb, "build", source, self.db], check=True, stdout=subprocess.DEVNULL)
        subprocess.run([purgadb, "fake", source, self.fakes], check=True, stdout=subprocess.DEVNULL)
        self.use_unpackers(UNPACKERS)

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def use_unpackers(self, names):
        for n in os.listdir(self.path_dir):
            os.remove(os.path.join(self.path_dir, n))
        for n in names:
            real = shutil.which(n)
            if real:
                os.symlink(real, os.path.join(self.path_dir, n))

    def script(self, name, body):
        """A program of our own under that name along PATH. What stood there
        (a link to the real program) goes first: writing through the link
        would replace the real program."""
        p = os.path.join(self.path_dir, name)
        if os.path.lexists(p):
            os.remove(p)
        with open(p, "x") as f:
            f.write("#!/bin/sh\nPATH=/usr/bin:/bin\n%s\n" % body)
        os.chmod(p, 0o755)

    def fake_dir(self, number):
        return os.path.join(self.fakes, "game%04d" % number)

    def place(self, number, sub):
        """Copies game number's files into tree/sub; returns the directory."""
        d = os.path.join(self.tree, sub) if sub else self.tree
        os.makedirs(d, exist_ok=True)
        src = self.fake_dir(number)
        for n in os.listdir(src):
            shutil.copy2(os.path.join(src, n), os.path.join(d, n))
        return d

    def write(self, rel, data):
        p = os.path.join(self.tree, rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())
        return p

    def env(self, **extra):
        e = {"PATH": self.path_dir, "PURGATEX": self.db, "TMP": self.tmp, "HOME": self.root, "LC_ALL": "C"}
        e.update(extra)
        return e

    def run(self, args, stdin=subprocess.DEVNULL, close_stdin=False, **env):
        kw = {}
        if close_stdin:
            kw["preexec_fn"] = lambda: os.close(0)
            stdin = None
        p = subprocess.run([os.path.join(BIN, "purgatex")] + args, cwd=self.work, env=self.env(**env),
                           stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60, **kw)
        return p.returncode, p.stdout.decode("utf-8", "surrogateescape")

    def scratch_dirs(self):
        return [n for n in os.listdir(self.tmp) if n.startswith("ung")]

    def read(self, name):
        with open(os.path.join(self.work, name), "rb") as f:
            return f.read().decode("utf-8", "surrogateescape")


class E2E(unittest.TestCase):
    def setUp(self):
        self.w = World()

    def tearDown(self):
        self.w.close()


class UsageTests(E2E):
    def test_usage_text_byte_for_byte(self):
        for switch in ("-?", "-h", "-H", "--help", "-c -?"):
            rc, out = self.w.run(switch.split())
            self.assertEqual(out, USAGE, switch)
            self.assertEqual(rc, 0, switch)
        # The usage text makes no log.
        self.assertEqual(os.listdir(self.w.work), [])

    def test_version(self):
        rc, out = self.w.run(["--version"])
        self.assertEqual((rc, out), (0, "Purgatex - Ludoclast, version 1.0.\n"))

    def test_help_needs_the_database(self):
        rc, out = self.w.run(["-?"], PURGATEX=os.path.join(self.w.root, "nowhere"))
        self.assertEqual(rc, 1)
        self.assertTrue(out.startswith("Fatal Error: "), out)


class FatalTests(E2E):
    def test_each_fatal_text_and_exit_code(self):
        with open(os.path.join(self.w.work, "words.txt"), "w") as f:
            f.write("tanks.exe\n")
        missing = os.path.join(self.w.root, "no-such-dir")
        cases = [
            (["-k"], " Unknown switch  -k\n"),
            (["-K", "-b"], " Unknown switch  -K\n"),
            (["-b"], "Batch mode should be used with -L or -C modes only."),
            (["-b", "-s"], "Batch mode should be used with -L or -C modes only."),
            (["-?", "-b"], "Batch mode should be used with -L or -C modes only."),
            (["-q", "-l"], "Quiet mode should be used with batch mode only."),
            (["-f"], "Cannot open Log File"),
            (["-f", "log.txt"], "Cannot open Log File"),
            (["-m", "-b", "-l"], "Cannot open MIF file"),
            (["-j", "-b", "-l"], "Cannot open JSON file"),
            (["-jno/such/dir/r.json", "-b", "-l"], "Cannot open JSON file"),
            ([missing, "-b", "-l"], " Cannot find search path  %s\n" % missing),
            (["-xmissing.txt", "-b", "-l"], "Cannot find exclude list file "),
        ]
        for args, message in cases:
            rc, out = self.w.run(args)
            # No bell into a pipe.
            self.assertEqual(out, "Fatal Error: %s\n" % message, args)
            self.assertEqual(rc, 1, args)
            self.assertNotIn("purgatex.log", os.listdir(self.w.work), args)
        # A long message is cut at 79 characters, never inside one.
        rc, out = self.w.run(["-K" + "\u00e9" * 60], LC_ALL="C.UTF-8")
        self.assertEqual((rc, out), (1, "Fatal Error:  Unknown switch  -K" + "\u00e9" * 47 + "\n"))
        # The exclusion list that exists is read, and the run goes on.
        rc, out = self.w.run([self.w.tree, "-xwords.txt", "-b", "-l", "-q"])
        self.assertEqual(rc, 0, out)

    # Without a database: the fatal message as ever on standard output, and
    # on standard error a line that tells where the database was looked for.
    def start_without_database(self, program, **env):
        e = self.w.env(**env)
        if env.get("PURGATEX") is None:
            e.pop("PURGATEX")
        p = subprocess.run([program, self.w.tree, "-b", "-l", "-fnone.log"], cwd=self.w.work, env=e,
                           stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        self.assertEqual(p.returncode, 1, p.stdout + p.stderr)
        self.assertEqual(p.stdout, "Fatal Error: Cannot open config file\n")
        return p.stderr

    def test_purgatex_names_the_directory_it_names(self):
        nowhere = os.path.join(self.w.root, "nowhere")
        err = self.start_without_database(os.path.join(BIN, "purgatex"), PURGATEX=nowhere)
        self.assertEqual(err, "The database was looked for in %s, which PURGATEX names: put purgatex.cfg and the "
                              ".ovl files there, or set PURGATEX to the directory that holds them.\n" % nowhere)

    def test_unset_it_names_the_programs_directory_and_the_machines_place(self):
        if os.path.exists("/var/lib/purgatex/purgatex.cfg"):
            self.skipTest("this computer has a database in /var/lib/purgatex")
        # A copy of the program in a directory without a database.
        own = os.path.join(self.w.root, "programs")
        os.mkdir(own)
        shutil.copy2(os.path.join(BIN, "purgatex"), own)
        err = self.start_without_database(os.path.join(own, "purgatex"))
        self.assertEqual(err, "The database was looked for in %s/ and in /var/lib/purgatex/ (PURGATEX is not set): "
                              "put purgatex.cfg and the .ovl files in /var/lib/purgatex/, or name their directory "
                              "in PURGATEX.\n" % own)


class BatchTests(E2E):
    def small_tree(self):
        """tree: readme.txt; a: Starfall Raiders and notes.txt; a/b: Mole
        Patrol; c: empty."""
        w = self.w
        w.write("readme.txt", "not a game\n")
        a = w.place(1, "a")
        w.write("a/notes.txt", "notes\n")
        b = w.place(2, "a/b")
        os.mkdir(os.path.join(w.tree, "c"))
        return a, b

    def test_search_and_log_stdout_and_log(self):
        a, b = self.small_tree()
        rc, out = self.w.run([self.w.tree, "-b", "-l", "-fgames.log"])
        self.assertEqual(rc, 0, out)
        block_a, files_a, size_a = game_block(a, 1)
        block_b, files_b, size_b = game_block(b, 2)
        size = size_a + size_b
        # Into a pipe: the lines only, no spinner and no bell.
        self.assertEqual(out, "Searching...\n" + "   Search Complete !\n"
                         + summary(2, 2, size, len(files_a) + len(files_b), 0, 0))
        log = mask_header(self.w.read("games.log"))
        self.assertEqual(log, "Purgatex Log File.    <time>\n\n" + block_a + block_b
                         + results_block(self.w.tree, 2, 7, 2, size, len(files_a) + len(files_b), 0, 0, 0))

    def test_quiet_prints_nothing(self):
        self.small_tree()
        rc, out = self.w.run([self.w.tree, "-b", "-l", "-q"])
        # Not even the bell at the end of the search, into a pipe.
        self.assertEqual((rc, out), (0, ""))
        self.assertIn("Game found        : ", self.w.read("purgatex.log"))

    def test_search_and_clean_with_auto_yes(self):
        a, b = self.small_tree()
        block_a, files_a, size_a = game_block(a, 1, deleted=True)
        block_b, files_b, size_b = game_block(b, 2, deleted=True)
        rc, out = self.w.run([self.w.tree + "/", "-b", "-c", "-y"])
        self.assertEqual(rc, 0, out)
        size = size_a + size_b
        deleting_a = "Deleting:\n" + "".join(prefix_of(a) + n + "\n" for n in files_a)
        deleting_b = "Deleting:\n" + "".join(prefix_of(b) + n + "\n" for n in files_b)
        self.assertEqual(out, "Searching...\n" + deleting_a + deleting_b
                         + "   Search Complete !\n" + summary(2, 2, size, 5, 2, 5))
        self.assertEqual(sorted(os.listdir(a)), ["b", "notes.txt"])
        self.assertEqual(os.listdir(b), [])
        self.assertTrue(os.path.exists(os.path.join(self.w.tree, "readme.txt")))
        log = mask_header(self.w.read("purgatex.log"))
        self.assertIn(block_a + block_b, log)
        self.assertIn("Games deleted         : 2\nFiles deleted         : 5\nTotal bytes deleted   : %d\n" % size, log)

    def test_clean_without_an_answer_deletes_nothing(self):
        a, b = self.small_tree()
        before = sorted(os.listdir(a)), sorted(os.listdir(b))
        for closed in (False, True):
            for quiet in ([], ["-q"]):
                rc, out = self.w.run([self.w.tree, "-b", "-c"] + quiet, close_stdin=closed)
                self.assertEqual(out, ERASE_QUESTION + "\n", (closed, quiet))
                self.assertEqual(rc, 1)
                self.assertEqual((sorted(os.listdir(a)), sorted(os.listdir(b))), before)
                # The default log stayed empty and went at exit.
                self.assertEqual(os.listdir(self.w.work), [])

    def test_log_only_if_found(self):
        w = self.w
        w.write("docs/readme.txt", "nothing here\n")
        rc, out = w.run([w.tree, "-b", "-l", "-q", "-o", "-fonly.log"])
        self.assertEqual(rc, 0)
        self.assertNotIn("only.log", os.listdir(w.work))
        d = w.place(3, "tanks")
        rc, out = w.run([w.tree, "-b", "-l", "-q", "-o", "-fonly.log"])
        self.assertEqual(rc, 0)
        log = mask_header(w.read("only.log"))
        self.assertTrue(log.startswith("Purgatex Log File.    <time>\n\n" + game_block(d, 3)[0]), log)

    def test_mif_rows(self):
        w = self.w
        a = w.place(1, "one")
        c = w.place(3, "three")
        w.write("three/tiny.exe", "short")
        rc, out = w.run([w.tree, "-b", "-l", "-q", "-mgames.mif"])
        self.assertEqual(rc, 0, out)
        rows = w.read("games.mif").splitlines(keepends=True)
        expected = [mif_row(os.path.join(a, "STARFALL.EXE")), mif_row(os.path.join(c, "TANKS.EXE"))]
        self.assertEqual(sorted(rows), sorted(expected))
        # No game, no rows: the MIF file goes at exit.
        empty = os.path.join(w.root, "empty")
        os.mkdir(empty)
        rc, out = w.run([empty, "-b", "-l", "-q", "-mnone.mif"])
        self.assertEqual(rc, 0)
        self.assertNotIn("none.mif", os.listdir(w.work))


class NotATerminalTests(E2E):
    REFUSED = "Fatal Error: Standard output is not a terminal; without the full screen use -b\n"

    def test_the_full_screen_is_refused_into_a_pipe(self):
        d = self.w.place(1, "a")
        files = sorted(os.listdir(d))
        for args in ([self.w.tree], [self.w.tree, "-c", "-y"], [self.w.tree, "-l", "-fgames.log"]):
            rc, out = self.w.run(args, TERM="xterm")
            self.assertEqual((rc, out), (1, self.REFUSED), args)
            # Nothing searched, nothing deleted; the log made at start stays
            # empty, as after every fatal error of the start-up.
            self.assertEqual(sorted(os.listdir(d)), files, args)
            name = "games.log" if "-fgames.log" in args else "purgatex.log"
            self.assertEqual(self.w.read(name), "", args)
            os.remove(os.path.join(self.w.work, name))

    def test_a_terminal_that_cannot_move_its_cursor_is_refused(self):
        for term in ("dumb", "no-such-terminal"):
            t = Terminal(self.w, [self.w.tree, "-l"], TERM=term)
            self.assertEqual(t.wait(), 1, term)
            self.assertIn('Fatal Error: Use -b: the terminal "%s" has no full screen\n' % term, t.text())
            self.assertNotIn("Searching", t.text())
        t = Terminal(self.w, [self.w.tree, "-l"])  # TERM not set at all
        self.assertEqual(t.wait(), 1)
        self.assertIn("Fatal Error: Use -b: TERM is not set, so the terminal has no full screen\n", t.text())

    def test_spinner_and_bell_only_on_a_terminal(self):
        self.w.write("a/readme.txt", "not a game\n")
        self.w.write("b/notes.txt", "notes\n")
        t = Terminal(self.w, [self.w.tree, "-b", "-l"])
        self.assertEqual(t.wait(), 0)
        self.assertIn("Searching...\n" + spins(2) + "   Search Complete !\n\a", t.text())
        rc, out = self.w.run([self.w.tree, "-b", "-l"])
        self.assertEqual(rc, 0)
        self.assertNotIn("\b", out)
        self.assertNotIn("\a", out)
        self.assertTrue(out.startswith("Searching...\n   Search Complete !\n"), out)


def needs_root(test):
    """Device nodes and links of other owners are made only by root."""
    return unittest.skipUnless(os.geteuid() == 0, "needs root to make device nodes and links of other owners")(test)


class ReportSafetyTests(E2E):
    """Report files that are not what they seem, closed standard descriptors,
    full disks and the wipe of a file with a second name."""

    @needs_root
    def test_a_device_as_log_or_mif_file_is_never_removed(self):
        w = self.w
        w.place(1, "a")
        for name in ("null.log", "null.mif"):
            os.mknod(os.path.join(w.work, name), 0o666 | stat.S_IFCHR, os.makedev(1, 3))
        for args in (["-b", "-l", "-q", "-fnull.log", "-mnull.mif"], ["-b", "-l", "-q", "-o", "-fnull.log"]):
            rc, out = w.run([os.path.join(w.tree, "a")] + args)
            self.assertEqual(rc, 0, out)
            for name in ("null.log", "null.mif"):
                self.assertTrue(stat.S_ISCHR(os.lstat(os.path.join(w.work, name)).st_mode), (args, name))

    @needs_root
    def test_a_planted_link_or_an_unread_fifo_is_refused(self):
        w = self.w
        w.place(1, "a")
        secret = os.path.join(w.root, "passwd")
        with open(secret, "w") as f:
            f.write("root:x:0:0\n")
        for name in ("purgatex.log", "planted.mif"):
            link = os.path.join(w.work, name)
            os.symlink(secret, link)
            os.lchown(link, 65534, 65534)
        os.mkfifo(os.path.join(w.work, "fifo.log"))
        for args, kind in ((["-fpurgatex.log"], "Log File"), (["-mplanted.mif"], "MIF file"), (["-ffifo.log"], "Log File")):
            rc, out = w.run([w.tree, "-b", "-c", "-y"] + args)
            self.assertEqual((rc, out), (1, "Fatal Error: Cannot open %s\n" % kind), args)
            with open(secret) as f:
                self.assertEqual(f.read(), "root:x:0:0\n", args)
            self.assertIn("STARFALL.EXE", os.listdir(os.path.join(w.tree, "a")), args)
        # The default log that cannot be opened is silently left out, as
        # always; nothing is written through the link either.
        rc, out = w.run([w.tree, "-b", "-l", "-q"])
        self.assertEqual(rc, 0, out)
        with open(secret) as f:
            self.assertEqual(f.read(), "root:x:0:0\n")
        self.assertTrue(os.path.islink(os.path.join(w.work, "purgatex.log")))
        # A link of this user's own is followed.
        mine = os.path.join(w.work, "mine.log")
        os.symlink(os.path.join(w.root, "target.log"), mine)
        rc, out = w.run([w.tree, "-b", "-l", "-q", "-fmine.log"])
        self.assertEqual(rc, 0, out)
        with open(os.path.join(w.root, "target.log")) as f:
            self.assertIn("Game found        : ", f.read())

    @needs_root
    def test_another_users_fifo_or_link_on_the_way_is_refused(self):
        """In a sticky directory open to all, another user's FIFO held open
        by a reader that never reads is no report file, nor is a path that
        passes through another user's link; root's own link is followed."""
        w = self.w
        a = w.place(1, "a")
        shared = os.path.join(w.root, "shared")
        os.mkdir(shared)
        os.chmod(shared, 0o1777)
        readers = []
        for name in ("purgatex.log", "games.log", "games.mif", "games.json"):
            fifo = os.path.join(shared, name)
            os.mkfifo(fifo, 0o666)
            os.chown(fifo, 65534, 65534)
            readers.append(os.open(fifo, os.O_RDONLY | os.O_NONBLOCK))
        roots = os.path.join(w.root, "roots")
        os.mkdir(roots)
        with open(os.path.join(roots, "games.log"), "w") as f:
            f.write("root's log\n")
        pl2 = os.path.join(w.root, "pl2")
        os.mkdir(pl2)
        os.chown(pl2, 65534, 65534)
        sub = os.path.join(pl2, "sub")
        os.symlink(roots, sub)
        os.lchown(sub, 65534, 65534)
        try:
            cases = [("-f" + os.path.join(shared, "games.log"), "Log File"),
                     ("-m" + os.path.join(shared, "games.mif"), "MIF file"),
                     ("-j" + os.path.join(shared, "games.json"), "JSON file"),
                     ("-f" + os.path.join(sub, "games.log"), "Log File")]
            for arg, kind in cases:
                rc, out = w.run([w.tree, "-b", "-c", "-y", arg])
                self.assertEqual((rc, out), (1, "Fatal Error: Cannot open %s\n" % kind), arg)
                self.assertIn("STARFALL.EXE", listed_files(a), arg)
            with open(os.path.join(roots, "games.log")) as f:
                self.assertEqual(f.read(), "root's log\n")
            # The default log there is left out in silence, and the run goes on.
            p = subprocess.run([os.path.join(BIN, "purgatex"), w.tree, "-b", "-l", "-q"], cwd=shared, env=w.env(),
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, timeout=60)
            self.assertEqual(p.returncode, 0)
            for r in readers:
                self.assertEqual(os.read(r, 4096), b"")  # nothing was written, and no writer holds it
            # Once the link is root's, the same path leads to root's log.
            os.lchown(sub, 0, 0)
            rc, out = w.run([w.tree, "-b", "-l", "-q", "-f" + os.path.join(sub, "games.log")])
            self.assertEqual(rc, 0, out)
            with open(os.path.join(roots, "games.log")) as f:
                self.assertIn("Game found        : ", f.read())
        finally:
            for r in readers:
                os.close(r)

    def test_a_stop_signal_ends_a_write_blocked_on_a_full_pipe(self):
        """The log is a FIFO whose reader stops reading: once the pipe is full
        the run waits in its write, and SIGTERM still ends it at once, with
        the exit clean-up (the scratch directory goes)."""
        w = self.w
        for i in range(60):
            w.place(1 + i % 3, "g%02d" % i)
        w.script("arj", "exit 0")  # an unpacker, so that there is a scratch directory
        fifo = os.path.join(w.work, "pipe.log")
        os.mkfifo(fifo)
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        fcntl.fcntl(reader, 1031, 4096)  # F_SETPIPE_SZ: the smallest pipe
        p = subprocess.Popen([os.path.join(BIN, "purgatex"), w.tree, "-b", "-l", "-q", "-z", "-fpipe.log"],
                             cwd=w.work, env=w.env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
        try:
            def blocked():
                # The pipe holds what it could take, and the program waits in
                # a pipe's write (where the kernel names its waits).
                held = struct.unpack("i", fcntl.ioctl(reader, termios.FIONREAD, b"\0\0\0\0"))[0]
                with open("/proc/%d/wchan" % p.pid) as f:
                    wchan = f.read()
                return held > 2048 and ("pipe" in wchan or wchan == "0")
            wait_for(lambda: w.scratch_dirs() and blocked(), 20, "the write to block")
            p.send_signal(signal.SIGTERM)
            start = time.time()
            code = p.wait(timeout=10)
            self.assertLess(time.time() - start, 1.0)
            self.assertEqual(code, 1)
            self.assertIn("Fatal Error: Cannot write Log File", p.stdout.read().decode())
            self.assertEqual(w.scratch_dirs(), [])
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
            p.stdout.close()
            os.close(reader)

    def test_closed_standard_descriptors_do_not_become_the_log(self):
        w = self.w
        w.place(1, "a")
        for closed in ([1], [0, 1, 2]):
            def close_them(fds=closed):
                for fd in fds:
                    os.close(fd)
            p = subprocess.run([os.path.join(BIN, "purgatex"), w.tree, "-b", "-c", "-y", "-fl.log"], cwd=w.work,
                               env=w.env(), stdin=subprocess.DEVNULL, preexec_fn=close_them, timeout=60)
            self.assertEqual(p.returncode, 0, closed)
            log = w.read("l.log")
            self.assertTrue(log.startswith("Purgatex Log File."), (closed, log))
            for text in ("Deleting:", "\a", "Searching...", "Games found         :"):
                self.assertNotIn(text, log, closed)
            self.assertNotIn("STARFALL.EXE", listed_files(os.path.join(w.tree, "a")), closed)
            w.place(1, "a")

    @needs_root
    def test_a_full_disk_ends_the_run_before_another_game_goes_unrecorded(self):
        w = self.w
        a = w.place(1, "a")
        b = w.place(3, "b")
        os.mknod(os.path.join(w.work, "full"), 0o666 | stat.S_IFCHR, os.makedev(1, 7))
        # The log's header cannot be written: nothing is deleted at all.
        rc, out = w.run([w.tree, "-b", "-c", "-y", "-q", "-ffull"])
        self.assertEqual(rc, 1, out)
        self.assertIn("Fatal Error: Cannot write Log File\n", out)
        self.assertIn("STARFALL.EXE", listed_files(a))
        self.assertIn("TANKS.EXE", listed_files(b))
        # The first game's MIF row cannot be written: the second game stays.
        rc, out = w.run([w.tree, "-b", "-c", "-y", "-q", "-mfull"])
        self.assertEqual(rc, 1, out)
        self.assertIn("Fatal Error: Cannot write MIF file\n", out)
        left = [d for d in (a, b) if listed_files(d)]
        self.assertEqual(len(left), 1, out)
        self.assertEqual(w.read("purgatex.log").count("Game found        : "), 1)

    def test_the_wipe_never_writes_through_a_second_name(self):
        w = self.w
        a = w.place(1, "game")
        backup = os.path.join(w.root, "backup")
        os.mkdir(backup)
        os.link(os.path.join(a, "STARFALL.EXE"), os.path.join(backup, "STARFALL.EXE"))
        with open(os.path.join(a, "STARFALL.EXE"), "rb") as f:
            before = f.read()
        rc, out = w.run([w.tree, "-b", "-c", "-y", "-w", "-q"])
        self.assertEqual(rc, 0, out)
        self.assertEqual(listed_files(a), [])
        with open(os.path.join(backup, "STARFALL.EXE"), "rb") as f:
            self.assertEqual(f.read(), before)


class ArchiveTests(E2E):
    # Names no unpacker, shell or option parser may take for anything else.
    AWKWARD = [
        "it's a \"game\"; $(touch PWNED) `touch PWNED`",
        "-rf --help",
        "new\nline",
        "  spaced  ",
        "[1]*?",
    ]

    def make_archive(self, kind, name, number):
        """An archive of game number's files under tree with the given name."""
        src = self.w.fake_dir(number)
        files = sorted(os.listdir(src))
        plain = os.path.join(self.w.root, "plain." + kind)
        if os.path.exists(plain):
            os.remove(plain)
        if kind == "zip":
            subprocess.run(["zip", "-q", "-j", plain] + [os.path.join(src, f) for f in files], check=True)
        elif kind == "arj":
            subprocess.run(["arj", "a", "-e", "-y", plain] + [os.path.join(src, f) for f in files], check=True,
                           stdout=subprocess.DEVNULL)
        else:
            members = [(f, read_bytes(os.path.join(src, f))) for f in files]
            (stored_archives.write_rar if kind == "rar" else stored_archives.write_lzh)(plain, members)
        path = os.path.join(self.w.tree, name)
        os.rename(plain, path)
        return path

    def archive_block(self, path, number, deleted=False):
        size = os.path.getsize(path)
        b = "Game found in     : %s\nDescription       : %s\nFile size         : %d Bytes\n" % (
            shown(path), GAMES[number][0], size)
        if deleted:
            b += "Files deleted     : 1\nFiles deleted size: %d Bytes\n" % size
        return b + "\n"

    def check_kind(self, kind):
        w = self.w
        names = [n + "." + (kind.upper() if i % 2 else kind) for i, n in enumerate(self.AWKWARD)]
        passed_over = []
        unrar = shutil.which("unrar")
        if kind == "rar" and unrar and os.path.basename(os.path.realpath(unrar)) != "unrar-free":
            # unrar expands * and ? in archive names and cannot quote them:
            # such an archive is not handed to it. unrar-free, also when
            # installed as unrar, takes names as they are.
            passed_over = [self.make_archive(kind, n, 1) for n in names if "*" in n]
            names = [n for n in names if "*" not in n]
        paths = [self.make_archive(kind, n, 1 + i % 3) for i, n in enumerate(names)]
        blocks = [self.archive_block(p, 1 + i % 3) for i, p in enumerate(paths)]
        sizes = [os.path.getsize(p) for p in paths]
        rc, out = w.run([w.tree, "-b", "-l", "-z", "-q"])
        self.assertEqual(rc, 0, out)
        log = w.read("purgatex.log")
        for b in blocks:
            self.assertIn(b, log, kind)
        self.assertIn("Total files checked   : %d\n" % (len(paths) + len(passed_over)), log)
        self.assertIn("Games found           : %d\n" % len(paths), log)
        self.assertEqual(w.scratch_dirs(), [])

        # Search and Clean deletes each archive, and only the archives.
        deleted_blocks = [self.archive_block(p, 1 + i % 3, deleted=True) for i, p in enumerate(paths)]
        rc, out = w.run([w.tree, "-b", "-c", "-y", "-z"])
        self.assertEqual(rc, 0, out)
        for p in paths:
            self.assertIn(shown(p) + "\n", out)
            self.assertFalse(os.path.exists(p), p)
        for p in passed_over:
            self.assertTrue(os.path.exists(p), p)
        log = w.read("purgatex.log")
        for b in deleted_blocks:
            self.assertIn(b, log, kind)
        self.assertIn("Total bytes deleted   : %d\n" % sum(sizes), log)
        for d in (w.work, w.tree, w.root, w.tmp):
            self.assertNotIn("PWNED", os.listdir(d))
        self.assertEqual(w.scratch_dirs(), [])

    def test_zip(self):
        self.check_kind("zip")

    def test_arj(self):
        self.check_kind("arj")

    def test_rar(self):
        self.check_kind("rar")

    def test_lzh(self):
        self.check_kind("lzh")

    def test_missing_unpacker_makes_an_ordinary_file(self):
        # Only arj needs its program: without it a .arj file is an ordinary
        # file, and a .zip is read all the same; nothing needs a scratch
        # directory then.
        w = self.w
        arj = self.make_archive("arj", "games.arj", 1)
        zp = self.make_archive("zip", "games.zip", 3)
        w.use_unpackers([])
        rc, out = w.run([w.tree, "-b", "-l", "-z", "-q"])
        log = w.read("purgatex.log")
        self.assertIn(self.archive_block(zp, 3), log)
        self.assertNotIn("games.arj", log)
        self.assertIn("Total files checked   : 1\n", log)  # the .arj file is no candidate
        rc, out = w.run([w.tree, "-b", "-l", "-z", "-q", "-a"])
        log = w.read("purgatex.log")
        self.assertIn("Total files checked   : 2\n", log)  # the .arj file examined as a plain file
        self.assertIn("Games found           : 1\n", log)
        self.assertEqual(w.scratch_dirs(), [])
        self.assertTrue(os.path.exists(arj))

    def test_first_game_only_and_no_nested_archive(self):
        w = self.w
        src = [os.path.join(w.fake_dir(n), f) for n in (1, 3) for f in os.listdir(w.fake_dir(n))]
        subprocess.run(["zip", "-q", "-j", os.path.join(w.tree, "two.zip")] + src, check=True)
        inner = self.make_archive("zip", "inner.zip", 2)
        subprocess.run(["zip", "-q", "-j", "-m", os.path.join(w.tree, "outer.zip"), inner], check=True)
        rc, out = w.run([w.tree, "-b", "-l", "-z", "-q", "-a"])
        self.assertEqual(rc, 0)
        log = w.read("purgatex.log")
        self.assertEqual(log.count("Game found in     : "), 1)
        self.assertIn("Game found in     : %s/two.zip\n" % w.tree, log)

    def test_bomb_and_slow_unpacker_are_stopped(self):
        w = self.w
        d = w.place(2, "plain")
        zeros = os.path.join(w.root, "HUGE.EXE")
        with open(zeros, "wb") as f:
            f.truncate(16 << 20)
        src = [zeros] + [os.path.join(w.fake_dir(1), f) for f in os.listdir(w.fake_dir(1))]
        subprocess.run(["zip", "-q", "-j", os.path.join(w.tree, "bomb.zip")] + src, check=True)
        bomb = os.path.join(w.tree, "bomb.zip")
        rc, out = w.run([w.tree, "-b", "-l", "-z"], PURGATEX_UNPACK_BYTES="2M")
        self.assertEqual(rc, 0)
        log = w.read("purgatex.log")
        self.assertNotIn("Game found in", log)
        self.assertIn(game_block(d, 2)[0], log)
        self.assertEqual(w.scratch_dirs(), [])
        # Named on the console as it is met, and in the log before the
        # results block ends; quiet, the console says nothing.
        note = "(more than PURGATEX_UNPACK_BYTES unpacked)"
        self.assertIn("Archive not examined: %s %s\n" % (shown(bomb), note), out)
        self.assertIn("Total bytes deleted   : 0\nArchive not examined  : %s %s\n%s\n" % (shown(bomb), note, "*" * 72),
                      log)
        rc, out = w.run([w.tree, "-b", "-l", "-z", "-q"], PURGATEX_UNPACK_BYTES="2M")
        self.assertEqual((rc, out), (0, ""))
        self.assertIn("Archive not examined  : ", w.read("purgatex.log"))
        # Within the limit the same archive is looked into.
        rc, out = w.run([w.tree, "-b", "-l", "-z", "-q"])
        self.assertIn("Game found in     : %s/bomb.zip\n" % w.tree, w.read("purgatex.log"))

        # An unpacker that would leave a game, but only after a long while.
        os.remove(os.path.join(w.tree, "bomb.zip"))
        slow = w.write("slow.arj", "arj")
        game = os.path.join(w.fake_dir(1), "STARFALL.EXE")
        w.script("arj", "sleep 20\ncp '%s' \"$8\"" % game)
        rc, out = w.run([w.tree, "-b", "-l", "-z", "-q"], PURGATEX_UNPACK_SECONDS="1")
        self.assertEqual(rc, 0)
        log = w.read("purgatex.log")
        self.assertNotIn("Game found in", log)
        self.assertIn(game_block(d, 2)[0], log)
        self.assertIn("Archive not examined  : %s (not unpacked)\n" % shown(slow), log)
        self.assertEqual(w.scratch_dirs(), [])

    def test_links_in_an_archive_are_never_followed(self):
        w = self.w
        target = os.path.join(w.root, "precious.txt")
        with open(target, "w") as f:
            f.write("precious\n")
        src = os.path.join(w.root, "links")
        os.mkdir(src)
        os.symlink(target, os.path.join(src, "evil.exe"))
        subprocess.run(["zip", "-q", "-y", "-j", os.path.join(w.tree, "a1.zip"), os.path.join(src, "evil.exe")],
                       check=True)
        os.remove(os.path.join(src, "evil.exe"))
        with open(os.path.join(src, "evil.exe"), "w") as f:
            f.write("overwritten\n")
        subprocess.run(["zip", "-q", "-j", os.path.join(w.tree, "a2.zip"), os.path.join(src, "evil.exe")], check=True)
        for again in (False, True):
            if again:
                # The two archives the other way round.
                os.rename(os.path.join(w.tree, "a1.zip"), os.path.join(w.tree, "a3.zip"))
            rc, out = w.run([w.tree, "-b", "-l", "-z", "-q"])
            self.assertEqual(rc, 0)
            self.assertEqual(read_bytes(target), b"precious\n")
            self.assertEqual(w.scratch_dirs(), [])

    def test_bad_limit_setting(self):
        rc, out = self.w.run([self.w.tree, "-b", "-l", "-z"], PURGATEX_UNPACK_BYTES="lots")
        self.assertEqual((rc, out), (1, "Fatal Error: Bad value of PURGATEX_UNPACK_BYTES: lots\n"))


class Terminal:
    """purgatex on a pseudo-terminal of its own, as typed at."""

    def __init__(self, world, args, **env):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                os.chdir(world.work)
                os.execve(os.path.join(BIN, "purgatex"), ["purgatex"] + args, world.env(**env))
            finally:
                os._exit(127)
        self.out = b""
        self.code = None

    def expect(self, text, timeout=10):
        want = text.encode()
        end = time.time() + timeout
        while want not in self.out:
            left = end - time.time()
            if left <= 0:
                raise AssertionError("%r not shown; screen so far: %r" % (text, self.out))
            r, _, _ = select.select([self.fd], [], [], left)
            if r:
                try:
                    data = os.read(self.fd, 4096)
                except OSError:
                    data = b""
                if not data:
                    raise AssertionError("%r not shown before the end; screen: %r" % (text, self.out))
                self.out += data

    def type(self, keys):
        os.write(self.fd, keys.encode())

    def wait(self, timeout=20):
        end = time.time() + timeout
        while time.time() < end:
            r, _, _ = select.select([self.fd], [], [], 0.05)
            if r:
                try:
                    data = os.read(self.fd, 4096)
                    self.out += data
                except OSError:
                    pass
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.code = os.waitstatus_to_exitcode(status)
                # What it wrote just before its end is still in the terminal.
                while select.select([self.fd], [], [], 0.2)[0]:
                    try:
                        data = os.read(self.fd, 4096)
                    except OSError:
                        break
                    if not data:
                        break
                    self.out += data
                os.close(self.fd)
                return self.code
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)
        raise AssertionError("purgatex did not end; screen: %r" % self.out)

    def text(self):
        return self.out.decode("utf-8", "replace").replace("\r\n", "\n")


class BreakTests(E2E):
    def setUp(self):
        super().setUp()
        self.game = self.w.place(1, "a")
        self.files = sorted(os.listdir(self.game))

    def test_ctrl_break_answered_yes_at_a_question(self):
        t = Terminal(self.w, [self.w.tree, "-b", "-c", "-z"])
        t.expect(ERASE_QUESTION)
        self.assertEqual(len(self.w.scratch_dirs()), 1)
        t.type("\x03")
        t.expect(TERMINATE_QUESTION)
        t.type("y")
        self.assertEqual(t.wait(), 1)
        self.assertEqual(sorted(os.listdir(self.game)), self.files)
        self.assertEqual(self.w.scratch_dirs(), [])
        self.assertEqual(os.listdir(self.w.work), [])  # the empty log went too
        self.assertNotIn("y", t.text().replace(ERASE_QUESTION, "").replace(TERMINATE_QUESTION, ""))

    def test_ctrl_break_answered_no_goes_on(self):
        t = Terminal(self.w, [self.w.tree, "-b", "-c", "-z"])
        t.expect(ERASE_QUESTION)
        t.type("\x03")
        t.expect(TERMINATE_QUESTION)
        t.type("x")  # refused: the bell, and the question again
        t.expect("\a" + TERMINATE_QUESTION)
        t.type("n")
        time.sleep(0.2)
        t.type("y")  # the erase question still waits for its answer
        self.assertEqual(t.wait(), 0)
        self.assertEqual(os.listdir(self.game), [])
        self.assertIn("Games deleted       : 1\n", t.text())
        self.assertEqual(self.w.scratch_dirs(), [])

    def test_ctrl_break_ignored_with_d(self):
        t = Terminal(self.w, [self.w.tree, "-b", "-c", "-d"])
        t.expect(ERASE_QUESTION)
        t.type("\x03")
        time.sleep(0.3)
        t.type("n")
        self.assertEqual(t.wait(), 1)
        self.assertNotIn(TERMINATE_QUESTION, t.text())
        self.assertEqual(sorted(os.listdir(self.game)), self.files)

    def test_typed_keys_do_not_echo_into_a_batch_run(self):
        # With -d nothing reads the keys; the terminal must not print them.
        self.slow_unpacker()
        t = Terminal(self.w, [self.w.tree, "-b", "-l", "-z", "-d"])
        t.expect("Searching...")
        t.type("\x03\x1b")
        self.assertEqual(t.wait(), 0)
        text = t.text()
        self.assertIn("   Search Complete !", text)
        for echoed in ("^C", "^["):
            self.assertNotIn(echoed, text)

    def slow_unpacker(self):
        # Ctrl-C while an unpacker runs: the question waits for the next safe point.
        self.w.script("arj", "sleep 1\nexit 0")
        self.w.write("a.arj", "arj")
        self.w.write("b.arj", "arj")

    def test_ctrl_break_during_the_run(self):
        self.slow_unpacker()
        for answer, code in (("y", 1), ("n", 0)):
            t = Terminal(self.w, [self.w.tree, "-b", "-l", "-z"])
            t.expect("Searching...")
            time.sleep(0.3)
            t.type("\x03")
            t.expect(TERMINATE_QUESTION)
            t.type(answer)
            self.assertEqual(t.wait(), code, answer)
            self.assertEqual(self.w.scratch_dirs(), [], answer)
            if answer == "n":
                self.assertIn("   Search Complete !", t.text())
                self.assertIn("Games found         : 1\n", t.text())
            else:
                self.assertNotIn("Search Complete", t.text())
                # The log is closed as it stood: the header, no results.
                log = self.w.read("purgatex.log")
                self.assertTrue(log.startswith("Purgatex Log File.    "), log)
                self.assertNotIn("SEARCH FINAL RESULTS", log)

    def test_esc_stops_the_search(self):
        self.slow_unpacker()
        t = Terminal(self.w, [self.w.tree, "-b", "-l", "-z"])
        t.expect("Searching...")
        time.sleep(0.3)
        t.type("\x1b")
        t.expect("Stop searching ? [y/n]")
        t.type("y")
        self.assertEqual(t.wait(), 0)
        self.assertIn("   Search Complete !", t.text())
        self.assertEqual(self.w.scratch_dirs(), [])


def pid_alive(pid):
    """Whether a process runs (a zombie no longer counts)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def wait_for(cond, timeout, what):
    end = time.time() + timeout
    while not cond():
        if time.time() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.02)


class SignalTests(E2E):
    def hanging_unpacker(self):
        """An unpacker that says who it is and then hangs."""
        mark = os.path.join(self.w.root, "arj.pid")
        self.w.script("arj", "echo $$ > '%s'\nexec sleep 60" % mark)
        self.w.write("slow.arj", "arj")
        return mark

    def start(self, args, **kw):
        return subprocess.Popen([os.path.join(BIN, "purgatex")] + args, cwd=self.w.work, env=self.w.env(),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)

    def test_no_unpacker_outlives_the_program(self):
        for sig, code in ((signal.SIGTERM, 1), (signal.SIGHUP, 1), (signal.SIGKILL, -9)):
            mark = self.hanging_unpacker()
            if os.path.exists(mark):
                os.remove(mark)
            p = self.start([self.w.tree, "-b", "-l", "-z"])
            wait_for(lambda: os.path.exists(mark) and os.path.getsize(mark) > 0, 10, "the unpacker")
            with open(mark) as f:
                unpacker = int(f.read())
            p.send_signal(sig)
            self.assertEqual(p.wait(timeout=10), code, sig)
            wait_for(lambda: not pid_alive(unpacker), 5, "the unpacker to end after %s" % sig)
            if sig != signal.SIGKILL:
                self.assertEqual(self.w.scratch_dirs(), [], sig)
                # The log had no game: it goes as an empty one does... or
                # keeps its header; never a results block.
                if os.path.exists(os.path.join(self.w.work, "purgatex.log")):
                    self.assertNotIn("SEARCH FINAL RESULTS", self.w.read("purgatex.log"))
            else:
                for n in self.w.scratch_dirs():
                    shutil.rmtree(os.path.join(self.w.tmp, n))

    def test_what_an_unpacker_started_ends_with_the_program_killed_outright(self):
        """A stand-in arj that starts a process of its own and waits: SIGKILL
        of purgatex takes both."""
        mark = os.path.join(self.w.root, "arj.pids")
        self.w.script("arj", "sleep 60 &\necho $! > '%s.new'\necho $$ >> '%s.new'\nmv '%s.new' '%s'\nwait" %
                      (mark, mark, mark, mark))
        self.w.write("slow.arj", "arj")
        p = self.start([self.w.tree, "-b", "-l", "-z"])
        wait_for(lambda: os.path.exists(mark), 10, "the unpacker and its child")
        with open(mark) as f:
            pids = [int(n) for n in f.read().split()]
        self.assertEqual(len(pids), 2)
        p.send_signal(signal.SIGKILL)
        self.assertEqual(p.wait(timeout=10), -signal.SIGKILL)
        wait_for(lambda: not any(pid_alive(n) for n in pids), 5, "the unpacker's processes to end")
        for n in self.w.scratch_dirs():
            shutil.rmtree(os.path.join(self.w.tmp, n))

    def test_ctrl_break_is_answered_while_the_unpacker_runs(self):
        mark = self.hanging_unpacker()
        t = Terminal(self.w, [self.w.tree, "-b", "-l", "-z"])
        wait_for(lambda: os.path.exists(mark) and os.path.getsize(mark) > 0, 10, "the unpacker")
        with open(mark) as f:
            unpacker = int(f.read())
        t.type("\x03")
        t.expect(TERMINATE_QUESTION, timeout=5)  # the unpacker would hang for a minute
        self.assertTrue(pid_alive(unpacker))
        t.type("y")
        self.assertEqual(t.wait(), 1)
        wait_for(lambda: not pid_alive(unpacker), 5, "the unpacker to end")
        self.assertEqual(self.w.scratch_dirs(), [])

    def test_sigterm_at_a_question_ends_with_the_clean_up_and_restores_the_terminal(self):
        game = self.w.place(1, "a")
        files = sorted(os.listdir(game))
        t = Terminal(self.w, [self.w.tree, "-b", "-c", "-z"])
        t.expect(ERASE_QUESTION)
        self.assertFalse(termios.tcgetattr(t.fd)[3] & termios.ICANON)  # keys are read one at a time
        os.kill(t.pid, signal.SIGTERM)
        _, status = os.waitpid(t.pid, 0)
        self.assertEqual(os.waitstatus_to_exitcode(status), 1)
        lflag = termios.tcgetattr(t.fd)[3]
        os.close(t.fd)
        self.assertEqual(lflag & (termios.ICANON | termios.ECHO), termios.ICANON | termios.ECHO)
        self.assertEqual(sorted(os.listdir(game)), files)  # the question was answered no
        self.assertEqual(self.w.scratch_dirs(), [])
        self.assertEqual(os.listdir(self.w.work), [])  # nothing was logged: the empty log went

    def test_closing_the_terminal_of_the_full_screen_cleans_up(self):
        w = self.w
        pid, fd = pty.fork()
        if pid == 0:
            try:
                os.chdir(w.work)
                os.execve(os.path.join(BIN, "purgatex"), ["purgatex", w.tree, "-z"], w.env(TERM="xterm"))
            finally:
                os._exit(127)
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        screen = b""

        def drain():
            nonlocal screen
            r, _, _ = select.select([fd], [], [], 0.02)
            if r:
                try:
                    screen += os.read(fd, 65536)
                except OSError:
                    pass
        end = time.time() + 10
        while not (w.scratch_dirs() and b"Search" in screen):
            self.assertLess(time.time(), end, "the full screen did not come up: %r" % screen)
            drain()
        os.kill(pid, signal.SIGHUP)
        end = time.time() + 10
        while True:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                break
            if time.time() > end:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
                self.fail("purgatex did not end after SIGHUP")
            drain()
        os.close(fd)
        self.assertEqual(os.waitstatus_to_exitcode(status), 1)
        self.assertEqual(w.scratch_dirs(), [])

    def test_closed_standard_output_does_not_end_the_run(self):
        w = self.w
        for i in range(40):
            w.place(1 + i % 3, "g%02d" % i)
        p = subprocess.Popen([os.path.join(BIN, "purgatex"), w.tree, "-b", "-l"], cwd=w.work, env=w.env(),
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        p.stdout.close()  # as `| head` does once it has its lines
        self.assertEqual(p.wait(timeout=60), 0)
        log = w.read("purgatex.log")
        self.assertIn("Games found           : 40\n", log)
        self.assertIn("SEARCH FINAL RESULTS", log)

    def test_killed_at_random_moments_every_deleted_game_keeps_its_record(self):
        w = self.w
        dirs = {}
        for i in range(400):
            number = 1 + i % 3
            dirs["g%03d" % i] = number
        zips = []
        for i in range(3):
            src = w.fake_dir(1 + i)
            z = os.path.join(w.tree, "pack%d.arj" % i)
            subprocess.run(["arj", "a", "-e", "-y", z] + [os.path.join(src, f) for f in sorted(os.listdir(src))],
                           check=True, stdout=subprocess.DEVNULL)
            zips.append(z)
            # And one read in the process.
            z = os.path.join(w.tree, "pack%d.zip" % i)
            subprocess.run(["zip", "-q", "-j", z] + [os.path.join(src, f) for f in sorted(os.listdir(src))], check=True)
            zips.append(z)
        zip_copy = os.path.join(w.root, "zips")
        os.mkdir(zip_copy)
        for z in zips:
            shutil.copy2(z, zip_copy)

        def refill():
            for sub, number in dirs.items():
                d = os.path.join(w.tree, sub)
                if not os.path.isdir(d) or len(os.listdir(d)) != len(os.listdir(w.fake_dir(number))):
                    w.place(number, sub)
            for z in zips:
                if not os.path.exists(z):
                    shutil.copy2(os.path.join(zip_copy, os.path.basename(z)), z)

        # The real arj, by way of a stand-in that notes who it is.
        pids = os.path.join(w.root, "arj.pids")
        real_arj = shutil.which("arj")
        w.script("arj", "echo $$ >> '%s'\nexec '%s' \"$@\"" % (pids, real_arj))
        args = [w.tree, "-b", "-c", "-y", "-z", "-q"]
        refill()
        start = time.time()
        p = self.start(args)
        self.assertEqual(p.wait(timeout=60), 0)
        whole = time.time() - start
        import random
        rnd = random.Random(1234)
        midway = 0
        for run in range(24):
            refill()
            log_path = os.path.join(w.work, "purgatex.log")
            if os.path.exists(log_path):
                os.remove(log_path)
            p = self.start(args)
            time.sleep(rnd.uniform(0, whole))
            p.send_signal(signal.SIGHUP if run % 4 == 3 else signal.SIGTERM)
            code = p.wait(timeout=30)
            # A signal before the handlers are in place ends the program
            # before it has touched anything.
            self.assertIn(code, (0, 1, -signal.SIGTERM, -signal.SIGHUP), run)
            log = w.read("purgatex.log") if os.path.exists(log_path) else ""
            for sub, number in dirs.items():
                d = os.path.join(w.tree, sub)
                left = len(os.listdir(d))
                whole_game = len(os.listdir(w.fake_dir(number)))
                if left == whole_game:
                    continue
                at = log.find("Game found        : %s%s\n" % (prefix_of(d), GAMES[number][1]))
                self.assertNotEqual(at, -1, "run %d: %s lost files without its block" % (run, sub))
                block = log[at:log.find("\n\n", at)]
                self.assertIn("Files deleted     : %d\n" % (whole_game - left), block + "\n", (run, sub))
            for z in zips:
                if not os.path.exists(z):
                    self.assertIn("Game found in     : %s\n" % z, log, run)
            self.assertEqual(w.scratch_dirs(), [], run)
            with open(pids) as f:
                for pid in f.read().split():
                    self.assertFalse(pid_alive(int(pid)), "run %d: arj %s outlived the program" % (run, pid))
            gone = sum(1 for sub in dirs if len(os.listdir(os.path.join(w.tree, sub))) == 0)
            if 0 < gone < len(dirs):
                midway += 1
        # The moments are spread over the run: some of them fall amid the deleting.
        self.assertGreater(midway, 2)


class RaceTests(E2E):
    """Another user who owns a game's directory races the clean-up, and
    runs are killed at any moment: nothing outside the games changes, and
    nothing the run named is left behind."""

    @needs_root
    def test_a_hard_link_swapped_in_keeps_the_outside_file_as_it_was(self):
        w = self.w
        game = os.path.join(w.tree, "a")
        outside = os.path.join(w.root, "outside.bin")
        with open(outside, "w") as f:
            f.write("OUTSIDE\n")
        os.chmod(outside, 0o666)  # root's, and writable by all: a file the other user may link to
        swap = os.path.join(game, "swap")
        os.chmod(w.root, 0o755)  # the other user reaches the tree

        def refill():
            # With the racer held, so that no copy writes through the link.
            os.kill(racer, signal.SIGSTOP)
            for n in ("STARFALL.EXE", "swap"):
                if os.path.lexists(os.path.join(game, n)):
                    os.remove(os.path.join(game, n))
            w.place(1, "a")
            for n in os.listdir(game):
                os.lchown(os.path.join(game, n), 65534, 65534)
            os.chown(game, 65534, 65534)
            # The program read-only, with set-id bits, as its owner may make it.
            os.chmod(os.path.join(game, "STARFALL.EXE"), 0o6555)
            os.link(outside, swap)
            os.kill(racer, signal.SIGCONT)

        # The other user's process: the game's program and the link change
        # places as fast as the system allows, until it is stopped.
        import ctypes
        libc = ctypes.CDLL(None, use_errno=True)  # loaded here: the other user may not read this Python's files
        racer = os.fork()
        if racer == 0:
            try:
                os.setgid(65534)
                os.setuid(65534)
                exchange_for_ever(libc, os.path.join(game, "STARFALL.EXE"), swap)
            finally:
                os._exit(1)
        try:
            refill()

            def swapped():
                try:
                    return os.stat(os.path.join(game, "STARFALL.EXE")).st_ino == os.stat(outside).st_ino
                except FileNotFoundError:
                    return False
            wait_for(swapped, 10, "the other user's first exchange")
            for run in range(100):
                refill()
                args = [game, "-b", "-c", "-y", "-q"] + (["-w"] if run % 2 else [])
                rc, out = w.run(args)
                self.assertEqual(rc, 0, (run, out))
                st = os.stat(outside)
                self.assertEqual((st.st_uid, st.st_gid, oct(st.st_mode)), (0, 0, oct(0o100666)), run)
                with open(outside) as f:
                    self.assertEqual(f.read(), "OUTSIDE\n", run)
            self.assertEqual(os.waitpid(racer, os.WNOHANG), (0, 0), "the racer stopped early")
        finally:
            os.kill(racer, signal.SIGKILL)
            os.waitpid(racer, 0)

    def test_killed_at_any_moment_of_a_wipe_leaves_no_name_of_its_own(self):
        w = self.w
        dirs = {"g%02d" % i: 1 + i % 3 for i in range(30)}
        originals = {}
        for number in (1, 2, 3):
            src = w.fake_dir(number)
            for n in os.listdir(src):
                with open(os.path.join(src, n), "rb") as f:
                    originals[n] = f.read()

        def refill():
            for sub, number in dirs.items():
                w.place(number, sub)

        args = [w.tree, "-b", "-c", "-y", "-w", "-q"]
        refill()
        start = time.time()
        self.assertEqual(w.run(args)[0], 0)
        whole = time.time() - start
        import random
        rnd = random.Random(4321)
        midway = 0
        for run in range(60):
            refill()
            p = subprocess.Popen([os.path.join(BIN, "purgatex")] + args, cwd=w.work, env=w.env(),
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(rnd.uniform(0, whole))
            p.kill()
            p.wait()
            left = 0
            for sub in dirs:
                d = os.path.join(w.tree, sub)
                for n in os.listdir(d):
                    # Every name left is a game's own, and the file under it whole.
                    self.assertIn(n, sorted(originals), (run, sub))
                    with open(os.path.join(d, n), "rb") as f:
                        self.assertEqual(f.read(), originals[n], (run, sub, n))
                    left += 1
            if 0 < left < sum(len(os.listdir(w.fake_dir(n))) for n in dirs.values()):
                midway += 1
            for n in w.scratch_dirs():
                shutil.rmtree(os.path.join(w.tmp, n))
        # The moments are spread over the run: some of them fall amid the wiping.
        self.assertGreater(midway, 5)


def exchange_for_ever(libc, a, b):
    """Exchanges two names (renameat2 with RENAME_EXCHANGE) in a loop."""
    at_cwd, rename_exchange = -100, 2
    a, b = a.encode(), b.encode()
    while True:
        libc.renameat2(at_cwd, a, at_cwd, b, rename_exchange)


def main():
    global BIN
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the directory of purgatex and purgadb")
    args, rest = parser.parse_known_args()
    BIN = os.path.abspath(args.bin)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
