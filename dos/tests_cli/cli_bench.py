#!/usr/bin/env python3
"""How long the real purgatex takes for a batch Search and Log, beside find.

Builds a tree of directories full of small files (a share of them .exe and
.com candidates, some of them the demo database's games), then times
`find TREE -type f` and `purgatex TREE -b -l -q` over it, each the best of
a few runs after a warm-up, and prints the figures and their ratio.

    cli_bench.py --bin DIR [--dirs N] [--files N] [--runs N]
"""
import argparse
import os
import shutil
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEMO = os.path.join(HERE, "..", "..", "data", "demo_games.json")


def make_tree(root, bin_dir, dirs, files):
    fakes = os.path.join(root, "fakes")
    subprocess.run([os.path.join(bin_dir, "purgadb"), "fake", DEMO, fakes], check=True, stdout=subprocess.DEVNULL)
    tree = os.path.join(root, "tree")
    games = sorted(os.listdir(fakes))
    body = bytes(range(256)) * 16  # 4 KiB, no stamp of any game
    count = 0
    for d in range(dirs):
        sub = os.path.join(tree, "d%03d" % (d // 20), "e%03d" % d)
        os.makedirs(sub)
        for f in range(files):
            ext = (".exe", ".com", ".dat", ".txt")[f % 4]
            with open(os.path.join(sub, "f%04d%s" % (f, ext)), "wb") as out:
                out.write(body)
            count += 1
        if d % 10 == 0:
            g = games[(d // 10) % len(games)]
            for n in os.listdir(os.path.join(fakes, g)):
                shutil.copy(os.path.join(fakes, g, n), os.path.join(sub, n))
                count += 1
    return tree, count


def best_time(cmd, runs, **kw):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, **kw)  # warm the caches
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, **kw)
        t = time.perf_counter() - start
        best = t if best is None else min(best, t)
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True, help="the directory of purgatex, purgadb and the data files")
    ap.add_argument("--dirs", type=int, default=400)
    ap.add_argument("--files", type=int, default=40)
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    bin_dir = os.path.abspath(args.bin)
    root = tempfile.mkdtemp(prefix="purgatex-bench-")
    try:
        tree, count = make_tree(root, bin_dir, args.dirs, args.files)
        work = os.path.join(root, "work")
        os.mkdir(work)
        env = dict(os.environ, PURGATEX=bin_dir)
        t_find = best_time(["find", tree, "-type", "f"], args.runs)
        t_prog = best_time([os.path.join(bin_dir, "purgatex"), tree, "-b", "-l", "-q"], args.runs, cwd=work,
                           env=env, stdin=subprocess.DEVNULL)
        with open(os.path.join(work, "purgatex.log")) as f:
            found = sum(1 for line in f if line.startswith("Game found        : "))
        print("tree: %d files in %d directories, %d games" % (count, args.dirs, found))
        print("find -type f          : %8.1f ms" % (t_find * 1000))
        print("purgatex -b -l -q     : %8.1f ms" % (t_prog * 1000))
        print("ratio purgatex / find : %8.2f" % (t_prog / t_find))
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
