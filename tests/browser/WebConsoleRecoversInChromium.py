#!/usr/bin/python3
"""The web page in headless Chromium as it lives with other clients and a
server that comes and goes: the touch keys hand the keyboard back to the
terminal, leaving the page frees the console, a page turned away or cut off
connects again by itself, the board shows nothing it does not know, a phone
shows the whole terminal and its keys upright and on its side (screenshots
kept as artifacts), and, as root, a page on a second computer (a network
namespace) that is no longer served is told what to start the server with.

Usage: WebConsoleRecoversInChromium.py VELMORA ARTIFACTS_DIR. Exit 77
(skipped) when Chromium, its driver or Selenium is missing.
"""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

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

# Phones as the page meets them: CSS pixels, three device pixels to each, touch.
PORTRAIT = {"width": 390, "height": 844, "deviceScaleFactor": 3, "mobile": True}
LANDSCAPE = {"width": 844, "height": 390, "deviceScaleFactor": 3, "mobile": True}


class Server:
    """velmora on fixed ports, to be stopped and started again on them."""

    def __init__(self, scratch, *options):
        self.port, self.web_port = free_port(), free_port()
        self.options = list(options)
        self.stderr = open(os.path.join(scratch, "stderr-%d" % self.port), "w+")
        self.process = None

    def start(self):
        self.process = subprocess.Popen(
            [VELMORA, "--headless", "--port", str(self.port), "--web", str(self.web_port)] + self.options,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.stderr)
        if not wait_listening(self.web_port, self.process):
            self.stderr.seek(0)
            raise RuntimeError("velmora did not listen on the web port: " + self.stderr.read())

    def stop(self, how=signal.SIGTERM):
        self.process.send_signal(how)
        self.process.wait(timeout=5)

    def close(self):
        if self.process.poll() is None:
            self.stop()
        self.stderr.close()


class TelnetClient:
    """A raw TCP client of the console port, as telnet without negotiation is."""

    def __init__(self, connection):
        self.socket = connection
        self.received = b""
        self.socket.settimeout(0.1)

    @classmethod
    def connect(cls, port, timeout):
        """The client, or None when nothing listened within the time."""
        # While the console serves someone, its port refuses connections.
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                return cls(socket.create_connection(("127.0.0.1", port), timeout=0.5))
            except OSError:
                time.sleep(0.05)
        return None

    def wait_for(self, text, timeout):
        deadline = time.monotonic() + timeout
        while text not in self.received and time.monotonic() < deadline:
            try:
                chunk = self.socket.recv(4096)
                if not chunk:
                    break
                self.received += chunk
            except socket.timeout:
                pass
        return text in self.received

    def close(self):
        self.socket.close()


def ip_command():
    # `ip` lives in sbin, which a plain user's PATH may lack.
    for path in ("/usr/sbin/ip", "/sbin/ip"):
        if os.access(path, os.X_OK):
            return path
    return shutil.which("ip") or "ip"


class RemoteHost:
    """Another computer: a network namespace joined to ours by a veth link of
    its own, with a chromedriver in it that only our end of the link reaches."""

    PREFIX = "velmora-browser-"
    DRIVER_PORT = 9515

    def __init__(self):
        self.ip = ip_command()
        self.name = self.PREFIX + str(os.getpid())
        self.host_link = "vmbr%05dh" % (os.getpid() % 100000)
        self.remote_link = "vmbr%05dr" % (os.getpid() % 100000)
        subnet = "10.204.%d" % (os.getpid() % 250)
        self.host_address, self.remote_address = subnet + ".1", subnet + ".2"
        self.network = subnet + ".0/24"
        self.driver = None
        # Whatever of it was made goes again if the rest cannot be made.
        try:
            self.make()
        except BaseException:
            self.close()
            raise

    def make(self):
        self.remove_stale()
        self.run("netns", "add", self.name)
        # nsenter joins the network namespace alone; `ip netns exec` also
        # remounts / as a slave, which a / that is no mount point (a chroot)
        # refuses.
        nsenter = shutil.which("nsenter")
        if nsenter is None:
            raise RuntimeError("nsenter not found (util-linux)")
        inside = [nsenter, "--net=/run/netns/" + self.name]
        for step in (
                ["link", "add", self.host_link, "type", "veth", "peer", "name", self.remote_link],
                ["link", "set", self.host_link, "addrgenmode", "none"],
                ["link", "set", self.remote_link, "addrgenmode", "none"],
                ["link", "set", self.remote_link, "netns", self.name],
                ["addr", "add", self.host_address + "/24", "dev", self.host_link],
                ["link", "set", self.host_link, "up"]):
            self.run(*step)
        for step in (
                ["addr", "add", self.remote_address + "/24", "dev", self.remote_link],
                ["link", "set", self.remote_link, "up"],
                ["link", "set", "lo", "up"]):
            self.run(*step, prefix=inside)
        self.driver = subprocess.Popen(
            inside + [shutil.which("chromedriver"),
                      "--port=%d" % self.DRIVER_PORT, "--allowed-ips=" + self.host_address],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 5
        while True:
            try:
                with socket.create_connection((self.remote_address, self.DRIVER_PORT), timeout=0.2):
                    break
            except OSError:
                if time.monotonic() > deadline:
                    raise RuntimeError("chromedriver in the namespace did not listen")
                time.sleep(0.05)

    def run(self, *arguments, prefix=()):
        done = subprocess.run([*prefix, self.ip, *arguments], capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError("ip %s: %s" % (" ".join(arguments), " ".join(done.stderr.split())))

    def remove_stale(self):
        # Namespaces of an earlier run that died before its clean-up; deleting
        # one takes its veth pair with it.
        try:
            names = os.listdir("/run/netns")
        except OSError:
            return
        for name in names:
            owner = name[len(self.PREFIX):]
            if name.startswith(self.PREFIX) and owner.isdigit() and not os.path.exists("/proc/" + owner):
                subprocess.run([self.ip, "netns", "del", name], capture_output=True)

    def close(self):
        if self.driver is not None:
            self.driver.terminate()
            self.driver.wait(timeout=5)
            self.driver = None
        # Also after a half-made start: each may be there or not.
        subprocess.run([self.ip, "netns", "del", self.name], capture_output=True)
        subprocess.run([self.ip, "link", "del", self.host_link], capture_output=True)


class WebConsoleRecoversInChromium(TerminalReading, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="velmora-browser-")
        cls.server = Server(cls.scratch)
        cls.server.start()

        options = local_chromium_options(os.path.join(cls.scratch, "profile"))
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        cls.driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
        cls.page = "http://127.0.0.1:%d/" % cls.server.web_port

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.close()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def setUp(self):
        self.driver.get(self.page)
        self.assertTrue(self.served(), "the page did not get the console: " + self.status())

    def tearDown(self):
        self.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
        self.driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": False})

    # What the page shows.
    def status(self):
        return self.driver.find_element(By.ID, "status").text

    def served(self, timeout=5.0):
        return wait_until(lambda: self.status() == "Connected" and
                          any("IO channel 16" in r for r in self.screen_text()), timeout)

    def lamp_classes(self):
        return self.driver.execute_script(
            "return Array.from(document.querySelectorAll('#lamps .lamp'), l => l.className);")

    def keys_enabled(self):
        return self.driver.execute_script(
            "return Array.from(document.querySelectorAll('#keys button'), b => !b.disabled);")

    def board_known(self):
        classes = self.lamp_classes()
        return not any("unknown" in c.split() for c in classes)

    def tap(self, name):
        self.driver.find_element(By.CSS_SELECTOR, '#keys button[data-key="%s"]' % name).click()

    def press(self, key):
        # To whatever has the focus, as a keyboard does.
        ActionChains(self.driver).send_keys(key).perform()

    def test_a_after_a_key_button_the_keyboard_works_the_console(self):
        self.assertTrue(wait_until(lambda: all(self.keys_enabled())), "the keys stay disabled")
        self.tap("down")
        self.assertTrue(wait_until(lambda: self.row(6).startswith("-->")), self.row(6))
        self.assertTrue(self.driver.execute_script("return document.activeElement === terminal.textarea;"),
                        "the button kept the focus")
        self.press(Keys.ENTER)
        self.assertTrue(wait_until(lambda: "IO channel 02 : ON" in self.row(6)), self.screen_text())
        self.assertTrue(wait_until(lambda: "on" in self.lamp_classes()[1].split()), "channel 2's lamp is dark")
        self.assertTrue(self.row(6).startswith("-->"), "Enter pressed the Down button again")
        self.press(Keys.ARROW_DOWN)
        self.assertTrue(wait_until(lambda: self.row(7).startswith("-->")), self.screen_text())
        self.press(Keys.ARROW_UP)
        self.assertTrue(wait_until(lambda: self.row(6).startswith("-->")), self.screen_text())

    def test_b_a_phone_shows_all_24_rows_and_the_four_keys_upright_and_on_its_side(self):
        os.makedirs(ARTIFACTS, exist_ok=True)
        self.driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": True})
        for name, metrics in (("portrait", PORTRAIT), ("landscape", LANDSCAPE)):
            with self.subTest(name):
                self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", metrics)
                self.driver.get(self.page)
                self.assertTrue(self.served(), self.status())
                time.sleep(0.3)  # the fit follows the resize
                shown = self.driver.execute_script(
                    "const box = (e) => { const r = e.getBoundingClientRect();"
                    "  return [r.left, r.top, r.right, r.bottom]; };"
                    "return { width: innerWidth, height: innerHeight, scale: visualViewport.scale,"
                    "  font: terminal.options.fontSize, cols: terminal.cols,"
                    "  screen: box(document.querySelector('.xterm-screen')),"
                    "  rows: Array.from(document.querySelectorAll('.xterm-rows > div'), box),"
                    "  keys: Array.from(document.querySelectorAll('#keys button'), box) };")
                self.driver.save_screenshot(os.path.join(ARTIFACTS, "web-console-%s.png" % name))
                self.assertEqual((shown["width"], shown["height"], shown["scale"]),
                                 (metrics["width"], metrics["height"], 1), "the page is zoomed")
                self.assertEqual((shown["cols"], len(shown["rows"])), (80, 24))
                inside = lambda box: (box[0] >= 0 and box[1] >= 0 and
                                      box[2] <= shown["width"] and box[3] <= shown["height"])
                for number, box in enumerate(shown["rows"], 1):
                    self.assertTrue(inside(box), "row %d at %r is outside %s" % (number, box, name))
                self.assertTrue(inside(shown["screen"]), shown["screen"])
                for box in shown["keys"]:
                    self.assertTrue(inside(box), "a key at %r is outside %s" % (box, name))
                if name == "portrait":
                    # As large as the width allows: the 80 columns span it.
                    width = shown["screen"][2] - shown["screen"][0]
                    self.assertGreater(width, 0.95 * shown["width"], "font %r" % shown["font"])

    def test_c_leaving_the_page_frees_the_console_and_a_page_turned_away_connects_once_it_is_free(self):
        self.driver.get("data:text/html,<p>Another page</p>")
        left = time.monotonic()
        telnet = TelnetClient.connect(self.server.port, timeout=3.0)
        self.assertIsNotNone(telnet, "the console was not free within 3 s of leaving the page")
        try:
            self.assertTrue(telnet.wait_for(b"IO channel 16", 3.0 - (time.monotonic() - left)),
                            "the console was not free within 3 s of leaving the page")
            self.driver.back()
            self.assertTrue(wait_until(lambda: self.status().startswith("Another client is using the console")),
                            self.status())
            self.assertFalse(any(self.keys_enabled()), "keys enabled while the console is another's")
            time.sleep(1.5)  # turned away more than once
        finally:
            telnet.close()
        self.assertTrue(self.served(timeout=10.0), "not connected once the console was free: " + self.status())

    def test_d_after_a_crash_or_a_stop_and_a_start_the_page_connects_by_itself(self):
        for how in (signal.SIGKILL, signal.SIGTERM):
            with self.subTest(signal.Signals(how).name):
                self.assertTrue(self.served(), self.status())
                self.tap("enter")
                self.assertTrue(wait_until(lambda: "on" in self.lamp_classes()[0].split()), "channel 1 is dark")
                self.server.stop(how)
                self.assertTrue(wait_until(lambda: self.status().startswith("The server is not answering")),
                                self.status())
                classes = self.lamp_classes()
                self.assertTrue(all("unknown" in c.split() and "on" not in c.split() for c in classes),
                                "lamps shown without the board feed: %r" % classes[:4])
                self.assertFalse(any(self.keys_enabled()), "keys enabled without the board feed")
                time.sleep(1)
                self.server.start()
                self.assertTrue(self.served(timeout=10.0), "not connected after the restart: " + self.status())
                self.assertTrue(wait_until(self.board_known), "the board stays unknown")
                self.assertTrue(wait_until(lambda: all(self.keys_enabled())), "the keys stay disabled")
                self.assertNotIn("on", self.lamp_classes()[0].split(), "channel 1 is off after a start-up")

    def test_e_a_page_the_console_ended_waits_for_connect_again(self):
        # Coming straight back would undo the idle timeout (and a kick).
        idle = Server(self.scratch, "--idle-timeout", "1")
        idle.start()
        try:
            self.driver.get("http://127.0.0.1:%d/" % idle.web_port)
            self.assertTrue(self.served(), self.status())
            self.assertTrue(wait_until(lambda: self.status().startswith("The console ended the connection")),
                            self.status())
            time.sleep(1.5)  # past the first retry a page turned away would make
            self.assertTrue(self.status().startswith("The console ended the connection"), self.status())
            self.driver.find_element(By.ID, "reconnect").click()
            self.assertTrue(self.served(), self.status())
        finally:
            idle.close()


@unittest.skipUnless(os.geteuid() == 0, "not root: the page on another computer needs a network namespace")
class WebConsoleOnAnotherComputer(TerminalReading, unittest.TestCase):
    def test_a_computer_no_longer_served_is_told_what_to_start_the_server_with(self):
        scratch = tempfile.mkdtemp(prefix="velmora-browser-")
        try:
            remote = RemoteHost()
        except (OSError, RuntimeError) as error:
            shutil.rmtree(scratch, ignore_errors=True)
            self.skipTest("no network namespace here: %s" % error)
        server = None
        driver = None
        try:
            server = Server(scratch, "--allow-from", remote.network)
            server.start()
            options = webdriver.ChromeOptions()
            for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                         "--disable-background-networking", "--disable-sync", "--disable-extensions",
                         "--user-data-dir=" + os.path.join(scratch, "remote-profile")):
                options.add_argument(flag)
            driver = webdriver.Remote(
                command_executor="http://%s:%d" % (remote.remote_address, remote.DRIVER_PORT),
                options=options)
            status = lambda: driver.find_element(By.ID, "status").text
            driver.get("http://%s:%d/" % (remote.host_address, server.web_port))
            self.assertTrue(wait_until(lambda: status() == "Connected"), status())
            # The same server, started again without serving that network.
            server.stop()
            server.options = []
            server.start()
            self.assertTrue(wait_until(lambda: status().startswith("This computer is not served"), 8.0),
                            status())
            self.assertIn("--allow-remote", status())
            self.assertIn("--allow-from", status())
        finally:
            if driver is not None:
                driver.quit()
            if server is not None:
                server.close()
            remote.close()
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    browser_support.main(__doc__)
