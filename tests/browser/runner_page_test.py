#!/usr/bin/python3
"""The runner's page in headless Chromium, end to end on the sample installation.

    runner_page_test.py SOURCE_DIR BUILD_DIR [--screenshot PNG]

Drives the page as a person would: bad inputs get their messages; the sample installs at "as
fast as possible" to 100 % with the log's last line; at 37 % (paused, then stepped by whole
milliseconds of virtual time) the front matrix on the page matches, LED by LED, the LED model's
picture, both the one the server relays and the one an independent `runner install` to the same
virtual time writes; a power cut during the extraction followed by a restart ends installed.
Prints the wall time it took.
"""

import argparse
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
import zlib

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

FRONT_W, FRONT_H, LED_PITCH, DARK_LED = 72, 16, 10, 0x26
SUCCESS_LINE = "runner serve: success, the device restarts"


def read_png(data):
    """8-bit grey or RGB, not interlaced: (width, height, channels, rows of bytes)."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and interlace == 0 and colour in (0, 2)
    channels = 3 if colour == 2 else 1
    raw, stride, rows, prior = zlib.decompress(idat), width * channels, [], bytearray(width * channels)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b, c = prior[i], prior[i - channels] if i >= channels else 0
            if kind == 1: line[i] = (line[i] + a) & 255
            elif kind == 2: line[i] = (line[i] + b) & 255
            elif kind == 3: line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prior = line
    return width, height, channels, rows


def model_front(png_bytes):
    width, height, channels, rows = read_png(png_bytes)
    assert (width, height, channels) == (FRONT_W, FRONT_H, 3)
    return b"".join(rows)


class Page:
    def __init__(self, url):
        options = Options()
        options.binary_location = "/usr/bin/chromium"
        for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1500,1250"):
            options.add_argument(flag)
        self.url = url
        self.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        self.driver.get(url)
        self.wait_for(lambda: self.data("run") is not None, "the page's first state")

    def data(self, name):
        return self.driver.find_element(By.TAG_NAME, "body").get_attribute("data-" + name)

    def percent(self):
        return int(self.data("percent") or -1)

    def text(self, element_id):
        return self.driver.find_element(By.ID, element_id).text

    def click(self, element_id):
        self.driver.find_element(By.ID, element_id).click()

    def set_field(self, element_id, value):
        field = self.driver.find_element(By.ID, element_id)
        field.clear()
        field.send_keys(value)

    def pace(self, value):
        self.driver.find_element(By.CSS_SELECTOR, f"input[name=pace][value='{value}']").click()

    def wait_for(self, condition, what, timeout=120):
        end = time.time() + timeout
        while time.time() < end:
            if condition():
                return
            time.sleep(0.01)
        raise AssertionError(f"timed out waiting for {what} (run {self.data('run')}, "
                             f"{self.data('percent')} %, message {self.text('message')!r}, "
                             f"verdict {self.text('verdict')!r})")

    def message_after(self, element_id, expected):
        self.click(element_id)
        self.wait_for(lambda: expected in self.text("message"), f"the message {expected!r}", 10)

    def ended(self):
        return self.data("running") == "false" and self.text("verdict") != ""

    def log_last_line(self):
        return self.driver.execute_script(
            "const rows = document.getElementById('log').children; return rows[rows.length - 1].textContent;")

    def front_leds(self):
        """The centre pixel of every LED on the page's canvas, as 72 x 16 RGB."""
        return bytes(self.driver.execute_script("""
            const ctx = document.getElementById('front').getContext('2d');
            const data = ctx.getImageData(0, 0, 720, 160).data, out = [];
            for (let y = 0; y < 16; y++) for (let x = 0; x < 72; x++) {
              const at = ((y * 10 + 5) * 720 + x * 10 + 5) * 4;
              out.push(data[at], data[at + 1], data[at + 2]);
            }
            return out;"""))

    def clock_ns(self):
        return int(self.driver.find_element(By.ID, "clock").get_attribute("data-ns") or 0)

    def step(self, ms):
        """Clicks "step" and waits for the clock to move on by `ms`; the percentage then shown.
        A round trip to the browser costs 20 ms here and a WebDriver click 90: the click is the
        button's own, from one script that also reads the clock before it."""
        shown = "return [document.body.dataset.percent, document.getElementById('clock').dataset.ns];"
        before = int(self.driver.execute_script(
            "const ns = document.getElementById('clock').dataset.ns;"
            "document.getElementById('step').click(); return ns;") or 0)
        moved = lambda: int(self.driver.execute_script(shown)[1] or 0) == before + ms * 1_000_000
        self.wait_for(moved, f"a step of {ms} ms", 20)
        return int(self.driver.execute_script(shown)[0] or -1)

    def get(self, path):
        with urllib.request.urlopen(self.url + path) as answer:
            return answer.read()


def as_shown(model):
    """What the page draws at an LED's centre for the model's pixel: an unlit LED stays visible."""
    return bytes(max(value, DARK_LED) for value in model)


def check_front(page, model, what):
    shown, expected = page.front_leds(), as_shown(model)
    wrong = [i // 3 for i in range(len(shown)) if shown[i] != expected[i]]
    assert not wrong, f"{what}: {len(set(wrong))} LEDs differ, first at ({wrong[0] % 72}, {wrong[0] // 72})"
    lit = sum(1 for i in range(0, len(model), 3) if max(model[i:i + 3]) > 0)
    print(f"  {what}: 1152 LEDs match ({lit} lit)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("source")
    parser.add_argument("build")
    parser.add_argument("--screenshot", default=None)
    args = parser.parse_args()
    runner = os.path.join(args.build, "tools/runner/runner")
    began = time.time()
    work = tempfile.mkdtemp(prefix="runner-page-")
    server = None
    page = None
    try:
        card = subprocess.run(["bash", os.path.join(args.source, "tools/sample/make_sample.sh"), args.build,
                               os.path.join(work, "sample")], check=True, capture_output=True,
                              text=True).stdout.strip()
        not_a_card = os.path.join(work, "not-a-card.img")
        with open(not_a_card, "wb") as file:
            file.write(b"\0" * 4096)
        server = subprocess.Popen([runner, "serve", "--port", "0", "--card", card, "--out",
                                   os.path.join(work, "out")], stdout=subprocess.PIPE, text=True)
        first = server.stdout.readline().split()
        assert first[:2] == ["runner", "serve:"] and first[2].startswith("http://127.0.0.1:"), first
        page = Page(first[2].rstrip("/"))

        print("bad input")
        page.set_field("card", os.path.join(work, "missing.img"))
        page.message_after("start", "no card image at")
        page.set_field("card", not_a_card)
        page.message_after("start", "is not a card image")
        page.message_after("cut", "no installation is running")

        print("the sample at as fast as possible")
        page.set_field("card", card)
        page.pace("0")
        page.click("start")
        page.wait_for(lambda: page.data("run") == "1", "run 1")
        page.wait_for(page.ended, "the end of run 1")
        assert page.percent() == 100, page.percent()
        assert page.text("verdict") == "installed: success, the device restarts", page.text("verdict")
        assert page.log_last_line() == SUCCESS_LINE, page.log_last_line()
        check_front(page, model_front(page.get("/download/front-1x.png")), "at 100 %, the relayed model picture")

        print("a page left open: an earlier run, an earlier server")
        # Requests as a page sends them that still holds what it had before the restart.
        for stale, expected in (("run: '0'", "shows an earlier run"), ("token: 'from-before'", "earlier start of the server")):
            page.driver.execute_script(f"send('/api/control', {{action: 'pause', {stale}}});")
            page.wait_for(lambda: expected in page.text("message"), f"the message {expected!r}", 10)

        print("paused at 37 %")
        page.pace("1")
        page.click("start")
        page.wait_for(lambda: page.data("run") == "2", "run 2")
        page.click("pause")
        page.wait_for(lambda: page.data("paused") == "true", "the pause")
        page.message_after("start", "is running already")
        page.pace("0")  # steps as fast as possible: the pace never reaches the device's virtual time
        percent = page.percent()
        for step_ms, below in ((100, 36), (20, 37)):
            page.set_field("step-ms", str(step_ms))
            while percent < below:
                percent = page.step(step_ms)
        time.sleep(0.3)  # the pictures of the last step reach the page
        percent = page.percent()
        paused_ns = page.clock_ns()
        print(f"  paused at {percent} %, virtual {paused_ns} ns")
        assert 37 <= percent <= 40, percent
        check_front(page, model_front(page.get("/download/front-1x.png")), f"at {percent} %, the relayed model picture")
        # The same installation on its own, cut at the same virtual time: the same picture.
        alone = os.path.join(work, "alone")
        os.makedirs(alone)
        shutil.copy(card, os.path.join(alone, "card.img"))
        subprocess.run([runner, "install", "--card", os.path.join(alone, "card.img"), "--flash",
                        os.path.join(alone, "flash.bin"), "--deadline", repr(paused_ns / 1e9), "--pictures",
                        os.path.join(alone, "pictures")], capture_output=True)
        with open(os.path.join(alone, "pictures/front-1x.png"), "rb") as file:
            check_front(page, model_front(file.read()), f"at {percent} %, `runner install` to the same time")
        # Nothing happens while paused: a page that has seen everything is answered after the wait.
        seen = json.loads(page.get("/api/state?run=2"))["changes"]
        asked = time.time()
        again = json.loads(page.get(f"/api/state?run=2&since={seen}"))
        assert again["changes"] == seen and time.time() - asked >= 0.9, (seen, again["changes"], time.time() - asked)
        if args.screenshot:
            page.driver.save_screenshot(args.screenshot)
            print(f"  screenshot: {args.screenshot}")

        print("cut the power during the extraction, then restart")
        page.pace("10")
        page.click("resume")
        page.wait_for(lambda: page.percent() >= 81, "81 %")
        page.click("pause")
        page.wait_for(lambda: page.data("paused") == "true", "the pause")
        page.set_field("step-ms", "250")
        while "Extracting" not in page.text("stage"):
            assert page.step(250) < 100, "the extraction went by between two steps"
        print(f"  cut at {page.percent()} %, {page.text('stage')!r}")
        page.click("cut")
        page.wait_for(page.ended, "the end of run 2")
        assert page.text("verdict").startswith("power cut: the power was cut"), page.text("verdict")
        assert page.percent() < 100, page.percent()
        flash = page.get("/download/flash.bin")
        assert len(flash) == 4 * 1024 * 1024, len(flash)
        page.pace("0")
        page.click("restart")
        page.wait_for(lambda: page.data("run") == "3", "run 3")
        page.wait_for(page.ended, "the end of run 3")
        assert page.text("verdict") == "installed: success, the device restarts", page.text("verdict")
        assert page.log_last_line() == SUCCESS_LINE, page.log_last_line()
        assert len(page.get("/download/card.img")) == os.path.getsize(card)

        print("nothing outside the page's and the run's files")
        for path in ("/download/..%2f..%2fetc%2fpasswd", "/../../etc/passwd", "/download/module/..%2fcard.img",
                     "/index.html%00", "/download/module/nonexistent"):
            try:
                body = page.get(path)
                raise AssertionError(f"{path} answered {body[:40]!r}")
            except urllib.error.HTTPError as error:
                assert error.code in (400, 404), (path, error.code)
        print(f"passed in {time.time() - began:.1f} s wall")
    finally:
        if page:
            page.driver.quit()
        if server:
            server.terminate()
            server.wait(10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
