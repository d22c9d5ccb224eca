"""What the browser tests share: headless Chromium as they start it (Debian's
chromium, a profile of its own, nothing fetched from outside, no name
resolved but loopback), a free port, and waiting for a condition."""

import os
import shutil
import socket
import time

from selenium import webdriver


def local_chromium_options(profile_dir):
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
