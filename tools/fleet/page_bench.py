#!/usr/bin/env python3
"""The fleet page's figures in Chromium: its size, the time to its first
paint and to the end of its load (its script run), each the median of a
few fresh openings in headless Chromium. Not a test; run it by hand on a
page that fleet_bench kept (fleet_bench --keep), e.g.

    python3 tools/fleet/page_bench.py /tmp/fleet-bench-XXXXXX/fleet.html
"""
import os
import shutil
import statistics
import sys
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service


def open_once(url):
    options = Options()
    options.add_argument("--headless=new")
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    for a in ("--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update",
              "--disable-sync", "--window-size=1200,900"):
        options.add_argument(a)
    profile = tempfile.mkdtemp(prefix="fleet-page-bench-")
    options.add_argument("--user-data-dir=" + profile)
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"),
                              options=options)
    try:
        driver.get(url)
        return driver.execute_script(
            "var p = performance.getEntriesByName('first-contentful-paint')[0];"
            "var n = performance.getEntriesByType('navigation')[0];"
            "return [p ? p.startTime : -1, n.loadEventEnd, document.querySelectorAll('#pcs tbody tr').length];")
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: page_bench.py PAGE")
    page = os.path.abspath(sys.argv[1])
    runs = [open_once("file://" + page) for _ in range(3)]
    print("page size %.2f MiB" % (os.path.getsize(page) / 1048576))
    print("first contentful paint %.0f ms (median of %d; %s)" % (statistics.median(r[0] for r in runs), len(runs),
                                                                   ", ".join("%.0f" % r[0] for r in runs)))
    print("loaded, script run     %.0f ms (median)" % statistics.median(r[1] for r in runs))
    print("rows of the PC table shown: %d" % runs[0][2])


if __name__ == "__main__":
    main()
