#!/usr/bin/env python3
"""The fleet page in a real browser: reports of 120 PCs over four nights are
loaded into a fleet database, purgafleet page draws it, and headless
Chromium (driven by chromium-driver through Selenium) opens the file: the
figures at the top equal the database's (asked of the sqlite3 shell), the
charts have a bar per day and per game, sorting, filtering, paging and a
PC's own section work, hostile names show as text, no request leaves the
page and the console stays clean. The page and two screenshots (as opened,
and at the end with a PC's section) are kept in the artefacts directory.

    fleet_page_test.py --bin DIR --artefacts DIR [unittest arguments]
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from selenium.webdriver.common.by import By

import chromium

ARGS = None
HOSTILE_HOST = '<script>alert("host")</script>\'&amp;'
HOSTILE_GAME = '<img src=x onerror=alert(1)> "Quoted" & co'
PCS = 120


def when(seconds_ago):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() - seconds_ago))


def host_of(pc):
    return HOSTILE_HOST if pc == 7 else "pc%03d.lab" % pc


def night_reports(night, directory):
    """The reports of one night: nights 0 to 3, the last one twenty minutes
    ago, the others days before. pc003 reports on the first night only (it
    is stale), pc005's last run is cut short, pc011 and pc012 share one host
    name, and on night 2 every third PC's games are deleted."""
    files = []
    start = when(20 * 60 if night == 3 else (4 - night) * 86400)
    for pc in range(PCS):
        if pc == 3 and night > 0:
            continue
        host = host_of(11) if pc == 12 else host_of(pc)
        head = {"host": host, "machine_id": "%032x" % (pc + 1), "run_id": os.urandom(16).hex(),
                "start_time": start, "search_path": "/"}
        lines = []
        for g in range(1 + pc % 4):
            number = 1 + (pc * 7 + g * 3) % 25
            gone = night == 2 and pc % 3 == 0
            lines.append(dict(head, kind="game", game_number=number,
                              description=HOSTILE_GAME if number == 13 else "Game %d" % number, exe_size=100,
                              in_archive=False, program="/home/u/g%d/G.EXE" % g,
                              files=[{"name": "G.EXE", "size": 1000 * number, "deleted": gone}], file_count=1,
                              total_size=1000 * number, outcome="deleted" if gone else "found",
                              files_deleted=1 if gone else 0, bytes_deleted=1000 * number if gone else 0))
        if not (pc == 5 and night == 3):
            lines.append(dict(head, kind="results", end_time=start, mode="clean", files_checked=9,
                              games_found=len(lines), game_bytes=0, game_files=len(lines), games_deleted=0,
                              files_deleted=0, bytes_deleted=0))
        path = os.path.join(directory, "n%d-pc%d.json" % (night, pc))
        with open(path, "w") as f:
            f.write("".join(json.dumps(o) + "\n" for o in lines))
        files.append(path)
    return files


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="purgafleet-page-")
        cls.db = os.path.join(cls.dir, "fleet.db")
        fleet = os.path.join(ARGS.bin, "purgafleet")
        for night in range(4):
            subprocess.run([fleet, "load", cls.db] + night_reports(night, cls.dir), check=True,
                           stdout=subprocess.DEVNULL)
        os.makedirs(ARGS.artefacts, exist_ok=True)
        cls.page = os.path.join(ARGS.artefacts, "fleet.html")
        subprocess.run([fleet, "page", cls.db, "--output", cls.page], check=True)
        cls.driver, cls.profile = chromium.start("1200,1600", logs=True)
        cls.url = "file://" + os.path.abspath(cls.page)
        cls.driver.get(cls.url)
        cls.driver.save_screenshot(os.path.join(ARGS.artefacts, "fleet.png"))

    @classmethod
    def tearDownClass(cls):
        try:
            cls.driver.save_screenshot(os.path.join(ARGS.artefacts, "fleet-pc.png"))
            chromium.stop(cls.driver, cls.profile)
        finally:
            shutil.rmtree(cls.dir, ignore_errors=True)

    def sql(self, query):
        p = subprocess.run(["sqlite3", "-json", self.db, query], stdout=subprocess.PIPE, check=True)
        return json.loads(p.stdout or b"[]")

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def filter_pcs(self, text):
        self.js("var b = document.querySelector(\"input[aria-label='Filter the PCs']\"); b.value = arguments[0];"
                " b.dispatchEvent(new Event('input'))", text)

    def column(self, table, index):
        return self.js("return Array.from(document.querySelectorAll('#%s tbody tr'))"
                       ".map(r => r.cells[%d].getAttribute('data-v') || r.cells[%d].textContent)" % (table, index, index))

    def test_1_the_figures_at_the_top_are_the_database_s(self):
        day_ago, stale = when(86400), when(2 * 86400)
        [want] = self.sql("SELECT COUNT(*) AS pcs, SUM(last_seen >= '%s') AS seen, SUM(last_seen < '%s') AS stale,"
                          " SUM(still_there) AS there FROM fleet_hosts" % (day_ago, stale))
        [gone] = self.sql("SELECT SUM(games_deleted) AS deleted, SUM(bytes_deleted) AS bytes FROM fleet_days")
        got = self.js("return Object.fromEntries(Array.from(document.querySelectorAll('.figures dd'))"
                      ".map(e => [e.id, Number(e.dataset.value)]))")
        self.assertEqual(got, {"f-pcs": want["pcs"], "f-seen": want["seen"], "f-stale": want["stale"],
                               "f-there": want["there"], "f-deleted": gone["deleted"], "f-bytes": gone["bytes"]})
        self.assertEqual((want["pcs"], want["stale"]), (PCS, 1))  # two PCs of one name are two; pc003 is stale
        self.assertGreater(gone["deleted"], 0)

    def test_2_the_charts_have_a_bar_per_day_and_per_game(self):
        days = {d["day"]: d for d in self.sql("SELECT day, games_found, games_deleted FROM fleet_days")}
        first = min(days)
        bars = self.js("return Array.from(document.querySelectorAll('#day-chart rect'))"
                       ".map(r => [r.getAttribute('class'), r.dataset.day, Number(r.dataset.value)])")
        shown_days = sorted({b[1] for b in bars})
        self.assertEqual(shown_days[0], first)
        # Up to the day the page was made.
        self.assertEqual(shown_days[-1], self.js("return document.title.match(/\\d{4}-\\d\\d-\\d\\d/)[0]"))
        self.assertEqual(len(bars), 2 * len(shown_days), "a bar of each series a day")
        for kind, day, value in bars:
            d = days.get(day, {"games_found": 0, "games_deleted": 0})
            self.assertEqual(value, d["games_found" if kind == "found" else "games_deleted"], (kind, day))
        top = self.sql("SELECT game, hosts FROM fleet_games WHERE hosts > 0 ORDER BY hosts DESC, copies DESC, game"
                       " LIMIT 15")
        game_bars = self.js("return Array.from(document.querySelectorAll('#games-chart rect'))"
                            ".map(r => [Number(r.dataset.game), Number(r.dataset.value)])")
        self.assertEqual(game_bars, [[g["game"], g["hosts"]] for g in top])
        # The text alternative of each chart.
        for chart in ("day-chart", "games-chart"):
            self.assertTrue(self.js("return document.querySelector('#%s title').textContent" % chart))

    def test_3_sorting_filtering_and_paging_work(self):
        d = self.driver
        pcs = d.find_element(By.ID, "pcs")
        self.assertEqual(len(self.column("pcs", 0)), 100, "one page of a hundred rows")
        header = pcs.find_elements(By.CSS_SELECTOR, "thead th button")[3]  # games still there
        want = sorted(h["still_there"] for h in self.sql("SELECT still_there FROM fleet_hosts"))
        header.click()
        self.assertEqual([int(v) for v in self.column("pcs", 3)], want[:100])
        header.click()
        self.assertEqual([int(v) for v in self.column("pcs", 3)], sorted(want, reverse=True)[:100])
        # The next page holds the rest.
        pager = d.find_element(By.CSS_SELECTOR, "#pcs + .pager")
        pager.find_elements(By.TAG_NAME, "button")[1].click()
        self.assertEqual([int(v) for v in self.column("pcs", 3)], sorted(want, reverse=True)[100:])
        # Filtering keeps the hosts that hold the text, in the sorted order.
        box = d.find_element(By.CSS_SELECTOR, "input[aria-label='Filter the PCs']")
        box.send_keys("PC01")
        hosts = self.js("return Array.from(document.querySelectorAll('#pcs tbody tr td:first-child'))"
                        ".map(c => c.textContent)")
        self.assertEqual(sorted(hosts), sorted(h["host"] for h in self.sql(
            "SELECT host FROM fleet_hosts WHERE host LIKE '%pc01%'")))
        self.assertEqual(len(hosts), 10)
        self.filter_pcs("")
        self.assertEqual(len(self.column("pcs", 0)), 100)

    def test_4_hostile_names_show_as_text(self):
        self.filter_pcs('alert("host")')
        links = self.js("return Array.from(document.querySelectorAll('#pcs a')).map(a => a.textContent)")
        self.assertEqual(links, [HOSTILE_HOST])
        games = self.js("return Array.from(document.querySelectorAll('#games tbody td:nth-child(2)'))"
                        ".map(c => c.textContent)")
        self.assertIn(HOSTILE_GAME, games)
        # Only the page's own two scripts and no image: nothing was made of the names.
        self.assertEqual(self.js("return document.scripts.length"), 2)
        self.assertEqual(self.js("return document.images.length"), 0)
        self.filter_pcs("")

    def test_5_a_pc_has_its_own_section(self):
        [pc] = self.sql("SELECT pc, runs FROM fleet_hosts WHERE host = 'pc010.lab'")
        [games] = self.sql("SELECT COUNT(*) AS n FROM fleet_host_runs h JOIN games g ON g.report_id = h.run"
                           " WHERE h.pc = %d" % pc["pc"])
        self.js("location.hash = '#pc-%d'" % pc["pc"])
        section = self.driver.find_element(By.ID, "pc-detail")
        self.assertEqual(section.find_element(By.TAG_NAME, "h2").text, "pc010.lab")
        latest = self.sql("SELECT substr(start_time, 1, 10) || ' ' || substr(start_time, 12, 5) AS start"
                          " FROM fleet_runs WHERE host = 'pc010.lab' ORDER BY run DESC LIMIT 3")
        rows = section.find_elements(By.CSS_SELECTOR, "tbody tr")
        self.assertEqual([r.find_element(By.TAG_NAME, "td").text for r in rows], [r["start"] for r in latest])
        self.assertEqual(len(section.find_elements(By.CSS_SELECTOR, "li")), games["n"])
        # The hostile PC's section shows its name as text too.
        [bad] = self.sql("SELECT pc FROM fleet_hosts WHERE host LIKE '<script>%'")
        self.js("location.hash = '#pc-%d'" % bad["pc"])
        self.assertEqual(section.find_element(By.TAG_NAME, "h2").text, HOSTILE_HOST)

    def test_6_nothing_is_fetched_and_the_console_is_clean(self):
        requests = set()
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            # What the page's document asked for (the browser's own pages
            # fetch their parts too).
            if message["method"] == "Network.requestWillBeSent" and message["params"].get("documentURL") == self.url:
                requests.add(message["params"]["request"]["url"])
        self.assertEqual(requests, {self.url})
        problems = [e for e in self.driver.get_log("browser") if e["level"] in ("SEVERE", "WARNING")]
        self.assertEqual(problems, [])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the directory of purgafleet")
    parser.add_argument("--artefacts", required=True, help="where the page and its screenshot are kept")
    ARGS, rest = parser.parse_known_args()
    ARGS.bin = os.path.abspath(ARGS.bin)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
