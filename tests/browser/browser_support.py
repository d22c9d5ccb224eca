"""What the browser tests share: headless Chromium as they start it (Debian's
chromium, a profile of its own, nothing fetched from outside, no name
resolved but loopback), reading the terminal as a screen reader does, a
free port, waiting for a condition or for the server to listen, and running
a test script."""

import importlib.util
import os
import shutil
import socket
import sys
import time
import unittest

SKIP = 77


def local_chromium_options(profile_dir):
    from selenium import webdriver  # the callers skip where it is missing

    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium")
    flags = ["--headless=new", "--disable-gpu", "--window-size=1280,900",
             "--no-first-run", "--disable-background-networking", "--disable-sync",
             "--disable-component-update", "--disable-default-apps", "--disable-extensions",
             "--user-data-dir=" + profile_dir,
             # Whatever the page asked for, no name resolves but loopback.
             "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1"]
    if os.geteuid() == 0:
        # Chromium's sandbox refuses to run as root (CI runs as root).
        flags.append("--no-sandbox")
    for flag in flags:
        options.add_argument(flag)
    return options


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(condition, timeout=5.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    return condition()


def wait_listening(port, process, timeout=5.0):
    """Whether the process listens on the loopback port within the time;
    False at once if it ended."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return True
        except OSError:
            time.sleep(0.02)
    return False


def main(usage, arguments=(2,)):
    """Runs the calling script's tests, given VELMORA and ARTIFACTS_DIR (and
    what else the script takes: `arguments` says how many it may be); exit
    77 (skipped) when Chromium, its driver or Selenium is missing."""
    if (importlib.util.find_spec("selenium") is None or not shutil.which("chromium")
            or not shutil.which("chromedriver")):
        print("chromium, chromium-driver or python3-selenium not found: browser test skipped")
        sys.exit(SKIP)
    if len(sys.argv) - 1 not in arguments:
        sys.exit(usage)
    result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    if result.wasSuccessful() and result.testsRun > 0 and len(result.skipped) == result.testsRun:
        # Every test skipped: so is the script, with the reason as its last line.
        reasons = sorted({reason for _, reason in result.skipped})
        print("; ".join(reasons))
        sys.exit(SKIP)
    sys.exit(0 if result.wasSuccessful() else 1)


class TerminalReading:
    """For a test case with a `driver` on the page: the terminal's rows as a
    screen reader gets them."""

    def screen_text(self):
        return self.driver.execute_script(
            "const tree = document.querySelector('.xterm-accessibility-tree');"
            "return tree ? Array.from(tree.children, row => row.textContent) : [];")

    def row(self, number):
        rows = self.screen_text()
        return rows[number - 1] if len(rows) >= number else ""
