#!/usr/bin/env python3
"""The Windows scan benchmark: a batch, quiet Search and Log of purgatex.exe
and a window Search and Log of purgatew, both under Wine, over a tree of
many small .exe files, with the POSIX purgatex on the same tree beside them.
Prints the median seconds of each, warm (one run first that is not
counted). Not a test; run it by hand after `make all`:

    python3 bench/wine_scan_bench.py [--build DIR] [--win-bin DIR] [--files N] [--games N] [--runs N]
                                     [--programs posix,exe,window]

It makes a Wine prefix and an X display of its own and removes them, with
the tree, at the end.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "dos", "tests_cli"))
import cli_e2e  # noqa: E402
import wine_e2e  # noqa: E402


def make_tree(w, files, games, per_dir=100):
    """files small programs that are no game, per_dir to a directory, and
    games games spread among them."""
    body = b"MZ" + bytes(range(62))
    for i in range(files):
        d = os.path.join(w.tree, "d%04d" % (i // per_dir))
        if i % per_dir == 0:
            os.mkdir(d)
        with open(os.path.join(d, "p%05d.exe" % i), "wb") as f:
            f.write(body)
    dirs = max(1, files // per_dir)
    for g in range(games):
        w.place(1 + g % 3, "d%04d/g%03d" % (g * dirs // max(1, games), g))


def timed(args, env, cwd):
    start = time.monotonic()
    subprocess.run(args, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=False, timeout=1800)
    return time.monotonic() - start


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    p.add_argument("--files", type=int, default=30000)
    p.add_argument("--games", type=int, default=36)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--programs", default="posix,exe,window", help="which of posix, exe and window to time")
    p.add_argument("--win-bin", help="where purgatex.exe and purgatew.exe are (another build's, to compare)")
    a = p.parse_args()
    build = os.path.abspath(a.build)
    cli_e2e.BIN = os.path.join(build, "bin")
    win_bin = os.path.abspath(a.win_bin) if a.win_bin else os.path.join(build, "win", "bin")
    exe = os.path.join(win_bin, "purgatex.exe")
    purgatew = os.path.join(win_bin, "purgatew.exe")
    timer = os.path.join(build, "win", "benchmarks", "purgatew_timer.exe")

    w = cli_e2e.World()
    prefix = tempfile.mkdtemp(prefix="purga-bench-wine-")
    xvfb = None
    display_file = tempfile.NamedTemporaryFile(delete=False)
    try:
        make_tree(w, a.files, a.games)
        env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
                   PURGATEX=wine_e2e.win_path(w.db), TMP=wine_e2e.win_path(w.tmp))
        fd = display_file.fileno()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(fd), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                pass_fds=(fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.getsize(display_file.name) > 0:
                break
            time.sleep(0.1)
        with open(display_file.name) as f:
            env["DISPLAY"] = ":" + f.readline().strip()
        subprocess.run(["wineboot", "-i"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        log = os.path.join(w.work, "bench.log")
        tree_w = wine_e2e.win_path(w.tree)
        which = a.programs.split(",")
        cases = [
            ("posix", "purgatex (POSIX)", [os.path.join(cli_e2e.BIN, "purgatex"), w.tree, "-b", "-l", "-q", "-f" + log],
             w.env()),
            ("exe", "purgatex.exe (Wine)", ["wine", exe, tree_w, "/b", "/l", "/q", "/f" + wine_e2e.win_path(log)], env),
            ("exe", "  without read-ahead", ["wine", exe, tree_w, "/b", "/l", "/q", "/f" + wine_e2e.win_path(log)],
             dict(env, PURGATEX_READAHEAD="0")),
        ]
        print("tree: %d small .exe files in %d directories, %d games" % (a.files, a.files // 100, a.games))
        for key, name, args, e in cases:
            if key not in which:
                continue
            timed(args, e, w.work)
            runs = [timed(args, e, w.work) for _ in range(a.runs)]
            print("%-22s median %7.2f s   (%s)" % (name, statistics.median(runs),
                                                  ", ".join("%.2f" % r for r in runs)), flush=True)
        if "window" in which and os.path.exists(timer):
            runs = []
            for i in range(a.runs + 1):
                # Into a file, not a pipe: the processes Wine starts with
                # the first window would hold a pipe open past the timer.
                with tempfile.TemporaryFile() as f:
                    out = subprocess.run(["wine", timer, purgatew, '"%s" /L' % tree_w], env=env, cwd=w.work,
                                         stdout=f, stderr=subprocess.DEVNULL, timeout=1800)
                    f.seek(0)
                    text = f.read().decode().strip()
                if out.returncode != 0 or not text:
                    print("purgatew: the timer failed (%d)" % out.returncode)
                    break
                if i:
                    runs.append(float(text))
            if runs:
                print("%-22s median %7.2f s   (%s)" % ("purgatew (Wine)", statistics.median(runs),
                                                      ", ".join("%.2f" % r for r in runs)))
    finally:
        subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=prefix), stderr=subprocess.DEVNULL)
        if xvfb:
            xvfb.kill()
            xvfb.wait()
        os.unlink(display_file.name)
        shutil.rmtree(prefix, ignore_errors=True)
        w.close()


if __name__ == "__main__":
    main()
