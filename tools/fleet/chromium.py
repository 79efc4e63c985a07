"""Debian's Chromium, headless, driven through chromium-driver by Selenium,
as the fleet page's test and benchmark open it: a fresh profile of its own
and none of the browser's own traffic (this machine's network is closed)."""
import os
import shutil
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service


def start(window="1200,900", logs=False):
    """The driver and its profile directory, which stop() removes."""
    options = Options()
    options.add_argument("--headless=new")
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    for a in ("--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update",
              "--disable-sync", "--window-size=" + window):
        options.add_argument(a)
    profile = tempfile.mkdtemp(prefix="purgafleet-chromium-")
    options.add_argument("--user-data-dir=" + profile)
    if logs:
        # The console, and the network events of the DevTools protocol.
        options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    try:
        driver = webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"),
                                  options=options)
    except Exception:
        shutil.rmtree(profile, ignore_errors=True)
        raise
    return driver, profile


def stop(driver, profile):
    try:
        driver.quit()
    finally:
        shutil.rmtree(profile, ignore_errors=True)
