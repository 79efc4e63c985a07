#!/usr/bin/env python3
"""The Debian package: lintian finds no error in it. Installed with dpkg in a
fresh root (a PC of its own, see fresh_root.py), its programs run a batch
scan with a database made by its purgadb from its example list; its timer
is installed off and can be enabled; its service, run as its unit file
says (systemctl start where systemd runs, else the unit's command with its
user, environment, directories and sandbox), searches each configured path
into a report of its own, logs to its standard output (the journal), keeps
the last scans' reports and deletes in Search and Clean; dpkg -r leaves the
settings, the database and the reports, dpkg -P takes all but the
administrator's database. Installing needs root.

    deb_test.py PACKAGE.deb
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import fresh_root  # noqa: E402
import scan_check  # noqa: E402

DEB = None
PACKAGE = "purgatex"
EXAMPLE = "/usr/share/doc/purgatex/examples/demo_games.json"
UNIT = "/lib/systemd/system/purgatex-scan.service"


def run(argv):
    return subprocess.run(argv, capture_output=True, text=True, timeout=300)


def read_unit(text):
    """The [Service] settings of a unit file: name -> list of values."""
    settings, section = {}, None
    for line in text.splitlines():
        line = line.strip()
        if not line or line[0] in "#;":
            continue
        if line.startswith("["):
            section = line
            continue
        if section == "[Service]":
            key, _, value = line.partition("=")
            settings.setdefault(key, []).append(value)
    return settings


# What the runner below does for each setting; a setting the unit has that
# is not here fails the test, so that the unit is never run with less than
# it asks for.
APPLIED = {"Type", "ExecStart", "Environment", "User", "StateDirectory", "StateDirectoryMode", "PrivateTmp",
           "NoNewPrivileges", "ReadOnlyPaths", "ReadWritePaths", "CapabilityBoundingSet"}
# Settings that close off what the scan never touches (devices, kernel
# knobs, the network, scheduling): systemd applies them; no stand-in here.
NOT_EMULATED = {"PrivateNetwork", "PrivateDevices", "ProtectKernelTunables", "ProtectKernelModules",
                "ProtectKernelLogs", "ProtectControlGroups", "ProtectClock", "ProtectHostname",
                "RestrictAddressFamilies", "RestrictNamespaces", "RestrictRealtime", "RestrictSUIDSGID",
                "LockPersonality", "MemoryDenyWriteExecute", "SystemCallArchitectures", "Nice",
                "IOSchedulingClass"}


def unit_script(settings):
    """A shell script that runs the unit's command as systemd would: in a
    mount namespace of its own with a private /tmp, its state directories
    made, read-only and writable paths bound, no new privileges, the
    capability bounding set, its user and environment."""
    unknown = set(settings) - APPLIED - NOT_EMULATED
    assert not unknown, "the unit has settings this runner does not apply: %s" % sorted(unknown)
    assert settings["Type"] == ["oneshot"], settings["Type"]
    lines = ["set -e", "mount --make-rprivate /"]
    mode = settings.get("StateDirectoryMode", ["0755"])[-1]
    for d in " ".join(settings.get("StateDirectory", [])).split():
        lines.append("mkdir -p /var/lib/%s && chmod %s /var/lib/%s" % (d, mode, d))
    if settings.get("PrivateTmp", ["no"])[-1] == "yes":
        lines.append("mount -t tmpfs -o mode=1777 tmpfs /tmp && mount -t tmpfs -o mode=1777 tmpfs /var/tmp")
    # systemd applies the longer paths last, so a writable path inside a
    # read-only one stays writable.
    binds = [(p, "ro") for v in settings.get("ReadOnlyPaths", []) for p in v.split()]
    binds += [(p, "rw") for v in settings.get("ReadWritePaths", []) for p in v.split()]
    for path, how in sorted(binds, key=lambda b: len(b[0].lstrip("-"))):
        path = path.lstrip("-")
        lines.append("if [ -e %s ]; then mount --bind %s %s; mount -o remount,bind,%s %s; fi" % (path, path, path, how, path))
    env = ["PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"]
    for v in settings.get("Environment", []):
        env += v.split()
    priv = ["setpriv"]
    if settings.get("NoNewPrivileges", ["no"])[-1] == "yes":
        priv.append("--no-new-privs")
    if "CapabilityBoundingSet" in settings:
        caps = " ".join(settings["CapabilityBoundingSet"]).lower().replace("cap_", "").split()
        priv.append("--bounding-set=-all," + ",".join("+" + c for c in caps))
    user = settings.get("User", ["root"])[-1]
    priv += ["--reuid=" + user, "--init-groups"] if user != "root" else []
    (command,) = settings["ExecStart"]
    lines.append("exec %s env -i %s %s" % (" ".join(priv), " ".join(env), command))
    return "\n".join(lines)


@unittest.skipIf(not shutil.which("lintian"), "lintian is not installed")
class Lintian(unittest.TestCase):
    def test_no_errors(self):
        r = run(["lintian", "--no-tag-display-limit", DEB])
        tags = [line for line in r.stdout.splitlines() if line[:2] in ("E:", "W:", "I:", "P:", "X:")]
        print("\n".join(tags) or "lintian: no tags", file=sys.stderr)
        errors = [t for t in tags if t.startswith("E:")]
        self.assertEqual(errors, [], r.stdout + r.stderr)
        self.assertIn(r.returncode, (0, 2), r.stderr)


@unittest.skipIf(fresh_root.can_make_roots(), fresh_root.can_make_roots())
class InstallInFreshRoot(unittest.TestCase):
    def setUp(self):
        self.base = tempfile.mkdtemp(prefix="purgatex-deb-")
        self.addCleanup(shutil.rmtree, self.base, True)
        self.pc = fresh_root.PC(os.path.join(self.base, "pc"), "debtest")
        self.pc.switch_on()
        self.addCleanup(self.pc.switch_off)

    def sh(self, script, ok=True):
        r = self.pc.run(["sh", "-c", script])
        if ok:
            self.assertEqual(r.returncode, 0, "%s\n%s%s" % (script, r.stdout, r.stderr))
        return r

    def exists(self, path):
        return self.pc.run(["test", "-e", path]).returncode == 0

    def reports(self):
        r = self.sh("ls /var/lib/purgatex/reports")
        return sorted(n for n in r.stdout.split() if n.endswith(".json"))

    def start_service(self):
        """systemctl start where systemd runs the PC; else the unit's command
        as the unit would run it."""
        if self.exists("/run/systemd/system"):
            r = self.pc.run(["systemctl", "start", "purgatex-scan.service"])
            self.assertEqual(r.returncode, 0, r.stderr)
            return self.pc.run(["journalctl", "-u", "purgatex-scan.service", "-o", "cat", "--no-pager"])
        with open(self.pc.path(UNIT)) as f:
            settings = read_unit(f.read())
        return self.pc.run(["unshare", "--mount", "sh", "-c", unit_script(settings)])

    def test_install_schedule_scan_remove_purge(self):
        if self.exists("/var/lib/dpkg/info/%s.list" % PACKAGE):
            self.skipTest(PACKAGE + " is installed on this machine: its root is the fresh root's base")
        self.sh("dpkg -i %s" % DEB)
        for program in ("purgatex", "purgadb", "purgafleet"):
            r = self.sh("readlink -f /usr/bin/" + program)
            self.assertEqual(r.stdout.strip(), "/usr/lib/purgatex/" + program)
        self.assertEqual(self.sh("man -w purgatex").stdout.strip(), "/usr/share/man/man1/purgatex.1.gz")

        # Without a database the program says so; the administrator's goes in
        # /var/lib/purgatex, where the installed program finds it unasked.
        r = self.sh("mkdir -p /srv/empty && cd /srv && purgatex /srv/empty -b -l -fnone.log", ok=False)
        self.assertEqual((r.returncode, r.stdout), (1, "Fatal Error: Cannot open config file\n"))
        self.sh("purgadb build %s /var/lib/purgatex && purgadb fake %s '/srv/games and more'" % (EXAMPLE, EXAMPLE))
        self.sh("mkdir -p /srv/other && cp -r '/srv/games and more/game0001' /srv/other/")
        live = scan_check.live_games(self.pc.path(EXAMPLE))
        r = self.sh("cd /srv && purgatex '/srv/games and more' -b -l -fscan.log -Jscan.json")
        self.assertIn("Games found         : %d" % live, r.stdout)
        self.sh("purgafleet load /srv/fleet.db /srv/scan.json")
        games = json.loads(self.sh("purgafleet summary /srv/fleet.db --json").stdout)["games"]
        self.assertEqual(len(games), live)

        # The units pass systemd's own check; the timer is installed off.
        r = self.pc.run(["systemd-analyze", "verify", UNIT, "/lib/systemd/system/purgatex-scan.timer"])
        self.assertEqual((r.returncode, r.stderr), (0, ""), r.stdout)
        self.assertEqual(self.pc.run(["systemctl", "is-enabled", "purgatex-scan.timer"]).stdout.strip(), "disabled")
        self.sh("SYSTEMD_OFFLINE=1 systemctl enable purgatex-scan.timer")
        self.assertEqual(self.sh("systemctl is-enabled purgatex-scan.timer").stdout.strip(), "enabled")
        self.assertTrue(self.exists("/etc/systemd/system/timers.target.wants/purgatex-scan.timer"))

        # Two paths, two runs, two reports; what the runs logged is on the
        # service's output, and no scan can write the database.
        self.sh("sed -i 's|^#path /home$|path /srv/games and more\\npath /srv/other|; s/^keep 10$/keep 2/'"
                " /etc/purgatex/scan.conf")
        out = self.start_service()
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        self.assertEqual(out.stdout.count("Game found        : "), live + 1, out.stdout)
        self.assertRegex(out.stderr, r"searching /srv/games and more \(log\)")
        first = self.reports()
        self.assertEqual([re.sub(r"^scan-[0-9TZ.]+-", "", n) for n in first], ["1.json", "2.json"], first)
        by_path = {}
        for name in first:
            lines = [json.loads(x) for x in self.sh("cat /var/lib/purgatex/reports/" + name).stdout.splitlines()]
            self.assertEqual(lines[-1]["kind"], "results")
            self.assertEqual({o["host"] for o in lines}, {"debtest"})
            by_path[lines[-1]["search_path"]] = sum(o["kind"] == "game" for o in lines)
        self.assertEqual(by_path, {"/srv/games and more": live, "/srv/other": 1})
        self.assertEqual(self.sh("stat -c %a /var/lib/purgatex/reports").stdout.strip(), "700")

        # The last two scans' reports stay. The third scan cleans: every game
        # goes, while the database stays whole.
        self.start_service()
        self.sh("sed -i 's/^mode log$/mode clean/' /etc/purgatex/scan.conf")
        out = self.start_service()
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        after = self.reports()
        self.assertEqual(len(after), 4, after)
        self.assertFalse(set(first) & set(after), "the oldest scan's reports were kept")
        self.assertEqual(self.sh("find /srv/other -type f").stdout, "")
        self.assertTrue(self.exists("/var/lib/purgatex/main.ovl"))

        # remove: the programs and units go; the settings, the database and
        # the reports stay.
        self.sh("dpkg -r " + PACKAGE)
        for gone in ("/usr/lib/purgatex", "/usr/bin/purgatex", UNIT):
            self.assertFalse(self.exists(gone), gone)
        for kept in ("/etc/purgatex/scan.conf", "/var/lib/purgatex/purgatex.cfg", "/var/lib/purgatex/reports"):
            self.assertTrue(self.exists(kept), kept)
        # purge: the settings, the timer's state and the reports go; the
        # administrator's database stays.
        self.sh("dpkg -P " + PACKAGE)
        for gone in ("/etc/purgatex", "/var/lib/purgatex/reports",
                     "/etc/systemd/system/timers.target.wants/purgatex-scan.timer",
                     "/var/lib/systemd/deb-systemd-helper-enabled/purgatex-scan.timer.dsh-also"):
            self.assertFalse(self.exists(gone), gone)
        r = self.pc.run(["dpkg-query", "-W", "-f=${db:Status-Status}", PACKAGE])
        self.assertIn(r.stdout.strip(), ("", "not-installed"), r.stderr)
        r = self.sh("ls /var/lib/purgatex")
        # purgadb build writes the games list beside the database too.
        self.assertEqual(sorted(r.stdout.split()), sorted(["files0.ovl", "files1.ovl", "gamelist.hlp", "main.ovl",
                                                           "purgatex.cfg", "verify.ovl"]))


if __name__ == "__main__":
    if len(sys.argv) < 2 or not sys.argv[1].endswith(".deb"):
        sys.exit("usage: deb_test.py PACKAGE.deb [unittest arguments]")
    DEB = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
