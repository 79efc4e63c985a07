#!/usr/bin/env python3
"""The playbook run for real by ansible-playbook against three hosts on this
machine: each host is a local connection whose modules run in a UTS
namespace of their own (its own host name) with its own program directory,
game tree and report directory. The fetched reports are checked against the
report schema and the fleet summary against the games placed.

    fleet_test.py --bin DIR --schema FILE --games LIST
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import jsonschema

ARGS = None
HERE = os.path.dirname(os.path.abspath(__file__))
# host -> the demo games placed in its tree
HOSTS = {"pc1": [1, 2], "pc2": [1], "pc3": [1, 3]}


@unittest.skipUnless(os.geteuid() == 0, "needs root: each host runs in a UTS namespace of its own")
class PlaybookTests(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="purgafleet-ansible-")
        fakes = os.path.join(self.root, "fakes")
        subprocess.run([os.path.join(ARGS.bin, "purgadb"), "fake", ARGS.games, fakes], check=True,
                       stdout=subprocess.DEVNULL)
        lines = ["[purgatex_hosts]"]
        for host, games in HOSTS.items():
            base = os.path.join(self.root, host)
            for g in games:
                src = os.path.join(fakes, "game%04d" % g)
                shutil.copytree(src, os.path.join(base, "tree", "g%d" % g))
            python = os.path.join(base, "python")
            with open(python, "w") as f:
                f.write("#!/bin/sh\nexec unshare --uts sh -c 'hostname %s && exec python3 \"$@\"' sh \"$@\"\n" % host)
            os.chmod(python, 0o755)
            lines.append("%s ansible_connection=local ansible_python_interpreter=%s purgatex_install_dir=%s "
                         "purgatex_search_path=%s purgatex_report_dir=%s" % (
                             host, python, os.path.join(base, "opt"), os.path.join(base, "tree"),
                             os.path.join(base, "var")))
        self.inventory = os.path.join(self.root, "hosts.ini")
        with open(self.inventory, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.db = os.path.join(self.root, "fleet.db")
        self.fetched = os.path.join(self.root, "reports")

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def play(self, *extra):
        env = dict(os.environ, ANSIBLE_STDOUT_CALLBACK="json", ANSIBLE_LOCALHOST_WARNING="false",
                   ANSIBLE_INVENTORY_UNPARSED_WARNING="false", ANSIBLE_HOST_KEY_CHECKING="false",
                   ANSIBLE_LOCAL_TEMP=os.path.join(self.root, "ansible-local"),
                   ANSIBLE_REMOTE_TEMP=os.path.join(self.root, "ansible-remote"))
        p = subprocess.run(["ansible-playbook", "-i", self.inventory, os.path.join(HERE, "site.yml"),
                            "-e", "purgatex_source_dir=%s" % ARGS.bin,
                            "-e", "purgatex_fetch_dir=%s" % self.fetched,
                            "-e", "purgafleet_db=%s" % self.db,
                            "-e", "purgafleet_bin=%s" % os.path.join(ARGS.bin, "purgafleet")] + list(extra),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, timeout=300)
        self.assertEqual(p.returncode, 0, p.stdout.decode()[-4000:] + p.stderr.decode()[-2000:])
        return json.loads(p.stdout)

    def changed_tasks(self, run, host):
        out = []
        for play in run["plays"]:
            for task in play["tasks"]:
                r = task["hosts"].get(host)
                if r and r.get("changed"):
                    out.append(task["task"]["name"].split(" : ")[-1])
        return out

    def summary(self):
        p = subprocess.run([os.path.join(ARGS.bin, "purgafleet"), "summary", self.db, "--json"],
                           stdout=subprocess.PIPE, check=True)
        return json.loads(p.stdout)

    def test_three_hosts_searched_fetched_and_loaded(self):
        first = self.play()
        for host in HOSTS:
            self.assertIn("The program and its data files", self.changed_tasks(first, host))
        # Hosts not seen before: the fleet database learned of them.
        self.assertEqual(self.changed_tasks(first, "localhost"), ["Load the fetched reports"])
        with open(ARGS.schema) as f:
            schema = json.load(f)
        for host, games in HOSTS.items():
            with open(os.path.join(self.fetched, host + ".json")) as f:
                objs = [json.loads(line) for line in f]
            for o in objs:
                jsonschema.validate(o, schema)
                self.assertEqual(o["host"], host)
            self.assertEqual(sorted(o["game_number"] for o in objs if o["kind"] == "game"), games)
        s = self.summary()
        hosts = {h["host"]: h for h in s["hosts"]}
        self.assertEqual(sorted(hosts), sorted(HOSTS))
        for host, games in HOSTS.items():
            self.assertEqual((hosts[host]["copies"], hosts[host]["still_there"], hosts[host]["runs"]),
                             (len(games), len(games), 1))
        by_game = {g["game"]: g for g in s["games"]}
        self.assertEqual({n: g["hosts"] for n, g in by_game.items()}, {1: 3, 2: 1, 3: 1})
        # The game on every PC is named first.
        self.assertEqual(s["games"][0]["game"], 1)

        # Again, nothing new on the hosts: nothing is installed anew, Search
        # and Log changes no host, and the fleet learns nothing, so no task
        # of any host or of the control machine shows a change. The new runs
        # are still added beside the first ones.
        second = self.play()
        for host in list(HOSTS) + ["localhost"]:
            self.assertEqual(self.changed_tasks(second, host), [], host)
        for host in HOSTS:
            for g in HOSTS[host]:
                self.assertTrue(os.listdir(os.path.join(self.root, host, "tree", "g%d" % g)))
        s = self.summary()
        self.assertEqual({h["host"]: h["runs"] for h in s["hosts"]}, {h: 2 for h in HOSTS})

        # Search and Clean: every host had games, so each run changed its
        # host, and the fleet database learned of the deletions.
        third = self.play("-e", "purgatex_clean=true")
        for host in HOSTS:
            self.assertEqual(self.changed_tasks(third, host), ["Run purgatex in batch mode"], host)
            for g in HOSTS[host]:
                self.assertEqual(os.listdir(os.path.join(self.root, host, "tree", "g%d" % g)), [], host)
        self.assertEqual(self.changed_tasks(third, "localhost"), ["Load the fetched reports"])
        s = self.summary()
        for h in s["hosts"]:
            self.assertEqual((h["runs"], h["deleted"], h["still_there"]), (3, len(HOSTS[h["host"]]), 0), h)

        # Once more, with a game put back on pc2 only: pc2's run deletes it
        # and shows the change; pc1 and pc3, with nothing left, show none.
        shutil.copytree(os.path.join(self.root, "fakes", "game0003"), os.path.join(self.root, "pc2", "tree", "new"))
        fourth = self.play("-e", "purgatex_clean=true")
        self.assertEqual(self.changed_tasks(fourth, "pc2"), ["Run purgatex in batch mode"])
        for host in ("pc1", "pc3"):
            self.assertEqual(self.changed_tasks(fourth, host), [], host)
        self.assertEqual(self.changed_tasks(fourth, "localhost"), ["Load the fetched reports"])
        self.assertEqual(os.listdir(os.path.join(self.root, "pc2", "tree", "new")), [])
        hosts = {h["host"]: h for h in self.summary()["hosts"]}
        self.assertEqual({h: (r["runs"], r["copies"], r["deleted"]) for h, r in hosts.items()},
                         {"pc1": (4, 0, 0), "pc2": (4, 1, 1), "pc3": (4, 0, 0)})


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--schema", required=True)
    parser.add_argument("--games", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.bin = os.path.abspath(ARGS.bin)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
