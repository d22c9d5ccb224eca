"""What the browser tests share: headless Chromium as they start it (Debian's
chromium, a profile of its own, nothing fetched from outside, no name
resolved but loopback), reading the terminal as a screen reader does, a
free port, and waiting for a condition."""

import os
import shutil
import socket
import time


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
