#!/usr/bin/env python3
"""The Ansible playbook over real SSH against three PCs on this machine, each
a system of its own (fresh_root.py: its own root file system, sshd, host
keys, host name and machine id), reached as "admin" with become to root,
with games planted differently on each; pc2 has a separate /home file
system and searches its default paths. The command is the README's, run
from a copy of the tree's layout: --check on PCs never set up (nothing
changes), log, log again (nothing changed), clean with pc3 switched off and
a host whose inventory name is not a plain host name, clean again with pc3
on and a game put back on pc2. The fleet database is checked after each
play. Also: ansible-lint with the production profile.

    fleet_test.py --bin DIR --deb PACKAGE.deb --schema FILE --games LIST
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

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "packaging"))
import fresh_root  # noqa: E402

ARGS = None
# host -> where its games are (on the PC) and the demo games planted there
PLANTED = {
    "pc1": {"/srv/games": [1, 2]},
    "pc2": {"/home": [1, 3]},
    "pc3": {"/opt/games": [1], "/srv/more": [3]},
}
INVENTORY = """[purgatex_hosts]
pc1 ansible_port={pc1} purgatex_search_paths='["/srv/games"]' purgatex_timer=true
pc2 ansible_port={pc2}
pc3 ansible_port={pc3} purgatex_install=files purgatex_search_paths='["/opt/games", "/srv/more"]'

[purgatex_hosts:vars]
ansible_host=127.0.0.1
ansible_user=admin
ansible_become=true
# The scans here take a second, so their end is looked for every second.
purgatex_scan_poll=1
ansible_python_interpreter=/usr/bin/python3
ansible_ssh_private_key_file={key}
ansible_ssh_common_args='-o UserKnownHostsFile={known} -o StrictHostKeyChecking=yes'
"""


def fleet_state(db):
    """What the fleet database tells, per host: from `purgafleet summary
    --json` the host's runs (reports), and from its tables the games still
    there and deleted in the latest report of each of its search paths."""
    s = json.loads(subprocess.run([os.path.join(ARGS.bin, "purgafleet"), "summary", db, "--json"], capture_output=True, check=True,
                                  text=True).stdout)
    rows = subprocess.run(
        ["sqlite3", "-json", db,
         "SELECT r.host AS host, r.search_path AS path,"
         " (SELECT COUNT(*) FROM games g WHERE g.report_id = r.id AND g.outcome <> 'deleted') AS there,"
         " (SELECT COUNT(*) FROM games g WHERE g.report_id = r.id AND g.outcome = 'deleted') AS deleted"
         " FROM reports r WHERE r.start_time = (SELECT MAX(start_time) FROM reports q"
         "  WHERE q.host = r.host AND q.search_path = r.search_path)"], capture_output=True, check=True,
        text=True).stdout
    state = {h["host"]: {"runs": h["runs"], "paths": {}} for h in s["hosts"]}
    for r in json.loads(rows or "[]"):
        state[r["host"]]["paths"][r["path"]] = (r["there"], r["deleted"])
    return state


@unittest.skipIf(fresh_root.can_make_roots(), fresh_root.can_make_roots())
class Fleet(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.base = tempfile.mkdtemp(prefix="purgatex-fleet-")
        try:
            cls.lay_out()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def lay_out(cls):
        base = cls.base
        # A database of three overlays: the demo list with two games moved
        # to files2.ovl.
        with open(ARGS.games) as f:
            games = json.load(f)
        for g in games["games"]:
            if g["number"] in (3, 4):
                g["overlay"] = 2
        listing = os.path.join(base, "games.json")
        with open(listing, "w") as f:
            json.dump(games, f)
        purgadb = os.path.join(ARGS.bin, "purgadb")
        cls.db_dir = os.path.join(base, "db")
        subprocess.run([purgadb, "build", listing, cls.db_dir], check=True, stdout=subprocess.DEVNULL)
        cls.fakes = os.path.join(base, "fakes")
        subprocess.run([purgadb, "fake", listing, cls.fakes], check=True, stdout=subprocess.DEVNULL)

        # The administrator's tree: the playbook, the built package and programs.
        cls.tree = os.path.join(base, "tree")
        shutil.copytree(HERE, os.path.join(cls.tree, "deploy", "ansible"),
                        ignore=shutil.ignore_patterns("fleet_test.py", "reports", "fleet.db", "__pycache__"))
        os.makedirs(os.path.join(cls.tree, "build", "packages"))
        os.symlink(ARGS.deb, os.path.join(cls.tree, "build", "packages", "purgatex_1.0_amd64.deb"))
        os.symlink(ARGS.bin, os.path.join(cls.tree, "build", "bin"))
        cls.playbook_dir = os.path.join(cls.tree, "deploy", "ansible")

        key = os.path.join(base, "id_ed25519")
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key], check=True)
        with open(key + ".pub") as f:
            public = f.read()
        cls.pcs = {}
        for name in PLANTED:
            pc = fresh_root.PC(os.path.join(base, name), name, home_mb=32 if name == "pc2" else 0, ssh_key=public)
            cls.pcs[name] = pc
            for where, numbers in PLANTED[name].items():
                for n in numbers:
                    src = os.path.join(cls.fakes, "game%04d" % n)
                    if where == "/home":
                        pc.put_home("user%d/games" % n, src)
                    else:
                        shutil.copytree(src, os.path.join(pc.upper, where.lstrip("/"), "g%d" % n))
        known = os.path.join(base, "known_hosts")
        with open(known, "w") as f:
            f.writelines(pc.known_hosts_line() for pc in cls.pcs.values())
        with open(os.path.join(cls.tree, "hosts.ini"), "w") as f:
            f.write(INVENTORY.format(key=key, known=known, **{n: pc.port for n, pc in cls.pcs.items()}))
        for pc in cls.pcs.values():
            pc.switch_on()

    @classmethod
    def tearDownClass(cls):
        for pc in getattr(cls, "pcs", {}).values():
            pc.switch_off()
        shutil.rmtree(cls.base, ignore_errors=True)

    def play(self, *extra, codes=(0,)):
        """The README's command, from the tree, with purgafleet on PATH."""
        env = dict(os.environ, PATH=ARGS.bin + os.pathsep + os.environ["PATH"], ANSIBLE_STDOUT_CALLBACK="json",
                   ANSIBLE_PIPELINING="true", ANSIBLE_HOME=os.path.join(self.base, "ansible-home"),
                   ANSIBLE_SSH_CONTROL_PATH_DIR=os.path.join(self.base, "cp"),
                   ANSIBLE_LOCAL_TEMP=os.path.join(self.base, "ansible-local"),
                   ANSIBLE_LOCALHOST_WARNING="false", ANSIBLE_INVENTORY_UNPARSED_WARNING="false")
        p = subprocess.run(["ansible-playbook", "-i", "hosts.ini", "deploy/ansible/site.yml",
                            "-e", "purgatex_database_dir=" + self.db_dir] + list(extra),
                           cwd=self.tree, capture_output=True, text=True, env=env, timeout=600)
        try:
            run = json.loads(p.stdout)
        except ValueError:
            self.fail("ansible-playbook: %d\n%s%s" % (p.returncode, p.stdout[-3000:], p.stderr[-3000:]))
        failed = ["%s %s: %s" % (host, t["task"]["name"], r.get("msg", "") + r.get("stderr", ""))
                  for play in run["plays"] for t in play["tasks"] for host, r in t["hosts"].items()
                  if r.get("failed") or r.get("unreachable")]
        self.assertIn(p.returncode, codes, "\n".join(failed) + p.stderr[-3000:])
        return run

    @staticmethod
    def changed(run, host):
        out = []
        for play in run["plays"]:
            for task in play["tasks"]:
                r = task["hosts"].get(host)
                if r and (r.get("changed") or any(i.get("changed") for i in r.get("results", []))):
                    out.append(task["task"]["name"].split(" : ")[-1])
        return out

    def fetched(self, host):
        d = os.path.join(self.playbook_dir, "reports", host)
        return sorted(os.listdir(d)) if os.path.isdir(d) else []

    def on(self, host, path):
        return self.pcs[host].run(["test", "-e", path]).returncode == 0

    def test_fleet(self):
        db = os.path.join(self.playbook_dir, "fleet.db")
        with open(ARGS.schema) as f:
            schema = json.load(f)

        # --check on PCs never set up: it would install, and changes nothing.
        check = self.play("--check")
        for host in PLANTED:
            self.assertTrue(self.changed(check, host), host)
            for path in ("/var/lib/purgatex", "/usr/lib/purgatex", "/opt/purgatex", "/var/cache/purgatex"):
                self.assertFalse(self.on(host, path), (host, path))
        self.assertFalse(os.path.exists(db))

        # Search and Log: installed (the package with apt on pc1 and pc2, the
        # files on pc3), the whole database of three overlays, pc1's timer;
        # the searches change nothing on the hosts.
        first = self.play()
        for host in ("pc1", "pc2"):
            self.assertIn("Install the package with apt", self.changed(first, host))
            self.assertTrue(self.on(host, "/usr/lib/purgatex/purgatex-scan"))
        self.assertIn("The program, the scan command and the notice program", self.changed(first, "pc3"))
        for host in PLANTED:
            self.assertNotIn("Run purgatex in batch mode", self.changed(first, host))
            for f in ("purgatex.cfg", "main.ovl", "verify.ovl", "files0.ovl", "files1.ovl", "files2.ovl"):
                self.assertTrue(self.on(host, "/var/lib/purgatex/" + f), (host, f))
        self.assertTrue(self.on("pc1", "/etc/systemd/system/timers.target.wants/purgatex-scan.timer"))
        with open(self.pcs["pc1"].path("/etc/purgatex/scan.conf")) as f:
            self.assertIn("path /srv/games\nmode log\n", f.read())
        self.assertFalse(self.on("pc2", "/etc/systemd/system/timers.target.wants/purgatex-scan.timer"))
        self.assertEqual(self.changed(first, "localhost"), ["Load the fetched reports"])
        for host, places in PLANTED.items():
            names = self.fetched(host)
            self.assertEqual(len(names), len(places), (host, names))
            found = {}
            for name in names:
                with open(os.path.join(self.playbook_dir, "reports", host, name)) as f:
                    lines = [json.loads(x) for x in f]
                for o in lines:
                    jsonschema.validate(o, schema)
                self.assertEqual({o["host"] for o in lines}, {host})
                found[lines[-1]["search_path"]] = sorted(o["game_number"] for o in lines if o["kind"] == "game")
            # pc2 searched its default: its one local disk, the /home file system.
            self.assertEqual(found, places, host)
        expect = {h: {"runs": len(p), "paths": {w: (len(g), 0) for w, g in p.items()}} for h, p in PLANTED.items()}
        self.assertEqual(fleet_state(db), expect)

        # Again: nothing new anywhere, so no task of any host shows a change.
        second = self.play()
        for host in list(PLANTED) + ["localhost"]:
            self.assertEqual(self.changed(second, host), [], host)
        for host, places in PLANTED.items():
            expect[host]["runs"] += len(places)
        self.assertEqual(fleet_state(db), expect)

        # Search and Clean with pc3 switched off, and a host whose inventory
        # name is not a plain host name: that one is refused before anything
        # reaches it; pc1 and pc2 delete their games, and show it.
        self.pcs["pc3"].switch_off()
        with open(os.path.join(self.tree, "odd.ini"), "w") as f:
            f.write("[purgatex_hosts]\n../../x ansible_port=%d\n" % self.pcs["pc1"].port)
        third = self.play("-i", "odd.ini", "-e", "purgatex_clean=true", codes=(2, 4))
        odd = [t["hosts"]["../../x"] for p in third["plays"] for t in p["tasks"] if "../../x" in t["hosts"]]
        self.assertTrue(odd[-1].get("failed"), odd)
        self.assertIn("is not a plain host name", odd[-1]["msg"])
        self.assertEqual([r["action"] for r in odd], ["ansible.builtin.validate_argument_spec", "ansible.builtin.assert"])
        self.assertTrue(third["stats"]["pc3"]["unreachable"])
        for host in ("pc1", "pc2"):
            self.assertIn("Run purgatex in batch mode", self.changed(third, host))
            expect[host]["runs"] += 1
            expect[host]["paths"] = {w: (0, len(g)) for w, g in PLANTED[host].items()}
        self.assertEqual(self.pcs["pc1"].run(["find", "/srv/games", "-type", "f"]).stdout, "")
        self.assertEqual(self.changed(third, "localhost"), ["Load the fetched reports"])
        self.assertEqual(sorted(os.listdir(self.playbook_dir + "/reports")), ["pc1", "pc2", "pc3"])
        self.assertEqual(sorted(os.listdir(self.tree)), ["build", "deploy", "hosts.ini", "odd.ini"])
        self.assertEqual(fleet_state(db), expect)

        # pc3 on again, and a game back on pc2: pc2 and pc3 delete and show
        # it, pc1 has nothing left to delete.
        self.pcs["pc3"].switch_on()
        shutil.copytree(os.path.join(self.fakes, "game0002"), self.pcs["pc2"].path("/home/back"))
        fourth = self.play("-e", "purgatex_clean=true")
        self.assertEqual(self.changed(fourth, "pc1"), [])
        for host in ("pc2", "pc3"):
            self.assertEqual(self.changed(fourth, host), ["Run purgatex in batch mode"], host)
        self.assertEqual(self.changed(fourth, "localhost"), ["Load the fetched reports"])
        expect["pc1"]["runs"] += 1
        expect["pc1"]["paths"] = {"/srv/games": (0, 0)}
        expect["pc2"]["runs"] += 1
        expect["pc2"]["paths"] = {"/home": (0, 1)}
        expect["pc3"]["runs"] += 2
        expect["pc3"]["paths"] = {"/opt/games": (0, 1), "/srv/more": (0, 1)}
        self.assertEqual(fleet_state(db), expect)


@unittest.skipIf(not shutil.which("ansible-lint"), "ansible-lint is not installed")
class Lint(unittest.TestCase):
    def test_production_profile(self):
        home = tempfile.mkdtemp(prefix="purgatex-lint-")
        self.addCleanup(shutil.rmtree, home, True)
        p = subprocess.run(["ansible-lint", "--offline", "--profile", "production", "--nocolor", "site.yml"], cwd=HERE,
                           capture_output=True, text=True, timeout=300, env=dict(os.environ, ANSIBLE_HOME=home))
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--deb", required=True)
    parser.add_argument("--schema", required=True)
    parser.add_argument("--games", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.bin, ARGS.deb = os.path.abspath(ARGS.bin), os.path.abspath(ARGS.deb)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
