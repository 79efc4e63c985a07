#!/usr/bin/env python3
"""The manual pages render without a warning and cannot fall behind the
programs: every switch of the usage texts, every command of purgadb and
purgafleet and every environment variable the scanner reads is in its page,
and what purgatex(1) says of the help switch, the quiet mode, a small
terminal and F1 is what the program does."""
import argparse
import fcntl
import os
import pty
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import termios

failures = []


def fail(text):
    failures.append(text)
    print("FAIL: " + text)


def render(page):
    env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8", MANPAGER="cat", PAGER="cat")
    r = subprocess.run(["man", "--warnings", "-l", page], env=env, capture_output=True, text=True)
    if r.returncode != 0:
        fail(f"{page}: man ends with {r.returncode}")
    if r.stderr.strip():
        fail(f"{page}: man warns:\n{r.stderr}")
    if not r.stdout.strip():
        fail(f"{page}: nothing rendered")
    return r.stdout


def usage(program, args):
    r = subprocess.run([program] + args, capture_output=True, text=True)
    return r.stdout + r.stderr


def option_heads(text):
    # The first words of each item of the option and command lists: at the
    # list's indentation, split at ", ".
    heads = set()
    for line in text.splitlines():
        m = re.match(r"^ {7}(\S.*)$", line)
        if m:
            for item in m.group(1).split(", "):
                heads.add(item.split(" ")[0])
    return heads


def section_of(text, name):
    """The rendered text of one section of a page, its heading left out."""
    m = re.search(r"^" + name + r"\n(.*?)(?=^[A-Z][A-Z ]+$|\Z)", text, re.M | re.S)
    return m.group(1) if m else ""


def has_switch(heads, switch):
    return any(h == switch or h == switch + "name" for h in heads)


def env_names(source):
    # The variables the scanner's own code reads (tests and benchmarks aside).
    names = set()
    for top in ("base", "platform", "engine", "dos"):
        for folder, _, files in os.walk(os.path.join(source, top)):
            for f in files:
                if not f.endswith(".cc") or f.endswith("_test.cc") or "test" in f:
                    continue
                text = open(os.path.join(folder, f), encoding="utf-8", errors="replace").read()
                names.update(re.findall(r'\bgetenv\("([A-Za-z_][A-Za-z0-9_]*)"\)', text))
                names.update(re.findall(r'\bos_getenv\("([A-Za-z_][A-Za-z0-9_]*)"\)', text))
                # A list of names tried in turn, each read by os_getenv(name).
                if "os_getenv(name)" in text:
                    for listed in re.findall(r"names\[\]\s*=\s*\{([^}]*)\}", text):
                        names.update(re.findall(r'"([A-Za-z_][A-Za-z0-9_]*)"', listed))
    return names


def on_terminal(program, args, env, cwd, cols=80, rows=25):
    """Runs a program on a pseudo-terminal of the given size; returns its
    exit code and everything it wrote there."""
    pid, fd = pty.fork()
    if pid == 0:
        try:
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
            os.chdir(cwd)
            os.execve(program, [program] + args, env)
        finally:
            os._exit(127)
    out = b""
    while True:
        try:
            data = os.read(fd, 4096)
        except OSError:
            break
        if not data:
            break
        out += data
    os.close(fd)
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status), out.decode("utf-8", "replace")


def flat(text):
    """A rendered page as one line: words joined by single blanks, words cut
    at the end of a line joined again."""
    return re.sub(r"\s+", " ", re.sub(r"\u2010\n\s*", "", text))


def check_statements(page, a):
    """What the page says of the program, against what the program does."""
    work = tempfile.mkdtemp(prefix="purgatex-man-")
    try:
        empty, db, tree = (os.path.join(work, n) for n in ("empty", "db", "tree"))
        for d in (empty, tree):
            os.mkdir(d)
        subprocess.run([a.purgadb, "build", os.path.join(a.source, "data", "demo_games.json"), db],
                       check=True, stdout=subprocess.DEVNULL)
        env = {"PATH": "/usr/bin:/bin", "HOME": work, "LC_ALL": "C.UTF-8", "TERM": "xterm"}

        # The usage text needs the database.
        r = subprocess.run([a.purgatex, "--help"], cwd=work, env=dict(env, PURGATEX=empty),
                           capture_output=True, text=True)
        if r.returncode != 1 or "Fatal Error: Cannot open config file" not in r.stdout:
            fail(f"purgatex --help without a database: {r.returncode} {r.stdout!r}")
        if 'without a database the program ends with "Fatal Error: Cannot open config file"' not in page:
            fail("purgatex(1) does not say that --help needs the database")

        # Quiet: nothing printed but the bell at the end.
        code, out = on_terminal(a.purgatex, [tree, "-b", "-l", "-q"], dict(env, PURGATEX=db), work)
        if (code, out) != (0, "\a"):
            fail(f"purgatex -b -l -q on a terminal: {code} {out!r}")
        if "the bell still rings once when the search is complete" not in page or "prints nothing." in page:
            fail("purgatex(1) does not say what -q still writes")

        # A small terminal is refused at start.
        code, out = on_terminal(a.purgatex, [tree], dict(env, PURGATEX=db), work, cols=60, rows=20)
        if code != 1 or "The terminal has 60 x 20 characters; 80 x 25 are needed" not in out:
            fail(f"purgatex on a 60 x 20 terminal: {code} {out!r}")
        if "a smaller one is refused at start with a message and exit status 1" not in page:
            fail("purgatex(1) does not say that a small terminal is refused")

        # F1 is not help: the menu rings the bell for it (the full-screen
        # tests press it).
        if re.search(r"F1 (shows|gives|opens)", page) or "F1 among them, rings the bell" not in page:
            fail("purgatex(1) promises help on F1")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pages", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--purgatex", required=True)
    ap.add_argument("--purgadb", required=True)
    ap.add_argument("--purgafleet", required=True)
    a = ap.parse_args()

    pages = {}
    for name in ("purgatex", "purgadb", "purgafleet"):
        pages[name] = render(os.path.join(a.pages, name + ".1"))

    text = pages["purgatex"]
    heads = option_heads(text)
    switches = re.findall(r"^(-\S)\s", usage(a.purgatex, ["-?"]), re.M)
    if len(switches) < 2:
        fail("no switches read from the usage text of purgatex")
    for s in switches + ["-H", "--help", "--version"]:
        if not has_switch(heads, s.upper() if len(s) == 2 else s):
            fail(f"purgatex(1) has no item for {s}")
    env = env_names(a.source)
    if "PURGATEX" not in env:
        fail("no environment variables found in the sources")
    for name in sorted(env):
        if not re.search(r"^ {7}(.*, )?" + re.escape(name) + r"(,|$)", text, re.M):
            fail(f"purgatex(1) has no item for the variable {name}")
    for section in ("ENVIRONMENT", "EXIT STATUS", "FILES", "EXAMPLES"):
        if not re.search("^" + section + "$", text, re.M):
            fail(f"purgatex(1) has no {section} section")
    check_statements(flat(text), a)

    db_usage = usage(a.purgadb, ["--help"])
    commands = set(re.findall(r"purgadb (\w+)", db_usage))
    options = set(re.findall(r"(--\w+)", db_usage))
    if len(commands) < 2:
        fail("no commands read from the usage text of purgadb")
    heads = option_heads(pages["purgadb"])
    for c in sorted(commands):
        if c not in heads:
            fail(f"purgadb(1) has no item for the command {c}")
        if not re.search(r"^ {7}purgadb " + c + r"\b", pages["purgadb"], re.M):
            fail(f"purgadb(1) has no synopsis line for {c}")
    for o in sorted(options | {"--help"}):
        if o not in pages["purgadb"]:
            fail(f"purgadb(1) does not name {o}")

    # purgafleet --help and its page agree both ways: every command and
    # option of the usage has an item and a synopsis line, and every item of
    # the page's commands and options is in the usage.
    r = subprocess.run([a.purgafleet, "--help"], capture_output=True, text=True)
    if (r.returncode, r.stderr) != (0, ""):
        fail(f"purgafleet --help ends with {r.returncode} and writes {r.stderr!r} to stderr")
    fleet_usage = r.stdout
    page = pages["purgafleet"]
    commands = set(re.findall(r"purgafleet (\w+)", fleet_usage))
    options = set(re.findall(r"(--[\w-]+)", fleet_usage))
    if len(commands) < 4:
        fail("no commands read from the usage text of purgafleet")
    listed = option_heads(section_of(page, "COMMANDS")) | option_heads(section_of(page, "OPTIONS"))
    for c in sorted(commands | options):
        if c not in listed:
            fail(f"purgafleet(1) has no item for {c}")
    for c in sorted(commands):
        if not re.search(r"^ {7}purgafleet " + c + r"\b", page, re.M):
            fail(f"purgafleet(1) has no synopsis line for {c}")
    for h in sorted(listed - commands - options):
        fail(f"purgafleet(1) has an item {h} that purgafleet --help does not name")

    if failures:
        sys.exit(1)
    print("manual pages: all checked")


if __name__ == "__main__":
    main()
