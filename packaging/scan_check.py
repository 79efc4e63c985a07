"""What the install tests ask of installed programs: a missing database is
the program's own fatal error, and a database made by the installed purgadb
from the example list finds every live game of it in a tree of fakes."""
import json
import os
import re
import subprocess


def run(argv, cwd, env=None):
    return subprocess.run(argv, cwd=cwd, env=env, capture_output=True, text=True, timeout=120)


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items() if k != "PURGATEX"}
    env.update(extra)
    return env


def live_games(example_list):
    with open(example_list, encoding="utf-8") as f:
        return sum(1 for g in json.load(f)["games"] if not g.get("deleted"))


def expect_no_database(test, purgatex, work):
    """The installed program without a database beside it."""
    tree = os.path.join(work, "empty")
    os.makedirs(tree, exist_ok=True)
    r = run([purgatex, tree, "-b", "-l", "-fnone.log"], work, clean_env())
    test.assertEqual(r.returncode, 1, r.stdout + r.stderr)
    test.assertEqual(r.stdout, "Fatal Error: Cannot open config file\n")


def expect_scan(test, purgatex, purgadb, example_list, db_dir, work, env):
    """Builds the database into db_dir with the installed purgadb, fakes the
    games and runs a batch Search and Log over them with env, writing
    scan.log and the report scan.json in work."""
    r = run([purgadb, "build", example_list, db_dir], work)
    test.assertEqual(r.returncode, 0, r.stdout + r.stderr)
    tree = os.path.join(work, "games")
    r = run([purgadb, "fake", example_list, tree], work)
    test.assertEqual(r.returncode, 0, r.stdout + r.stderr)
    r = run([purgatex, tree, "-b", "-l", "-fscan.log", "-Jscan.json"], work, env)
    test.assertEqual(r.returncode, 0, r.stdout + r.stderr)
    with open(os.path.join(work, "scan.log"), encoding="latin-1") as f:
        log = f.read()
    found = re.search(r"^Games found +: (\d+)$", log, re.M)
    test.assertIsNotNone(found, log)
    test.assertEqual(int(found.group(1)), live_games(example_list))
    test.assertEqual(log.count("Game found        : "), live_games(example_list))
