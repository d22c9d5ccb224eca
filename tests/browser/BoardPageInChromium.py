#!/usr/bin/python3
"""The board page in headless Chromium with velmora on a real broker
(mosquitto on loopback): at two desktop sizes and on a phone upright and on
its side the whole board is in view beside the console (screenshots kept as
artifacts), the analog tables number what they show as MQTT does, and the
page shows the board's life and controls what MQTT owns.

Usage: BoardPageInChromium.py VELMORA ARTIFACTS_DIR [I2C_STANDIN]. Exit 77
(skipped) when Chromium, its driver, Selenium or mosquitto is missing.
"""

import json
import os
import pwd
import queue
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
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

ARGUMENTS = sys.argv[1:4]
VELMORA = ARGUMENTS[0] if ARGUMENTS else None
ARTIFACTS = ARGUMENTS[1] if len(ARGUMENTS) > 1 else None
I2C_STANDIN = ARGUMENTS[2] if len(ARGUMENTS) > 2 else None
DEVICE = "velmora-browser"

# Windows as the page meets them, CSS pixels: two desktops, a phone (three
# device pixels to each, touch) upright and on its side.
SIZES = {
    "1280x800": {"width": 1280, "height": 800, "deviceScaleFactor": 1, "mobile": False},
    "1440x900": {"width": 1440, "height": 900, "deviceScaleFactor": 1, "mobile": False},
    "390x844": {"width": 390, "height": 844, "deviceScaleFactor": 3, "mobile": True},
    "844x390": {"width": 844, "height": 390, "deviceScaleFactor": 3, "mobile": True},
}


class Broker:
    """mosquitto on a loopback port of its own, as the MQTT tests run it."""

    def __init__(self, scratch):
        self.port = free_port()
        config = os.path.join(scratch, "mosquitto.conf")
        with open(config, "w") as out:
            # As root mosquitto would become user mosquitto otherwise.
            out.write("user %s\npersistence false\nallow_anonymous true\nlistener %d 127.0.0.1\n"
                      % (pwd.getpwuid(os.getuid()).pw_name, self.port))
        self.log = open(os.path.join(scratch, "mosquitto.log"), "w+")
        self.process = subprocess.Popen(["mosquitto", "-c", config], stdin=subprocess.DEVNULL,
                                        stdout=self.log, stderr=self.log)
        if not wait_listening(self.port, self.process):
            self.log.seek(0)
            raise RuntimeError("mosquitto did not listen: " + self.log.read())
        self.url = "mqtt://127.0.0.1:%d" % self.port

    def publish(self, topic, payload):
        subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(self.port), "-t", topic, "-m", payload],
                       check=True, timeout=10)

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=5)
        self.log.close()


class Subscriber:
    """mosquitto_sub on a topic: every message as (topic, payload), in order."""

    def __init__(self, broker, topic):
        self.process = subprocess.Popen(
            ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-v", "-t", topic],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.messages = []
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        for line in self.process.stdout:
            topic, _, payload = line.rstrip("\n").partition(" ")
            with self.lock:
                self.messages.append((topic, payload))

    def payloads(self, topic):
        with self.lock:
            return [p for t, p in self.messages if t == topic]

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=5)


class Server:
    """velmora, headless, on the simulated board (or a given bus), on the broker."""

    def __init__(self, scratch, broker, *options):
        self.port, self.web_port = free_port(), free_port()
        self.stderr = open(os.path.join(scratch, "stderr-%d" % self.port), "w+")
        self.process = subprocess.Popen(
            [VELMORA, "--headless", "--port", str(self.port), "--web", str(self.web_port),
             "--mqtt", broker.url, "--mqtt-id", DEVICE] + list(options),
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.stderr)
        if not wait_listening(self.web_port, self.process, timeout=10.0):
            raise RuntimeError("velmora did not listen on the web port: " + self.stderr_text())
        if not wait_until(lambda: "mqtt: connected to the broker" in self.stderr_text(), 10.0):
            raise RuntimeError("velmora did not connect to the broker: " + self.stderr_text())
        self.page = "http://127.0.0.1:%d/" % self.web_port

    def stderr_text(self):
        self.stderr.seek(0)
        return self.stderr.read()

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=5)
        self.stderr.close()


def topic(rest):
    return "velmora/%s/%s" % (DEVICE, rest)


class BoardPage(TerminalReading):
    """What the tests read off the page and do on it."""

    def open_page(self, page):
        self.driver.get(page)
        self.assertTrue(wait_until(lambda: any("IO channel 16" in r for r in self.screen_text()), 10.0),
                        "the page did not get the console: %r" % self.screen_text())
        self.assertTrue(wait_until(self.board_known), "the board stays unknown")

    def board_known(self):
        return self.driver.execute_script(
            "return document.querySelectorAll('#lamps .lamp').length === 64 &&"
            " !document.querySelector('#lamps .lamp.unknown');")

    def lamp_on(self, channel):
        return self.driver.execute_script(
            "return document.querySelector('.lamp[data-channel=\"%d\"]').classList.contains('on');" % channel)

    def level(self, name):
        """The value a slider's cell shows, by the slider's accessible name."""
        return self.driver.execute_script(
            "const slider = Array.from(document.querySelectorAll('input[type=range]'))"
            "  .find(s => s.getAttribute('aria-label').startsWith(arguments[0] + ' '));"
            "return slider ? slider.closest('td').querySelector('output').textContent : null;", name)


class ServedBoardPage(BoardPage):
    """One broker, one server and one browser for the whole case; with
    watch_states, every state the board publishes is kept (self.states)."""

    watch_states = False

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="velmora-browser-")
        cls.broker = Broker(cls.scratch)
        cls.states = Subscriber(cls.broker, topic("#")) if cls.watch_states else None
        cls.server = Server(cls.scratch, cls.broker)
        options = local_chromium_options(os.path.join(cls.scratch, "profile"))
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        cls.driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.close()
        if cls.states is not None:
            cls.states.close()
        cls.broker.close()
        shutil.rmtree(cls.scratch, ignore_errors=True)


@unittest.skipIf(webdriver is None, "no Selenium")
class BoardPageLayout(ServedBoardPage, unittest.TestCase):

    def tearDown(self):
        self.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
        self.driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": False})

    def test_a_the_lamps_are_in_view_beside_the_console_on_a_desktop_and_a_phone_on_its_side(self):
        os.makedirs(ARTIFACTS, exist_ok=True)
        for name, metrics in SIZES.items():
            with self.subTest(name):
                self.driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": metrics["mobile"]})
                self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", metrics)
                self.open_page(self.server.page)
                time.sleep(0.3)  # the fit follows the resize
                shown = self.driver.execute_script(
                    "const box = (e) => { const r = e.getBoundingClientRect();"
                    "  return [r.left, r.top, r.right, r.bottom]; };"
                    "return { width: innerWidth, height: innerHeight, scrollY: scrollY,"
                    "  scrollWidth: document.documentElement.scrollWidth,"
                    "  clientWidth: document.documentElement.clientWidth,"
                    "  screen: box(document.querySelector('.xterm-screen')),"
                    "  keys: Array.from(document.querySelectorAll('#keys button'), box),"
                    "  lamps: Array.from(document.querySelectorAll('#lamps .lamp'), box) };")
                self.driver.save_screenshot(os.path.join(ARTIFACTS, "board-page-%s.png" % name))
                self.assertEqual(shown["scrollY"], 0)
                self.assertLessEqual(shown["scrollWidth"], shown["clientWidth"], "the page scrolls sideways")
                inside = lambda box: (box[0] >= 0 and box[1] >= 0 and
                                      box[2] <= shown["clientWidth"] and box[3] <= shown["height"])
                self.assertTrue(inside(shown["screen"]), "the terminal at %r" % shown["screen"])
                for box in shown["keys"]:
                    self.assertTrue(inside(box), "a key at %r" % box)
                if name == "390x844":
                    continue  # upright the board follows the console, below it
                self.assertEqual(len(shown["lamps"]), 64)
                for channel, box in enumerate(shown["lamps"], 1):
                    self.assertTrue(inside(box), "lamp %d at %r is out of view" % (channel, box))
                    self.assertGreaterEqual(box[0], shown["screen"][2], "lamp %d is not beside the terminal" % channel)
        errors = [e for e in self.driver.get_log("browser") if e["level"] == "SEVERE"]
        self.assertEqual(errors, [], "the page logged errors")

    def test_b_the_analog_tables_number_settings_outputs_and_inputs_as_mqtt_does(self):
        self.open_page(self.server.page)
        self.assertTrue(wait_until(lambda: self.level("DAC 11") == "0"), self.level("DAC 11"))
        self.broker.publish(topic("dac/11/set"), "42")
        self.broker.publish(topic("dac/32/set"), "7")
        self.broker.publish(topic("analog-out/3/set"), "200")
        self.assertTrue(wait_until(lambda: (self.level("DAC 11"), self.level("DAC 32"), self.level("Analog output 3"))
                                   == ("42", "7", "200")),
                        (self.level("DAC 11"), self.level("DAC 32"), self.level("Analog output 3")))
        self.assertEqual(self.level("DAC 3"), "0", "DAC 11 shown on another setting too")
        # What the user reads: the column's heading, the row's and the cell's number.
        tables = self.driver.execute_script(
            "const text = (c) => Array.from(c.querySelectorAll('.number, output'), e => e.textContent).join(' ')"
            "  || c.textContent.trim();"
            "const read = (t) => ({ head: Array.from(t.tHead.rows[0].cells, c => c.textContent),"
            "  rows: Array.from(t.tBodies[0].rows, r => Array.from(r.cells, text)) });"
            "return { dac: read(document.getElementById('dac')),"
            "  converters: read(document.getElementById('converters')) };")
        self.assertEqual(tables["dac"]["head"], ["settings 1–8", "9–16", "17–24", "25–32"])
        self.assertEqual(tables["dac"]["rows"][2][1], "11 42", "setting 11: its number and its value")
        self.assertEqual(tables["dac"]["rows"][7][3], "32 7", "setting 32: its number and its value")
        self.assertEqual(tables["converters"]["head"], ["converter", "1", "2", "3", "4"])
        self.assertEqual([row[0] for row in tables["converters"]["rows"]],
                         ["output", "input 0", "input 1", "input 2", "input 3"])
        self.assertEqual(tables["converters"]["rows"][0][3], "200")

    def test_c_what_the_feed_says_is_shown_as_text_and_an_older_feed_leaves_the_new_parts_out(self):
        self.open_page(self.server.page)
        hostile = "<img src=x onerror=\"document.title='owned'\">"
        self.driver.execute_script(
            "boardMessage(JSON.stringify({ history: [] }));"
            "for (let i = 0; i < 250; ++i)"
            "  boardMessage(JSON.stringify({ event: { time: 1766745600000 + i, text: 'relay ' + i, source: 'bus' } }));"
            "boardMessage(JSON.stringify({ event: { time: 'soon', text: arguments[0], source: arguments[0] } }));"
            "boardMessage(JSON.stringify({ refused: arguments[0] }));"
            "boardMessage('not JSON');"
            "boardMessage(JSON.stringify({ event: null }));", hostile)
        shown = self.driver.execute_script(
            "const items = Array.from(document.querySelectorAll('#events li'));"
            "return { count: items.length, first: items[0].textContent, second: items[1].textContent,"
            "  last: items[items.length - 1].textContent, images: document.querySelectorAll('main img').length,"
            "  refusal: document.getElementById('refusal').textContent, title: document.title };")
        self.assertEqual(shown["count"], 200, "the last 200 events")
        self.assertIn(hostile, shown["first"], "the newest first, its text as text")
        self.assertIn("time not known", shown["first"])
        self.assertIn("relay 249", shown["second"])
        self.assertIn("relay 51", shown["last"], "the oldest of the 251 go")
        self.assertIn("bus", shown["second"])
        self.assertEqual((shown["images"], shown["title"]), (0, "Velmora console"), "server text became markup")
        self.assertEqual(shown["refusal"], "Refused: " + hostile)

        # A board of today's fields only: the lamps as they were, nothing new shown.
        self.driver.execute_script(
            "const channels = Array(64).fill(0); channels[20] = 1;"
            "boardMessage(JSON.stringify({ channels, consoleChannels: 16, served: '' }));")
        hidden = self.driver.execute_script(
            "return ['health', 'analog'].map(id => document.getElementById(id).hidden)"
            "  .concat([document.querySelectorAll('#lamps .marker').length,"
            "    document.querySelector('.lamp[data-channel=\"21\"]').disabled,"
            "    document.getElementById('served').textContent]);")
        self.assertEqual(hidden, [True, True, 0, True, "Waiting for a client"])
        self.assertTrue(self.lamp_on(21))
        errors = [e for e in self.driver.get_log("browser") if e["level"] == "SEVERE"]
        self.assertEqual(errors, [], "the page logged errors")


# Records what the page sends on the board feed, in page order.
RECORD_SENDS = (
    "if (!window.sentToBoard) {"
    "  window.sentToBoard = [];"
    "  const send = WebSocket.prototype.send;"
    "  WebSocket.prototype.send = function (data) {"
    "    if (this.url.endsWith('/board'))"
    "      window.sentToBoard.push(Object.assign(JSON.parse(data), { at: Math.round(performance.now()) }));"
    "    return send.call(this, data);"
    "  };"
    "}"
    "window.sentToBoard.length = 0;")


def switches(states):
    """How many times a relay switched, from its state messages in order."""
    return sum(1 for before, after in zip(states, states[1:]) if before != after)


@unittest.skipIf(webdriver is None, "no Selenium")
class BoardPageLive(ServedBoardPage, unittest.TestCase):
    """One server for the whole case, in order: a telnet client and MQTT act
    before the page comes, then the page."""

    watch_states = True

    def state(self, channel):
        return self.states.payloads(topic("relay/%d/state" % channel))

    def history(self):
        return self.driver.execute_script(
            "return Array.from(document.querySelectorAll('#events li'), li => ({ source: li.dataset.source,"
            "  shown: li.querySelector('.source').textContent, text: li.querySelector('.text').textContent,"
            "  time: li.querySelector('time').textContent }));")

    def sent(self, timed=False):
        """What the page sent; `timed`: with when (ms of the page's clock)."""
        sent = self.driver.execute_script("return window.sentToBoard;")
        return sent if timed else [{k: v for k, v in m.items() if k != "at"} for m in sent]

    def click_lamp(self, channel):
        self.driver.find_element(By.CSS_SELECTOR, '.lamp[data-channel="%d"]' % channel).click()

    def test_a_the_history_shows_a_console_toggle_an_mqtt_command_and_a_page_click_with_their_sources(self):
        # The console's client: a telnet client toggles channel 1, and leaves.
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=5) as client:
            received = b""
            while b"IO channel 16" not in received:
                received += client.recv(4096)
            client.sendall(b"\r")
            while b"IO channel 01 : ON" not in received:
                received += client.recv(4096)
        self.assertTrue(wait_until(lambda: self.state(1)[-1:] == ["OFF"] and "ON" in self.state(1), 5.0),
                        "channel 1 was not switched on and off again: %r" % self.state(1))
        self.broker.publish(topic("relay/30/set"), "ON")
        self.assertTrue(wait_until(lambda: self.state(30)[-1:] == ["ON"]), self.state(30))

        self.open_page(self.server.page)
        self.assertTrue(wait_until(lambda: self.history()), "no history")
        self.driver.execute_script(RECORD_SENDS)
        self.click_lamp(40)
        self.assertTrue(wait_until(lambda: self.state(40)[-1:] == ["ON"]), self.state(40))
        self.assertTrue(wait_until(lambda: any(e["source"] == "page" for e in self.history())), self.history())
        events = self.history()
        times = [e["time"] for e in events]
        for source, shown, channel in (("console", "console's client", 1), ("mqtt", "MQTT", 30),
                                       ("page", "board page", 40)):
            with self.subTest(source):
                mine = [e for e in events if e["source"] == source]
                self.assertTrue(mine, "no event from %s in %r" % (source, events))
                self.assertTrue(any(str(channel) in e["text"] for e in mine), mine)
                self.assertEqual({e["shown"] for e in mine}, {shown})
        self.assertNotIn("time not known", times)
        order = [e["source"] for e in events]
        self.assertLess(order.index("page"), order.index("mqtt"), "newest first")
        self.assertLess(order.index("mqtt"), order.index("console"), "newest first")

    def test_b_a_click_on_lamp_20_switches_relay_20_and_mqtt_follows(self):
        self.open_page(self.server.page)
        self.driver.execute_script(RECORD_SENDS)
        self.assertTrue(wait_until(lambda: self.driver.find_element(
            By.CSS_SELECTOR, '.lamp[data-channel="20"]').is_enabled()), "lamp 20 cannot be clicked")
        self.click_lamp(20)
        self.assertEqual(self.sent(), [{"switch": 20, "on": True}])
        self.assertTrue(wait_until(lambda: self.state(20)[-1:] == ["ON"]), "relay/20/state: %r" % self.state(20))
        self.assertTrue(wait_until(lambda: self.lamp_on(20)), "lamp 20 stays dark")
        # By keyboard too: the lamp is a button.
        self.driver.find_element(By.CSS_SELECTOR, '.lamp[data-channel="20"]').send_keys(Keys.SPACE)
        self.assertTrue(wait_until(lambda: self.state(20)[-1:] == ["OFF"]), "relay/20/state: %r" % self.state(20))

    def test_c_ten_clicks_in_a_second_switch_at_most_twice_and_the_last_wins(self):
        self.open_page(self.server.page)
        self.driver.execute_script(RECORD_SENDS)
        before = len(self.state(22))
        lamp = self.driver.find_element(By.CSS_SELECTOR, '.lamp[data-channel="22"]')
        clicks = ActionChains(self.driver).move_to_element(lamp)
        for _ in range(10):
            clicks.click().pause(0.05)
        clicks.perform()
        sent = self.sent(timed=True)
        self.assertEqual(len(sent), 10, sent)
        self.assertLess(sent[-1]["at"] - sent[0]["at"], 1000, "the ten clicks took longer than a second")
        last = "ON" if sent[-1]["on"] else "OFF"
        # The relay limit lets a merged command through within half a second.
        self.assertTrue(wait_until(lambda: self.state(22)[-1:] == [last] and self.lamp_on(22) == (last == "ON")),
                        "the last click asked for %s: %r" % (last, self.state(22)))
        time.sleep(1.0)
        states = ["OFF"] + self.state(22)[before:]
        self.assertLessEqual(switches(states), 2, "%r after %r" % (states, sent))
        self.assertEqual(states[-1], last)

    def test_d_a_click_on_a_console_lamp_does_nothing(self):
        self.open_page(self.server.page)
        self.driver.execute_script(RECORD_SENDS)
        before = self.state(5)
        lamp = self.driver.find_element(By.CSS_SELECTOR, '.lamp[data-channel="5"]')
        ActionChains(self.driver).move_to_element(lamp).click().perform()
        time.sleep(0.5)
        self.assertEqual(self.sent(), [])
        self.assertFalse(self.lamp_on(5))
        self.assertEqual(self.state(5), before)
        self.assertNotEqual(lamp.tag_name, "button", "a console lamp is no control")

    def test_e_a_slider_sends_once_when_let_go_and_mqtt_follows(self):
        self.open_page(self.server.page)
        self.driver.execute_script(RECORD_SENDS)
        slider = self.driver.find_element(By.CSS_SELECTOR, 'input[aria-label^="DAC 5 "]')
        self.assertTrue(wait_until(slider.is_enabled), "the slider stays disabled")
        width = slider.size["width"]
        drag = ActionChains(self.driver).click_and_hold(slider)
        for step in range(1, 9):
            drag.move_by_offset(width // 20, 0)
        drag.perform()
        self.assertEqual(self.sent(), [], "sent while dragged")
        ActionChains(self.driver).release().perform()
        self.assertTrue(wait_until(lambda: len(self.sent()) == 1), self.sent())
        value = self.sent()[0]["value"]
        self.assertEqual(self.sent(), [{"dacSetting": 5, "value": value}])
        self.assertGreater(value, 32, "the drag went right of the middle")
        self.assertTrue(wait_until(lambda: self.states.payloads(topic("dac/5"))[-1:] == [str(value)]),
                        self.states.payloads(topic("dac/5")))
        self.assertTrue(wait_until(lambda: self.level("DAC 5") == str(value)), self.level("DAC 5"))
        # And by keyboard, the analog output.
        output = self.driver.find_element(By.CSS_SELECTOR, 'input[aria-label^="Analog output 2 "]')
        output.send_keys(Keys.END)
        self.assertTrue(wait_until(lambda: self.states.payloads(topic("analog-out/2"))[-1:] == ["255"]),
                        self.states.payloads(topic("analog-out/2")))
        self.assertEqual(self.sent()[-1], {"analogOutput": 2, "value": 255})

    def test_f_the_console_marker_and_the_standby_and_warning_screens_show_on_the_board(self):
        self.open_page(self.server.page)
        marked = lambda: self.driver.execute_script(
            "return Array.from(document.querySelectorAll('#lamps .marker'), l => Number(l.dataset.channel));")
        served = lambda: self.driver.find_element(By.ID, "served").text
        self.assertTrue(wait_until(lambda: marked() == [1]), marked())
        self.assertIn("marker on channel 1", served())
        self.driver.find_element(By.CSS_SELECTOR, "#terminal .xterm").click()
        ActionChains(self.driver).send_keys(Keys.ARROW_DOWN).perform()
        self.assertTrue(wait_until(lambda: marked() == [2]), marked())
        self.assertIn("marker on channel 2", served())
        ActionChains(self.driver).send_keys(Keys.ESCAPE).perform()
        self.assertTrue(wait_until(lambda: "standby screen" in served()), served())
        ActionChains(self.driver).send_keys(Keys.ESCAPE).perform()
        self.assertTrue(wait_until(lambda: "marker on channel 2" in served()), served())
        # Three toggles within the console's flood period: its warning.
        ActionChains(self.driver).send_keys(Keys.ENTER).send_keys(Keys.ENTER).send_keys(Keys.ENTER).perform()
        self.assertTrue(wait_until(lambda: "warning screen" in served()), served())
        self.assertEqual(marked(), [2], "the marker stays where it was")
        ActionChains(self.driver).send_keys(Keys.ESCAPE).perform()
        self.assertTrue(wait_until(lambda: "marker on channel 2" in served()), served())

    def test_g_the_broker_and_a_refusal_are_shown(self):
        self.open_page(self.server.page)
        broker = lambda: self.driver.find_element(By.ID, "broker").text
        self.assertTrue(wait_until(lambda: broker().startswith("Broker connected")), broker())
        self.assertIn(self.broker.url, broker())
        self.assertTrue(wait_until(lambda: self.driver.execute_script(
            "return document.querySelectorAll('#chips td[data-health=\"yes\"]').length === 16;")),
            "every chip of the simulated board answers")
        # A console channel is refused whoever asks.
        self.driver.execute_script("boardSocket.send(JSON.stringify({ switch: 5, on: true }));")
        refusal = self.driver.find_element(By.ID, "refusal")
        self.assertTrue(wait_until(refusal.is_displayed), "no refusal shown")
        self.assertTrue(refusal.text.startswith("Refused: "), refusal.text)
        self.assertFalse(self.lamp_on(5))
        errors = [e for e in self.driver.get_log("browser") if e["level"] == "SEVERE"]
        self.assertEqual(errors, [], "the page logged errors")

        # Last, as it ends the broker: the page says the link is down.
        self.broker.close()
        self.assertTrue(wait_until(lambda: broker().startswith("Broker not connected"), 10.0), broker())
        self.assertIn(self.broker.url, broker())


class StandInAdapter:
    """The stand-in I2C adapter (tests/e2e's i2c_standin, FUSE) with some of
    its devices silent; unmounted on SIGTERM."""

    def __init__(self, scratch, *silent):
        self.mount = os.path.join(scratch, "mnt")
        os.makedirs(self.mount, exist_ok=True)
        self.device = os.path.join(self.mount, "i2c-1")
        arguments = [I2C_STANDIN]
        for address in silent:
            arguments += ["--silent", address]
        self.stderr = open(os.path.join(scratch, "standin-stderr"), "w+")
        self.process = subprocess.Popen(arguments + [self.mount], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=self.stderr)
        # A container without the right to mount: it ends at once.
        self.mounted = wait_until(lambda: os.path.exists(self.device) or self.process.poll() is not None)
        self.mounted = self.mounted and self.process.poll() is None

    def why(self):
        self.stderr.seek(0)
        return self.stderr.read().strip()

    def close(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(timeout=5)
        self.stderr.close()


@unittest.skipIf(webdriver is None, "no Selenium")
@unittest.skipUnless(os.geteuid() == 0, "not root: mounting the FUSE stand-in adapter needs root (CI runs as root)")
class BoardPageOnASilentExpander(BoardPage, unittest.TestCase):
    def test_a_silent_expander_shows_as_not_answering_and_the_others_as_answering(self):
        if not I2C_STANDIN or not os.path.exists("/dev/fuse"):
            self.skipTest("no stand-in adapter or no /dev/fuse")
        scratch = tempfile.mkdtemp(prefix="velmora-browser-")
        adapter = StandInAdapter(scratch, "0x74")
        broker = server = driver = None
        try:
            if not adapter.mounted:
                self.skipTest("the stand-in adapter cannot be mounted here: " + adapter.why())
            broker = Broker(scratch)
            server = Server(scratch, broker, "--bus", "i2c:" + adapter.device)
            self.assertIn("expander 0x74 (channels 17-24) did not answer", server.stderr_text())
            driver = self.driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")),
                                                    options=local_chromium_options(os.path.join(scratch, "profile")))
            self.open_page(server.page)
            health = lambda: self.driver.execute_script(
                "return Array.from(document.querySelectorAll('#chips td'),"
                "  c => c.dataset.chip + ' ' + c.dataset.health);")
            self.assertTrue(wait_until(lambda: len(health()) == 16), health())
            shown = health()
            self.assertIn("expanders-3 no", shown)
            self.assertEqual([h for h in shown if not h.endswith(" yes")], ["expanders-3 no"],
                             "only the silent expander fails; a chip not used yet may say not known")
            cell = self.driver.find_element(By.CSS_SELECTOR, '#chips td[data-chip="expanders-3"]')
            self.assertEqual(cell.text, "✕")
            self.assertIn("0x74", cell.get_attribute("aria-label"))
            self.assertIn("did not answer", cell.get_attribute("aria-label"))
            os.makedirs(ARTIFACTS, exist_ok=True)
            self.driver.save_screenshot(os.path.join(ARTIFACTS, "board-page-silent-expander.png"))
        finally:
            if driver is not None:
                driver.quit()
            if server is not None:
                server.close()
            if broker is not None:
                broker.close()
            adapter.close()
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    if shutil.which("mosquitto") is None or shutil.which("mosquitto_pub") is None:
        print("mosquitto or mosquitto-clients not found: browser test skipped")
        sys.exit(browser_support.SKIP)
    browser_support.main(__doc__, arguments=(2, 3))
