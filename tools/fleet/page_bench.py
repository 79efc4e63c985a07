#!/usr/bin/env python3
"""The fleet page's figures in Chromium: its size, the time to its first
paint and to the end of its load (its script run), each the median of a
few fresh openings in headless Chromium. Not a test; run it by hand on a
page that fleet_bench kept (fleet_bench --keep), e.g.

    fleet_bench --keep --dir DIR && python3 tools/fleet/page_bench.py DIR/fleet.html
"""
import os
import statistics
import sys
import time

import chromium


def open_once(url):
    driver, profile = chromium.start()
    try:
        driver.get(url)
        # The paint is recorded a moment after a small page's load.
        for _ in range(100):
            if driver.execute_script("return performance.getEntriesByName('first-contentful-paint').length"):
                break
            time.sleep(0.05)
        return driver.execute_script(
            "var p = performance.getEntriesByName('first-contentful-paint')[0];"
            "var n = performance.getEntriesByType('navigation')[0];"
            "return [p ? p.startTime : -1, n.loadEventEnd, document.querySelectorAll('#pcs tbody tr').length];")
    finally:
        chromium.stop(driver, profile)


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
