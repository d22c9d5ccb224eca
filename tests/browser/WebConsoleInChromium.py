#!/usr/bin/python3
"""The web console in headless Chromium, as a user meets it: the page loads
from the server alone, the terminal is there as text, the keys and the touch
buttons switch relays, and the board view lights their lamps.

Usage: WebConsoleInChromium.py VELMORA ARTIFACTS_DIR. Exit 77 (skipped) when
Chromium, its driver or Selenium is missing.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

try:
    from selenium import webdriver
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.chrome.service import Service
except ImportError:
    webdriver = None

import browser_support
from browser_support import TerminalReading, free_port, local_chromium_options, wait_listening, wait_until

VELMORA, ARTIFACTS = (sys.argv[1], sys.argv[2]) if len(sys.argv) == 3 else (None, None)


class WebConsoleInChromium(TerminalReading, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="velmora-browser-")
        cls.port, cls.web_port = free_port(), free_port()
        cls.stderr = open(os.path.join(cls.scratch, "stderr"), "w+")
        # The web port is taken first so that the telnet port cannot collide with it.
        cls.server = subprocess.Popen(
            [VELMORA, "--headless", "--port", str(cls.port), "--web", str(cls.web_port)],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=cls.stderr)
        if not wait_listening(cls.web_port, cls.server):
            cls.stderr.seek(0)
            raise RuntimeError("velmora did not listen on the web port: " + cls.stderr.read())

        options = local_chromium_options(os.path.join(cls.scratch, "profile"))
        options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
        cls.driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
        cls.page = "http://127.0.0.1:%d/" % cls.web_port
        cls.driver.get(cls.page)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.terminate()
        cls.server.wait(timeout=5)
        cls.stderr.close()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def lamp_on(self, channel):
        lamp = self.driver.find_element(By.CSS_SELECTOR, '.lamp[data-channel="%d"]' % channel)
        return "on" in lamp.get_attribute("class").split()

    def press(self, *keys):
        for key in keys:
            ActionChains(self.driver).send_keys(key).perform()
            time.sleep(0.1)

    def tap(self, name):
        self.driver.find_element(By.CSS_SELECTOR, '#keys button[data-key="%s"]' % name).click()
        time.sleep(0.1)

    def test_1_page_shows_the_console_as_text_and_loads_nothing_from_another_host(self):
        self.assertTrue(wait_until(lambda: any("IO channel 16" in r for r in self.screen_text())),
                        "no 'IO channel 16' in the terminal's text: %r" % self.screen_text())
        self.assertEqual(len(self.screen_text()), 24, "an 80x24 terminal")
        self.assertIn("root [127.0.0.1]", self.row(3))
        self.assertTrue(self.row(5).startswith("-->"), self.row(5))
        self.assertEqual(self.driver.find_element(By.ID, "status").text, "Connected")
        self.assertEqual(len(self.driver.find_elements(By.CSS_SELECTOR, "#lamps .lamp")), 64)
        self.assertEqual(len(self.driver.find_elements(By.CSS_SELECTOR, "#lamps .lamp.console")), 16)

        own = urllib.parse.urlsplit(self.page).netloc
        requested = []
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] in ("Network.requestWillBeSent", "Network.webSocketCreated"):
                url = message["params"].get("request", {}).get("url") or message["params"].get("url")
                requested.append(url)
        self.assertTrue(requested, "the performance log shows no request at all")
        # The browser's own pages (chrome://) are no request of ours.
        network = [u for u in requested if urllib.parse.urlsplit(u).scheme in ("http", "https", "ws", "wss")]
        foreign = [u for u in network if urllib.parse.urlsplit(u).netloc != own]
        self.assertEqual(foreign, [], "requests to another host")
        for path in ("/", "/xterm.js", "/console.js", "/console"):
            self.assertIn(own + path, [urllib.parse.urlsplit(u).netloc + urllib.parse.urlsplit(u).path
                                       for u in requested])
        errors = [e for e in self.driver.get_log("browser") if e["level"] == "SEVERE"]
        self.assertEqual(errors, [], "the page logged errors")

    def test_2_keys_down_then_enter_switch_channel_two_on_and_light_its_lamp(self):
        wait_until(lambda: "IO channel 16" in "".join(self.screen_text()))
        self.driver.find_element(By.CSS_SELECTOR, "#terminal .xterm").click()
        self.press(Keys.ARROW_DOWN)
        self.assertTrue(wait_until(lambda: self.row(6).startswith("-->")), self.row(6))
        self.press(Keys.ENTER)
        self.assertTrue(wait_until(lambda: "IO channel 02 : ON" in self.row(6)), self.row(6))
        self.assertTrue(wait_until(lambda: self.lamp_on(2)), "channel 2's lamp is not lit")
        self.assertFalse(self.lamp_on(3))

    def test_3_touch_buttons_send_the_same_keys(self):
        wait_until(lambda: self.lamp_on(2))
        self.tap("down")
        self.assertTrue(wait_until(lambda: self.row(7).startswith("-->")), self.row(7))
        self.tap("enter")
        self.assertTrue(wait_until(lambda: "IO channel 03 : ON" in self.row(7)), self.row(7))
        self.assertTrue(wait_until(lambda: self.lamp_on(3)), "channel 3's lamp is not lit")
        self.tap("up")
        self.assertTrue(wait_until(lambda: self.row(6).startswith("-->")), self.row(6))

        os.makedirs(ARTIFACTS, exist_ok=True)
        self.driver.save_screenshot(os.path.join(ARTIFACTS, "web-console.png"))
        self.driver.set_window_size(412, 915)
        time.sleep(0.5)
        self.driver.save_screenshot(os.path.join(ARTIFACTS, "web-console-phone.png"))
        self.driver.set_window_size(1280, 900)

        self.tap("esc")
        self.assertTrue(wait_until(lambda: "StandBy mode enabled" in "".join(self.screen_text())),
                        self.screen_text())
        self.tap("esc")
        self.assertTrue(wait_until(lambda: "IO channel 03 : ON" in self.row(7)), self.screen_text())


if __name__ == "__main__":
    browser_support.main(__doc__)
