#!/usr/bin/python3
"""The door's web page in a real browser, headless: Debian's Chromium driven through
its DevTools protocol, or Firefox ESR through WebDriver BiDi (its own remote agent,
no extra driver). The door is served by socat as doc/door.md says, behind the door's
bridge (door/web-bridge.py: Debian's websockify with its limit by address), which
serves the page as installed; every port on loopback, chosen by the kernel. Each
browser keeps its profile, cache and home in the test's scratch folder.

Exits 77 (skipped) with the reason when the browser is not installed or cannot start.
Also a library for the test of the systemd units (web_units_test.py)."""

import argparse
import base64
import ctypes
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
import zlib

import websocket  # python3-websocket

kSkip = 77
kStartLimit = 30.0  # a cold browser on a busy machine
kWaitLimit = 30.0  # a page drawn by a browser on a busy machine
kMarqueeSeconds = 2.0
kSampleMilliseconds = 5
kEscapeCode = 27
kSplitGlyph = "\u00b2".encode()  # the logo's superscript two, C2 B2: no telnet command holds C2
kSuperscriptTwo = "\u00b2"
kCodePageSuperscriptTwo = b"\xfd"
kLetGoLimit = 1.0  # a page left ends its door within this
kLeavings = 3
kFarDelay = 0.6  # each way
kLegibleCellHeight = 10
kPerSource = 4  # as door/nightcisterns-ad.socket's MaxConnectionsPerSource
kTryAgainLater = 1013
kStrictPolicy = "default-src 'self'"
kOffers = bytes([255, 251, 24, 255, 251, 31])  # WILL TTYPE, WILL NAWS
kExactCellPixels = 20  # glyphs this high show pixels of their full colour
kSpillOfSmallGlyphs = 0x20


class Skip(Exception):
    pass


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


# ---- processes: each in a session of its own, all killed and reaped at the end ----

class Processes:
    def __init__(self):
        self.started = []
        # Whatever they fork comes back to this process to be reaped.
        libc = ctypes.CDLL(None, use_errno=True)
        kSetChildSubreaper = 36
        libc.prctl(kSetChildSubreaper, 1, 0, 0, 0)

    def start(self, command, **options):
        process = subprocess.Popen(command, start_new_session=True, stdin=subprocess.DEVNULL, **options)
        self.started.append(process)
        return process

    def end(self):
        for process in self.started:
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        for process in self.started:
            process.wait()
        # What left their groups (the browsers' helpers may) is killed here as it comes back.
        deadline = time.monotonic() + kWaitLimit
        while time.monotonic() < deadline:
            children = children_of(os.getpid())
            started = {process.pid for process in self.started}
            children = [pid for pid in children if pid not in started]
            if not children:
                break
            for pid in children:
                try:
                    os.kill(pid, signal.SIGKILL)
                    os.waitpid(pid, 0)
                except (ProcessLookupError, ChildProcessError):
                    pass


def children_of(parent):
    mine = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as file:
                    fields = file.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == parent and fields[0] != "Z":
                mine.append(int(entry))
    return mine


def listening_port(pid, limit=kWaitLimit):
    """The TCP port a process listens on once it does, found through /proc, so that
    the kernel chooses it and nothing can take it in between."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        inodes = set()
        try:
            for fd in os.listdir(f"/proc/{pid}/fd"):
                try:
                    link = os.readlink(f"/proc/{pid}/fd/{fd}")
                except OSError:
                    continue
                if link.startswith("socket:["):
                    inodes.add(link[8:-1])
            with open(f"/proc/{pid}/net/tcp") as table:
                next(table)
                for line in table:
                    fields = line.split()
                    if fields[3] == "0A" and fields[9] in inodes:
                        return int(fields[1].split(":")[1], 16)
        except (FileNotFoundError, ProcessLookupError):
            pass
        time.sleep(0.02)
    raise Failure(f"process {pid} listens on no TCP port")


def tail(path):
    with open(path, "rb") as file:
        return file.read()[-600:].decode(errors="replace")


# Chromium makes its singleton socket in a folder of its own in TMPDIR:
# org.chromium.Chromium.XXXXXX/SingletonSocket, and a socket's path holds 107 bytes.
kSingletonSocketPath = len("/org.chromium.Chromium.XXXXXX/SingletonSocket")
kLongestSocketPath = 107


def browser_folders(scratch, name):
    """The browser's profile, and a home, cache and temporary folder of its own, all
    in the scratch folder: nothing written to the real home or left in TMPDIR. The
    temporary one's name is short, for the sockets the browser makes in it."""
    folders = {kind: os.path.join(scratch, f"{name}-{kind}") for kind in ("profile", "home", "cache")}
    folders["tmp"] = os.path.join(scratch, "t")
    if len(folders["tmp"]) + kSingletonSocketPath > kLongestSocketPath:
        raise Skip(f"TMPDIR is too deep for the browser's sockets: {folders['tmp']}")
    for folder in folders.values():
        os.makedirs(folder, exist_ok=True)
    environment = dict(os.environ, HOME=folders["home"], XDG_CACHE_HOME=folders["cache"],
                       XDG_CONFIG_HOME=os.path.join(folders["home"], ".config"), TMPDIR=folders["tmp"])
    return folders, environment


def wait_for_file(path, process, log, what):
    deadline = time.monotonic() + kStartLimit
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise Skip(f"{what} ended at start with status {process.returncode}: {tail(log)}")
        try:
            with open(path) as file:
                text = file.read()
            if text:
                return text
        except FileNotFoundError:
            pass
        time.sleep(0.05)
    raise Skip(f"{what} did not start within {kStartLimit:.0f} s: {tail(log)}")


# ---- Chromium and its DevTools protocol ----

def start_chromium(processes, scratch, name="chromium"):
    chromium = shutil.which("chromium")
    if chromium is None:
        raise Skip("chromium is not on PATH")
    folders, environment = browser_folders(scratch, name)
    command = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--disable-breakpad", f"--crash-dumps-dir={folders['tmp']}", f"--disk-cache-dir={folders['cache']}",
               "--remote-debugging-port=0", f"--user-data-dir={folders['profile']}", "--window-size=1000,700",
               "--hide-scrollbars", "about:blank"]
    if os.geteuid() == 0:
        command.insert(1, "--no-sandbox")
    log = os.path.join(scratch, f"{name}.log")
    with open(log, "wb") as output:
        browser = processes.start(command, stdout=output, stderr=subprocess.STDOUT, env=environment)
    port = int(wait_for_file(os.path.join(folders["profile"], "DevToolsActivePort"), browser, log, "chromium")
               .splitlines()[0])
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list") as answer:
        pages = [target for target in json.load(answer) if target["type"] == "page"]
    check(pages, "chromium has no page")
    return DevTools(pages[0]["webSocketDebuggerUrl"])


class DevTools:
    name = "Chromium"
    touches = True

    def __init__(self, url, network=True):
        self.socket = websocket.create_connection(url, timeout=kWaitLimit, suppress_origin=True)
        self.next_id = 0
        self.events = []
        self.call("Page.enable")
        if network:
            self.call("Network.enable")

    def send(self, method, **params):
        """Asks without waiting for the answer; its number comes back."""
        self.next_id += 1
        self.socket.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        return self.next_id

    def receive(self):
        return json.loads(self.socket.recv())

    def call(self, method, **params):
        asked = self.send(method, **params)
        while True:
            answer = self.receive()
            if answer.get("id") == asked:
                if "error" in answer:
                    raise Failure(f"{method}: {answer['error']}")
                return answer["result"]
            if "method" in answer:
                self.events.append(answer)

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in result:
            raise Failure(f"the page threw: {result['exceptionDetails']}")
        return result["result"].get("value")

    def navigate(self, url):
        self.call("Page.navigate", url=url)

    def back(self):
        history = self.call("Page.getNavigationHistory")
        self.call("Page.navigateToHistoryEntry", entryId=history["entries"][history["currentIndex"] - 1]["id"])

    def on_every_page(self, source):
        self.call("Page.addScriptToEvaluateOnNewDocument", source=source)

    def press_escape(self, alt=False):
        for kind in ("rawKeyDown", "keyUp"):
            self.call("Input.dispatchKeyEvent", type=kind, key="Escape", code="Escape", modifiers=1 if alt else 0,
                      windowsVirtualKeyCode=kEscapeCode, nativeVirtualKeyCode=kEscapeCode)

    def press(self, x, y, touch):
        if touch:
            for kind, points in (("touchStart", [{"x": x, "y": y}]), ("touchEnd", [])):
                self.call("Input.dispatchTouchEvent", type=kind, touchPoints=points)
        else:
            for kind in ("mousePressed", "mouseReleased"):
                self.call("Input.dispatchMouseEvent", type=kind, x=x, y=y, button="left", clickCount=1)

    def screenshot(self):
        return base64.b64decode(self.call("Page.captureScreenshot", format="png")["data"])

    def set_viewport(self, width, height, scale, touch):
        self.call("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=scale,
                  mobile=touch)
        self.call("Emulation.setTouchEmulationEnabled", enabled=touch)

    def wait_for(self, expression, what, limit=kWaitLimit):
        return wait_for(self, expression, what, limit)

    def close(self):
        self.socket.close()


# ---- Firefox ESR and WebDriver BiDi, through its own remote agent ----

# Nothing of Firefox's own reaches past this machine: every service it would call
# points nowhere, and whatever is left goes to a proxy on a port nothing listens on.
kFirefoxPreferences = {
    "network.proxy.type": 1, "network.proxy.http": "127.0.0.1", "network.proxy.http_port": 9,
    "network.proxy.ssl": "127.0.0.1", "network.proxy.ssl_port": 9, "network.proxy.share_proxy_settings": True,
    "network.trr.mode": 5, "network.dns.disablePrefetch": True, "network.prefetch-next": False,
    "network.connectivity-service.enabled": False, "network.captive-portal-service.enabled": False,
    "services.settings.server": "http://127.0.0.1:9/", "app.normandy.enabled": False,
    "app.update.disabledForTesting": True, "extensions.update.enabled": False,
    "browser.safebrowsing.malware.enabled": False, "browser.safebrowsing.phishing.enabled": False,
    "browser.safebrowsing.downloads.enabled": False, "datareporting.policy.dataSubmissionEnabled": False,
    "datareporting.healthreport.uploadEnabled": False, "toolkit.telemetry.enabled": False,
    "messaging-system.rsexperimentloader.enabled": False, "browser.region.network.url": "",
    "geo.provider.network.url": "", "browser.shell.checkDefaultBrowser": False,
    "browser.startup.homepage_override.mstone": "ignore", "browser.aboutwelcome.enabled": False,
    "browser.newtabpage.enabled": False, "browser.startup.page": 0, "toolkit.startup.max_resumed_crashes": -1,
    "browser.tabs.remote.autostart": True, "browser.cache.disk.parent_directory": "",
}


def start_firefox(processes, scratch, name="firefox"):
    firefox = shutil.which("firefox-esr") or shutil.which("firefox")
    if firefox is None:
        raise Skip("firefox-esr is not installed")
    folders, environment = browser_folders(scratch, name)
    preferences = dict(kFirefoxPreferences, **{"browser.cache.disk.parent_directory": folders["cache"]})
    with open(os.path.join(folders["profile"], "user.js"), "w") as file:
        for key, value in preferences.items():
            file.write(f"user_pref({json.dumps(key)}, {json.dumps(value)});\n")
    environment["MOZ_CRASHREPORTER_DISABLE"] = "1"
    log = os.path.join(scratch, f"{name}.log")
    command = [firefox, "--headless", "--no-remote", "--profile", folders["profile"], "--remote-debugging-port=0",
               "--width=1000", "--height=700", "about:blank"]
    with open(log, "wb") as output:
        browser = processes.start(command, stdout=output, stderr=subprocess.STDOUT, env=environment)
    server = json.loads(wait_for_file(os.path.join(folders["profile"], "WebDriverBiDiServer.json"), browser, log,
                                      "firefox"))
    return Bidi(f"ws://127.0.0.1:{server['ws_port']}/session")


class Bidi:
    name = "Firefox"
    touches = False
    kEscapeKey = "\ue00c"
    kAltKey = "\ue00a"

    def __init__(self, url):
        self.socket = websocket.create_connection(url, timeout=kWaitLimit, suppress_origin=True)
        self.next_id = 0
        self.call("session.new", capabilities={})
        self.context = self.call("browsingContext.getTree")["contexts"][0]["context"]

    def call(self, method, **params):
        self.next_id += 1
        self.socket.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            answer = json.loads(self.socket.recv())
            if answer.get("id") == self.next_id:
                if answer.get("type") == "error":
                    raise Failure(f"{method}: {answer.get('error')}: {answer.get('message')}")
                return answer["result"]

    def evaluate(self, expression):
        # Brought back as JSON text: BiDi's own serialisation is not worth reading back.
        result = self.call("script.evaluate", expression=f"(async () => JSON.stringify(await ({expression})))()",
                           target={"context": self.context}, awaitPromise=True, resultOwnership="none")
        if result["type"] == "exception":
            raise Failure(f"the page threw: {result['exceptionDetails'].get('text')}")
        value = result["result"]
        return json.loads(value["value"]) if value["type"] == "string" else None

    def navigate(self, url):
        self.call("browsingContext.navigate", context=self.context, url=url, wait="none")

    def back(self):
        self.call("browsingContext.traverseHistory", context=self.context, delta=-1)

    def on_every_page(self, source):
        self.call("script.addPreloadScript", functionDeclaration=f"() => {{ {source} }}")

    def keys(self, actions):
        self.call("input.performActions", context=self.context,
                  actions=[{"type": "key", "id": "keyboard", "actions": actions}])

    def press_escape(self, alt=False):
        held = [{"type": "keyDown", "value": self.kAltKey}] if alt else []
        released = [{"type": "keyUp", "value": self.kAltKey}] if alt else []
        self.keys(held + [{"type": "keyDown", "value": self.kEscapeKey}, {"type": "keyUp", "value": self.kEscapeKey}]
                  + released)

    def press(self, x, y, touch):
        self.call("input.performActions", context=self.context, actions=[{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
            "actions": [{"type": "pointerMove", "x": int(x), "y": int(y)}, {"type": "pointerDown", "button": 0},
                        {"type": "pointerUp", "button": 0}]}])

    def screenshot(self):
        return base64.b64decode(self.call("browsingContext.captureScreenshot", context=self.context)["data"])

    def set_viewport(self, width, height, scale, touch):
        self.call("browsingContext.setViewport", context=self.context, viewport={"width": width, "height": height},
                  devicePixelRatio=scale)

    def wait_for(self, expression, what, limit=kWaitLimit):
        return wait_for(self, expression, what, limit)

    def close(self):
        self.socket.close()


def wait_for(browser, expression, what, limit=kWaitLimit):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        value = browser.evaluate(expression)
        if value:
            return value
        time.sleep(0.05)
    raise Failure(f"{what} within {limit:.0f} s")


# What the page's terminal holds, through xterm.js 3.8's own buffer (it has no public
# one): each row's characters and each cell's foreground as the terminal numbers them.
kReadScreen = """(() => {
  const term = window.doorTerminal;
  if (!term) return null;
  const buffer = term._core.buffer;
  const rows = [];
  for (let y = 0; y < term.rows; ++y) {
    const line = buffer.lines.get(buffer.ydisp + y);
    const text = [], colors = [];
    for (let x = 0; x < term.cols; ++x) {
      const cell = line.get(x);
      text.push(cell[1] || ' ');
      colors.push((cell[0] >> 9) & 0x1ff);
    }
    rows.push({text: text.join(''), colors});
  }
  return {columns: term.cols, rows};
})()"""

# Every message the page's WebSockets receive, as bytes, before the page sees them;
# and every breach of the page's content security policy.
kRecordMessages = """
  const Native = window.WebSocket;
  window.doorMessages = [];
  window.WebSocket = class extends Native {
    constructor(...parameters) {
      super(...parameters);
      this.addEventListener('message', (event) => window.doorMessages.push(Array.from(new Uint8Array(event.data))));
    }
  };
  window.policyBreaches = [];
  document.addEventListener('securitypolicyviolation', (event) => window.policyBreaches.push(event.violatedDirective + ' ' + event.blockedURI));
"""

# What the page says once the connection has ended; '' while it is open.
kStatus = "(() => { const a = document.getElementById('again'); return a && !a.hidden ? document.getElementById('status').textContent : ''; })()"

# Where the grid, the on-screen Escape, the status and Connect again are, in CSS
# pixels, and the window they must fit in.
kLayout = """(() => {
  const box = (id) => { const e = document.getElementById(id); if (!e || e.hidden) return null;
    const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; };
  const r = document.querySelector('.xterm-screen').getBoundingClientRect(), t = window.doorTerminal;
  return {grid: [r.left, r.top, r.right, r.bottom], cell: [r.width / t.cols, r.height / t.rows],
          font: t.getOption('fontSize'), lineHeight: t.getOption('lineHeight'), escape: box('escape'),
          status: box('status'), again: box('again'), width: innerWidth, height: innerHeight,
          pageWidth: document.documentElement.scrollWidth, scale: visualViewport.scale, ratio: devicePixelRatio};
})()"""


def terminal_color(pc_color):
    """The terminal's number of a PC colour: bits 0 and 2 swap."""
    return (pc_color & 0b1010) | ((pc_color & 1) << 2) | ((pc_color >> 2) & 1)


def shows_logo(screen, picture):
    return screen is not None and logo_difference(screen, picture) is None


def logo_difference(screen, picture):
    """The first cell of the logo, or its ornaments, that the page does not show as
    the program draws it; None when every one is right."""
    for index, row in enumerate(picture["logo"]):
        shown = screen["rows"][picture["logoRow"] - 1 + index]
        for column, (glyph, color) in enumerate(zip(row["text"], row["colors"])):
            if shown["text"][column] != glyph:
                return f"row {picture['logoRow'] + index} column {column + 1}: {shown['text'][column]!r}, not {glyph!r}"
            if glyph != " " and shown["colors"][column] != terminal_color(color):
                return (f"row {picture['logoRow'] + index} column {column + 1}: colour {shown['colors'][column]}, "
                        f"not {terminal_color(color)}")
    marquee = screen["rows"][picture["marqueeRow"] - 1]
    for ornament in picture["ornaments"]:
        column = ornament["column"] - 1
        if marquee["text"][column] != ornament["glyph"] or marquee["colors"][column] != terminal_color(ornament["color"]):
            return f"the ornament at column {ornament['column']}: {marquee['text'][column]!r}"
    return None


def marquee_window(screen, picture):
    start = picture["marqueeColumn"] - 1
    return screen["rows"][picture["marqueeRow"] - 1]["text"][start:start + picture["marqueeWidth"]]


def shows_credit(screen, picture):
    start = picture["creditColumn"] - 1
    credit = screen["rows"][picture["creditRow"] - 1]
    return (credit["text"][start:start + len(picture["credit"])] == picture["credit"] and
            set(credit["colors"][start:start + len(picture["credit"])]) == {terminal_color(picture["creditShades"][-1])}
            and marquee_window(screen, picture).strip() == "")


# ---- the screenshot: a PNG as the browsers write it (8 bits, not interlaced) ----

def png_pixels(data):
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "the screenshot is no PNG")
    offset, chunks, header = 8, [], None
    while offset < len(data):
        length, kind = struct.unpack(">I4s", data[offset:offset + 8])
        body = data[offset + 8:offset + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            chunks.append(body)
        offset += 12 + length
    width, height, depth, kind, _, _, interlace = header
    check(depth == 8 and kind in (2, 6) and interlace == 0, f"a PNG this test cannot read: {header}")
    channels = 4 if kind == 6 else 3
    raw = zlib.decompress(b"".join(chunks))
    stride = width * channels
    pixels, previous = [], bytearray(stride)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        method, row = line[0], bytearray(line[1:])
        for x in range(stride):
            left = row[x - channels] if x >= channels else 0
            up = previous[x]
            corner = previous[x - channels] if x >= channels else 0
            if method == 1:
                row[x] = (row[x] + left) & 0xFF
            elif method == 2:
                row[x] = (row[x] + up) & 0xFF
            elif method == 3:
                row[x] = (row[x] + (left + up) // 2) & 0xFF
            elif method == 4:
                estimate = left + up - corner
                pa, pb, pc = abs(estimate - left), abs(estimate - up), abs(estimate - corner)
                row[x] = (row[x] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        pixels.append([tuple(row[x:x + 3]) for x in range(0, stride, channels)])
        previous = row
    return width, height, pixels


def keep_screenshot(browser, keep, name):
    shot = browser.screenshot()
    if keep:
        with open(os.path.join(keep, name), "wb") as file:
            file.write(shot)
    return shot


def check_screenshot(browser, picture, keep, name, exact=True):
    """The logo's panels as the screenshot shows them, cell by cell: the brightest
    pixel of each glyph is its colour (the rest is the glyph's edge on black). Not
    exact: glyphs too small for a pixel of full colour, each lit, the panel's dim and
    the letters' bright."""
    width, height, pixels = png_pixels(keep_screenshot(browser, keep, name))
    left, top, box_width, box_height, columns, rows = browser.evaluate(
        "(() => { const r = document.querySelector('.xterm-screen').getBoundingClientRect(), t = window.doorTerminal;"
        " return [r.left, r.top, r.width, r.height].map((v) => Math.round(v * devicePixelRatio)).concat([t.cols, t.rows]); })()")
    cell_width, cell_height = box_width / columns, box_height / rows

    def brightest(row, column):  # from 1, as the picture counts
        x0, y0 = left + int((column - 1) * cell_width), top + int((row - 1) * cell_height)
        cell = [pixels[y][x] for y in range(y0, y0 + int(cell_height)) for x in range(x0, x0 + int(cell_width))]
        return max(cell, key=sum), all(abs(r - g) <= 8 and abs(g - b) <= 8 for r, g, b in cell)

    seen = {8: [], 15: []}
    for index, logo_row in enumerate(picture["logo"]):
        for column, (glyph, color) in enumerate(zip(logo_row["text"], logo_row["colors"]), 1):
            pixel, neutral = brightest(picture["logoRow"] + index, column)
            check(neutral, f"row {picture['logoRow'] + index} column {column} is not grey: {pixel}")
            if glyph == " ":
                # Small glyphs' edges may reach a neighbour's pixels, but dimly.
                check(pixel == (0, 0, 0) or not exact and max(pixel) <= kSpillOfSmallGlyphs,
                      f"the blank at row {picture['logoRow'] + index} column {column} is {pixel}")
            elif color in seen:
                seen[color].append(pixel[0])
    check(brightest(rows, columns)[0] == (0, 0, 0) and brightest(1, 1)[0] == (0, 0, 0), "the terminal is not black")
    grey, white = seen[8], seen[15]
    check(grey and white, "the logo has no dark grey or no bright white cells")
    grey_floor, grey_ceiling, white_floor = (0x48, 0x58, 0xE8) if exact else (0x20, 0x60, 0xA0)
    grey_right = sum(grey_floor <= value <= grey_ceiling for value in grey)
    white_right = sum(value >= white_floor for value in white)
    check(grey_right >= 0.9 * len(grey) and max(grey) <= 0x60,
          f"the dark grey panel: {grey_right} of {len(grey)} glyphs at #555555, the brightest {max(grey):#x}"
          f"{'' if exact else ' (of small glyphs)'}")
    check(white_right >= 0.9 * len(white), f"the bright white letters: {white_right} of {len(white)} glyphs at #ffffff{'' if exact else ' (of small glyphs)'}")
    return (f"{name}: {width} x {height} pixels, terminal {box_width} x {box_height}: {grey_right} of {len(grey)} "
            f"glyphs dark grey, {white_right} of {len(white)} bright white, on black")


# ---- relays: between the bridge and the door, or the browser and the bridge ----

def received(end):
    """What came on a connection; nothing once it has ended, however it ended."""
    try:
        return end.recv(65536)
    except OSError:
        return b""


class Relay:
    """Accepts connections and carries each to the door (or whatever listens on
    door_port), through what carry() does with the door's side; the caller's side
    goes through as toward_door() says, by default as it comes."""

    def __init__(self, door_port):
        self.door_port = door_port
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            caller, _ = self.listener.accept()
            door = socket.create_connection(("127.0.0.1", self.door_port))
            threading.Thread(target=self.toward_door, args=(caller, door), daemon=True).start()
            threading.Thread(target=self.carry, args=(door, caller), daemon=True).start()

    def toward_door(self, caller, door):
        self.pipe(caller, door)

    @staticmethod
    def pipe(source, sink):
        while True:
            data = received(source)
            if not data:
                break
            try:
                sink.sendall(data)
            except OSError:
                break
        for end in (source, sink):
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def carry(self, door, caller):
        self.pipe(door, caller)


class SplittingRelay(Relay):
    """Splits the first UTF-8 glyph the door sends across two sends, the second held
    until release is set."""

    def __init__(self, door_port):
        self.release = threading.Event()
        super().__init__(door_port)

    def carry(self, door, caller):
        split = False
        while True:
            data = received(door)
            if not data:
                break
            if not split:
                lead = data.find(kSplitGlyph)
                if lead >= 0:
                    split = True
                    caller.sendall(data[:lead + 1])
                    self.release.wait(kWaitLimit)
                    data = data[lead + 1:]
            try:
                caller.sendall(data)
            except OSError:
                break
        caller.close()


class DelayingRelay(Relay):
    """A line far away: each way, every byte arrives `delay` seconds after it was sent."""

    def __init__(self, door_port, delay):
        self.delay = delay
        super().__init__(door_port)

    def toward_door(self, caller, door):
        self.delayed(caller, door)

    def carry(self, door, caller):
        self.delayed(door, caller)

    def delayed(self, source, sink):
        queue, ready = [], threading.Condition()

        def deliver():
            while True:
                with ready:
                    while not queue:
                        ready.wait()
                    due, data = queue.pop(0)
                time.sleep(max(0.0, due - time.monotonic()))
                if not data:
                    break
                try:
                    sink.sendall(data)
                except OSError:
                    break
            try:
                sink.shutdown(socket.SHUT_WR)
            except OSError:
                pass

        threading.Thread(target=deliver, daemon=True).start()
        while True:
            data = received(source)
            with ready:
                queue.append((time.monotonic() + self.delay, data))
                ready.notify()
            if not data:
                break


def data_of(telnet_bytes):
    """The door's bytes without its telnet commands."""
    out, at = bytearray(), 0
    while at < len(telnet_bytes):
        byte = telnet_bytes[at]
        if byte != 0xFF:
            out.append(byte)
            at += 1
        elif at + 1 < len(telnet_bytes) and telnet_bytes[at + 1] == 0xFF:
            out.append(0xFF)
            at += 2
        elif at + 1 < len(telnet_bytes) and telnet_bytes[at + 1] == 0xFA:
            end = telnet_bytes.find(b"\xff\xf0", at)
            at = len(telnet_bytes) if end < 0 else end + 2
        else:
            at += 3 if at + 1 < len(telnet_bytes) and 0xFB <= telnet_bytes[at + 1] <= 0xFE else 2
    return bytes(out)


def titles_in(data, picture, glyph):
    per_logo = sum(row["text"].count(kSuperscriptTwo) for row in picture["logo"])
    return data.count(glyph) // per_logo if per_logo else 0


# ---- the door's callers, as the machine shows them ----

def doors_of(server):
    """The programs serving callers: socat's children (each its caller's program)."""
    return set(children_of(server.pid))


def open_page(browser, port, host="127.0.0.1", path="/"):
    browser.navigate(f"http://{host}:{port}{path}")


def wait_for_picture(browser, picture, what, limit=kWaitLimit):
    browser.wait_for(f"(() => {{ const s = {kReadScreen}; return s && s.rows[3].text.trim() !== ''; }})()", what, limit)
    deadline = time.monotonic() + limit
    screen = None
    while time.monotonic() < deadline:
        screen = browser.evaluate(kReadScreen)
        if shows_logo(screen, picture):
            return screen
        time.sleep(0.05)
    raise Failure(f"{what}: {logo_difference(screen, picture)}")


# ---- the cases ----

def connects_and_shows_the_logo(browser, setup):
    open_page(browser, setup.bridge_port)
    wait_for_picture(browser, setup.picture, "the page shows the logo and the ornaments")
    return check_screenshot(browser, setup.picture, setup.keep, f"title-{browser.name}.png")


# What a screen reader is given: the screen's text beside the canvases, which it is
# not given, the status as a live region, and a name for the terminal and its keys.
kReaderView = """(() => {
  const terminal = document.getElementById('terminal'), text = document.getElementById(terminal.getAttribute('aria-describedby'));
  return {text: text ? text.textContent : null, status: document.getElementById('status').getAttribute('role'),
          canvases: Array.from(terminal.querySelectorAll('canvas')).map((c) => c.getAttribute('aria-hidden')),
          names: [terminal.getAttribute('aria-label'), terminal.querySelector('textarea').getAttribute('aria-label')],
          icon: document.querySelector('link[rel=icon]').href};
})()"""


def a_screen_reader_gets_the_screens_text(browser, setup):
    logo = [row["text"].strip() for row in setup.picture["logo"]]
    view = browser.wait_for(f"(() => {{ const v = {kReaderView}; return v.text && v.text.includes({json.dumps(logo[0])})"
                            " ? v : null; })()", "the screen's text for a screen reader")
    check(all(row in view["text"] for row in logo), "the screen's text lacks rows of the logo")
    check(view["status"] == "status", f"the status's role is {view['status']}")
    check(view["canvases"] and all(hidden == "true" for hidden in view["canvases"]),
          f"canvases shown to a screen reader: {view['canvases']}")
    check(all(view["names"]), f"unnamed: {view['names']}")
    with urllib.request.urlopen(view["icon"]) as answer:
        check(answer.status == 200 and answer.headers.get_content_type() == "image/svg+xml", "the page's icon")
    return (f"the screen's text ({len(view['text'])} characters, the logo's {len(logo)} rows), a live status, "
            f"{len(view['canvases'])} canvases hidden, the terminal named {view['names'][0]!r}, an icon of its own")


# The telnet client as a transcript: what the door says, what the page answers and
# what reaches the terminal; each case on a fresh client after its offers.
kTelnetCases = [
    ("offers its type and size first", [], None, ""),
    ("an offer the door takes is not made again", [255, 253, 24], [], ""),
    ("the type told when asked", [255, 253, 24, 255, 250, 24, 1, 255, 240],
     [255, 250, 24, 0] + list(b"xterm-256color") + [255, 240], ""),
    ("the size told once taken", [255, 253, 31], [255, 250, 31, 0, 80, 0, 25, 255, 240], ""),
    ("every timing mark answered", [255, 253, 6, 255, 253, 6], [255, 251, 6, 255, 251, 6], ""),
    ("an option it does not do refused", [255, 253, 34], [255, 252, 34], ""),
    ("the door's echo agreed to once", [255, 251, 1, 255, 251, 1], [255, 253, 1], ""),
    ("the door's option it does not take refused", [255, 251, 5], [255, 254, 5], ""),
    ("a doubled 255 is data, CR NUL a CR", [65, 255, 255, 13, 0, 66], [], "A\u00ff\rB"),
    ("a refused offer goes quiet", [255, 254, 24, 255, 250, 24, 1, 255, 240], [], ""),
]


def the_telnet_client_answers_as_a_transcript(browser, setup):
    cases = json.dumps([[name, door, answers] for name, door, answers, _ in kTelnetCases])
    results = browser.evaluate(f"""(async () => {{
      const {{ telnetClient }} = await import('./telnet.js');
      return {cases}.map(([name, door, answers]) => {{
        const client = telnetClient('xterm-256color', () => [80, 25]);
        const offers = Array.from(client.offers());
        const out = client.received(Uint8Array.from(door));
        return {{offers, answers: Array.from(out.answers), text: Array.from(out.text),
                 typed: Array.from(client.typed(Uint8Array.from([13, 255, 13, 10])))}};
      }});
    }})()""")
    for (name, _, answers, text), result in zip(kTelnetCases, results):
        check(bytes(result["offers"]) == kOffers, f"{name}: offers {result['offers']}")
        if answers is not None:
            check(result["answers"] == answers, f"{name}: answers {result['answers']}, not {answers}")
        check(bytes(result["text"]).decode("latin-1") == text, f"{name}: text {result['text']}")
        check(result["typed"] == [13, 0, 255, 255, 13, 10], f"{name}: typed CR, 255, CR LF as {result['typed']}")
    return f"{len(kTelnetCases)} transcripts: WILL TTYPE WILL NAWS first, each answer as the Q method says"


def the_marquee_moves(browser, setup):
    picture = setup.picture
    start = picture["marqueeColumn"] - 1
    row = picture["marqueeRow"] - 1
    # Sampled in the page, so that the protocol's round trips do not hide frames.
    frames = browser.evaluate(f"""new Promise((done) => {{
      const term = window.doorTerminal, frames = [];
      const begun = performance.now();
      const sample = setInterval(() => {{
        const buffer = term._core.buffer, line = buffer.lines.get(buffer.ydisp + {row});
        let text = '';
        for (let x = {start}; x < {start + picture['marqueeWidth']}; ++x) text += line.get(x)[1] || ' ';
        if (!frames.length || frames[frames.length - 1].text !== text) frames.push({{at: performance.now(), text}});
        if (performance.now() - begun >= {kMarqueeSeconds * 1000}) {{ clearInterval(sample); done(frames); }}
      }}, {kSampleMilliseconds});
    }})""")
    text = picture["marqueeText"]
    offsets = []
    for frame in frames:
        offset = text.find(frame["text"])
        check(offset >= 0, f"the marquee shows {frame['text']!r}, which is no window of its text")
        offsets.append(offset)
    check(len(frames) >= 8, f"{len(frames)} marquee frames in {kMarqueeSeconds} s")
    check(all(later > earlier for earlier, later in zip(offsets, offsets[1:])),
          f"the marquee does not move forward: {offsets}")
    steps = sorted(later["at"] - earlier["at"] for earlier, later in zip(frames[1:], frames[2:]))
    median = steps[len(steps) // 2]
    check(70 <= median <= 250, f"the marquee's frames are {median:.0f} ms apart (median)")
    return f"{len(frames)} marquee states in {kMarqueeSeconds} s, {median:.0f} ms apart (median), offsets {offsets[0]}..{offsets[-1]}"


def marquee_moving(browser, picture):
    first = marquee_window(browser.evaluate(kReadScreen), picture)
    time.sleep(0.5)
    return marquee_window(browser.evaluate(kReadScreen), picture) != first


def alt_escape_is_ignored(browser, setup):
    browser.evaluate("window.doorTerminal.focus()")
    browser.press_escape(alt=True)
    time.sleep(1.0)  # the credit would be there by now
    check(browser.evaluate(kStatus) == "", f"Alt+Escape ended it: the page says {browser.evaluate(kStatus)!r}")
    check(marquee_moving(browser, setup.picture), "the marquee stopped after Alt+Escape")
    return "Alt+Escape: the marquee goes on, the connection stays open"


def a_resize_redraws_the_picture(browser, setup):
    # The page's own copy cleared, as if it had lost it: only the door's repaint
    # for the new size can bring the logo back.
    browser.evaluate("window.doorTerminal.write('\\x1b[H\\x1b[2J')")
    browser.wait_for(f"(() => {{ const s = {kReadScreen}; return s.rows[3].text.trim() === ''; }})()",
                     "the page's terminal cleared locally")
    browser.evaluate("window.doorTerminal.resize(100, 30)")
    screen = wait_for_picture(browser, setup.picture, "the picture drawn again after a resize")
    check(screen["columns"] == 100 and len(screen["rows"]) == 30, "the page's terminal is not 100 x 30")
    return "resize to 100 x 30: the logo and the ornaments drawn again"


def watch_the_credit(browser, picture):
    """The credit's first cell watched in the page from before the key: its shades."""
    row, column = picture["creditRow"] - 1, picture["creditColumn"] - 1
    browser.evaluate(f"""(() => {{
      window.creditShades = [];
      const watch = setInterval(() => {{
        const buffer = window.doorTerminal._core.buffer, cell = buffer.lines.get(buffer.ydisp + {row}).get({column});
        const shade = cell[1] === {json.dumps(picture['credit'][0])} ? (cell[0] >> 9) & 0x1ff : null;
        if (shade !== null && window.creditShades[window.creditShades.length - 1] !== shade) window.creditShades.push(shade);
        if (!document.getElementById('again').hidden) clearInterval(watch);
      }}, {kSampleMilliseconds});
      return true;
    }})()""")


def check_the_credit(browser, picture):
    status = browser.wait_for(kStatus, "the page says that the connection closed")
    check(status == "The board closed the connection.", f"the page says {status!r}")
    screen = browser.evaluate(kReadScreen)
    check(shows_credit(screen, picture), f"the credit is not shown whole: {screen['rows'][picture['creditRow'] - 1]}")
    shades = browser.evaluate("window.creditShades")
    fade = [terminal_color(shade) for shade in picture["creditShades"]]
    check(shades and shades[-1] == fade[-1] and all(shade in fade for shade in shades) and
          [fade.index(shade) for shade in shades] == sorted(fade.index(shade) for shade in shades),
          f"the credit's shades: {shades}, not in the order {fade}")
    return status, shades


def escape_ends_it(browser, setup):
    watch_the_credit(browser, setup.picture)
    browser.evaluate("window.doorTerminal.focus()")
    browser.press_escape()
    status, shades = check_the_credit(browser, setup.picture)
    keep_screenshot(browser, setup.keep, f"credit-{browser.name}.png")  # what the caller is left with
    return f"Escape: the credit fades in through {shades}, the page says {status!r}"


def connects_again(browser, setup):
    browser.evaluate("document.getElementById('again').click()")
    wait_for_picture(browser, setup.picture, "the title again after Connect again")
    check(browser.evaluate(kStatus) == "", "the page still says that the connection closed")
    return "Connect again: the title again"


def a_split_glyph_shows_whole(browser, setup):
    relay = SplittingRelay(setup.door_port)
    bridge_port = setup.start_bridge(relay.port)
    open_page(browser, bridge_port)
    # The glyph's lead byte has reached the page at the end of a message, its rest held.
    ends_in_lead = f"window.doorMessages.findIndex((m) => m[m.length - 1] === {kSplitGlyph[0]})"
    browser.wait_for(f"window.doorMessages && {ends_in_lead} >= 0", "the page got the first byte of a glyph alone")
    relay.release.set()
    wait_for_picture(browser, setup.picture, "the page shows the logo whole after a glyph split across messages")
    split, after = browser.evaluate(f"(() => {{ const i = {ends_in_lead}, m = window.doorMessages;"
                                    " return [i, m[i + 1] ? m[i + 1][0] : null]; })()")
    check(after is not None and 0x80 <= after <= 0xBF, f"the message after the split begins with {after}")
    return f"a glyph's lead byte at the end of message {split + 1}, its rest in the next: the logo whole"


def inside(box, width, height):
    return box is not None and box[0] >= 0 and box[1] >= 0 and box[2] <= width + 0.5 and box[3] <= height + 0.5


# The windows callers meet: a desktop's, a small window's and a phone's with touch.
kViewports = [
    ("desktop", 1280, 800, 1, False),
    ("small window", 500, 300, 1, False),
    ("phone", 375, 667, 2, True),
    ("narrow phone", 320, 568, 2, True),  # too narrow for rows 10 px high: spaced out
]


def every_viewport_shows_the_grid_and_ends_it_on_screen(browser, setup):
    figures = []
    for name, width, height, scale, touch in kViewports:
        if touch and not browser.touches:
            continue
        browser.set_viewport(width, height, scale, touch)
        open_page(browser, setup.bridge_port)
        wait_for_picture(browser, setup.picture, f"{name}: the logo and the ornaments")
        layout = browser.evaluate(kLayout)
        cell_width, cell_height = layout["cell"]
        what = f"{name} {width} x {height}"
        check(inside(layout["grid"], layout["width"], layout["height"]),
              f"{what}: the grid {layout['grid']} is not all in the window")
        check(layout["pageWidth"] <= layout["width"] and layout["scale"] == 1,
              f"{what}: the page is {layout['pageWidth']} px wide at scale {layout['scale']}")
        check(cell_height >= kLegibleCellHeight, f"{what}: cells {cell_height:.2f} px high")
        check(inside(layout["escape"], layout["width"], layout["height"]), f"{what}: the on-screen Escape is not in view")
        shot = check_screenshot(browser, setup.picture, setup.keep, f"viewport-{width}x{height}-{browser.name}.png",
                                exact=cell_height * scale >= kExactCellPixels and
                                cell_width * scale >= kExactCellPixels / 2)
        watch_the_credit(browser, setup.picture)
        left, top, right, bottom = layout["escape"]
        browser.press((left + right) / 2, (top + bottom) / 2, touch)
        check_the_credit(browser, setup.picture)
        after = browser.evaluate(kLayout)
        check(inside(after["status"], after["width"], after["height"]) and
              inside(after["again"], after["width"], after["height"]),
              f"{what}: after the end the status {after['status']} or Connect again {after['again']} is out of view")
        keep_screenshot(browser, setup.keep, f"viewport-{width}x{height}-credit-{browser.name}.png")
        figures.append(f"{what}{' touch' if touch else ''}: cells {cell_width:.2f} x {cell_height:.2f} px "
                       f"(font {layout['font']} px, line height {layout['lineHeight']:.2f}), grid "
                       f"{layout['grid'][2] - layout['grid'][0]:.0f} x {layout['grid'][3] - layout['grid'][1]:.0f} "
                       f"at ({layout['grid'][0]:.0f}, {layout['grid'][1]:.0f}), status and button to "
                       f"{after['again'][3]:.0f} of {after['height']}; {shot.split(': ', 1)[1]}")
    browser.set_viewport(1000, 700, 1, False)
    return "; ".join(figures)


def leaving_the_page_ends_its_door(browser, setup):
    """Away to another page and back, a few times: each time the door that served the
    page ends within kLetGoLimit, and the page brought back calls again."""
    times, restored = [], 0
    before = doors_of(setup.door)
    open_page(browser, setup.bridge_port)
    wait_for_picture(browser, setup.picture, "the title before leaving")
    browser.evaluate("window.stayedInMemory = true")
    for _ in range(kLeavings):
        doors = doors_of(setup.door) - before
        check(len(doors) == 1, f"{len(doors)} new doors serve the page")
        browser.navigate(f"http://127.0.0.1:{setup.bridge_port}/icon.svg")
        left = time.monotonic()
        while doors & doors_of(setup.door) and time.monotonic() - left < kWaitLimit:
            time.sleep(0.01)
        times.append(time.monotonic() - left)
        check(times[-1] <= kLetGoLimit, f"the door ended {times[-1]:.2f} s after the page was left")
        browser.wait_for("location.pathname === '/icon.svg'", "the other page")
        before = doors_of(setup.door)
        browser.back()
        browser.wait_for("location.pathname === '/'", "the page again")
        wait_for_picture(browser, setup.picture, "the title again after coming back")
        restored += bool(browser.evaluate("window.stayedInMemory === true"))
    check(restored == kLeavings or browser.name != "Chromium",
          f"Chromium kept the page in its back/forward cache {restored} of {kLeavings} times")
    return (f"left {kLeavings} times: the door ended after {', '.join(f'{t * 1000:.0f}' for t in times)} ms; "
            f"brought back from the back/forward cache {restored} of {kLeavings} times, each calling again")


def a_strict_policy_header_breaks_nothing(browser, setup):
    """The page served with the policy in its header too, as a sysop's proxy may add
    it: it loads, draws, and nothing it does is refused. Each response is held by
    the browser until the test gives it its header, so the test asks without waiting
    while it does."""
    browser.call("Fetch.enable", patterns=[{"urlPattern": "*", "requestStage": "Response"}])
    browser.evaluate("window.before = true")
    browser.events.clear()
    browser.send("Page.navigate", url=f"http://127.0.0.1:{setup.bridge_port}/")
    fetched, drawn, probe = [], False, None
    deadline = time.monotonic() + kWaitLimit
    while time.monotonic() < deadline and not drawn:
        if probe is None:
            probe = browser.send("Runtime.evaluate", expression="!window.before && !!window.doorTerminal",
                                 returnByValue=True)
        message = browser.receive()
        if message.get("method") == "Fetch.requestPaused":
            paused = message["params"]
            headers = [h for h in paused.get("responseHeaders", []) if h["name"].lower() != "content-security-policy"]
            headers.append({"name": "Content-Security-Policy", "value": kStrictPolicy})
            fetched.append(paused["request"]["url"].rsplit("/", 1)[-1] or "/")
            browser.send("Fetch.continueResponse", requestId=paused["requestId"],
                         responseCode=paused["responseStatusCode"], responseHeaders=headers)
        elif "error" in message:
            raise Failure(f"the browser said: {message['error']}")
        elif message.get("id") == probe:
            drawn = message.get("result", {}).get("result", {}).get("value")
            probe = None
        elif "method" in message:
            browser.events.append(message)
    check(drawn, f"no terminal under the policy within {kWaitLimit:.0f} s")
    wait_for_picture(browser, setup.picture, "the title under the policy")
    browser.call("Fetch.disable")
    breaches = browser.evaluate("window.policyBreaches")
    check(breaches == [], f"the policy refused: {breaches}")
    failed = [e["params"].get("errorText") for e in browser.events if e["method"] == "Network.loadingFailed"]
    missing = [e["params"]["response"]["url"] for e in browser.events if e["method"] == "Network.responseReceived"
               and e["params"]["response"]["status"] >= 400]
    check(not failed and not missing, f"requests failed: {failed}, missing: {missing}")
    return f"'{kStrictPolicy}' on {', '.join(sorted(set(fetched)))}: drawn, nothing refused, nothing missing"


def a_far_page_gets_one_title(browser, setup):
    """The browser far from the bridge (a line delaying each way), the bridge and the
    door on one machine: the page's first word reaches the door with its call."""
    relay = DelayingRelay(setup.bridge_port, kFarDelay)
    open_page(browser, relay.port)
    wait_for_picture(browser, setup.picture, "the far page's title", limit=kWaitLimit + 20 * kFarDelay)
    time.sleep(4 * kFarDelay + 1.0)  # a type that came late would redraw meanwhile
    data = data_of(bytes(b for message in browser.evaluate("window.doorMessages") for b in message))
    utf8 = titles_in(data, setup.picture, kSplitGlyph)
    code_page = titles_in(data, setup.picture, kCodePageSuperscriptTwo)
    check(utf8 == 1 and code_page == 0, f"{kFarDelay} s each way: {utf8} titles in UTF-8, {code_page} in code page 437")
    return f"{kFarDelay} s each way: 1 title, in UTF-8, none in code page 437"


def no_door_is_could_not_reach(browser, setup):
    unused = socket.create_server(("127.0.0.1", 0))
    port = unused.getsockname()[1]
    unused.close()  # nothing answers there
    open_page(browser, setup.start_bridge(port))
    status = browser.wait_for(kStatus, "the page says that it could not reach the board")
    check("could not reach the board" in status, f"with no door the page says {status!r}")
    return f"no door: {status!r}"


def one_address_gets_as_many_callers_as_the_door_lets_it(browser, setup, bridge_port=None, host="127.0.0.1"):
    """kPerSource WebSockets from this address each reach a door; one more is closed
    with 1013 before any door is dialled, and a page in its place says so."""
    bridge_port = bridge_port or setup.bridge_port
    held = [websocket.create_connection(f"ws://{host}:{bridge_port}/websockify", subprotocols=["binary"],
                                        timeout=kWaitLimit, suppress_origin=True) for _ in range(kPerSource)]
    try:
        for index, connection in enumerate(held):
            connection.send_binary(kOffers)  # as the page speaks first
            opcode, data = connection.recv_data()
            check(opcode == websocket.ABNF.OPCODE_BINARY and data[:1] == b"\xff",
                  f"WebSocket {index + 1} from one address got no telnet from the door: {opcode} {data[:8]!r}")
        refused = websocket.create_connection(f"ws://{host}:{bridge_port}/websockify", subprotocols=["binary"],
                                              timeout=kWaitLimit, suppress_origin=True)
        refused.send_binary(kOffers)
        # Read as bytes: python3-websocket 1.2 takes 1013 for no close code.
        try:
            frame = refused.sock.recv(256)
        except OSError:
            frame = b""
        refused.sock.close()
        opcode = frame[0] & 0x0F if frame else None
        code = struct.unpack(">H", frame[2:4])[0] if len(frame) >= 4 else None
        check(opcode == websocket.ABNF.OPCODE_CLOSE and code == kTryAgainLater,
              f"WebSocket {kPerSource + 1} from one address: {frame!r}")
        if browser is None:
            return f"{kPerSource} WebSockets from {host} served, the next closed with {code}"
        open_page(browser, bridge_port, host)
        status = browser.wait_for(kStatus, "the page says that the board is full for it")
        check("try again later" in status, f"the page past the limit says {status!r}")
        return f"{kPerSource} WebSockets from one address served, the next closed with {code}; the page says {status!r}"
    finally:
        for connection in held:
            connection.close()


# The cases in three parts, each a test of its own with a browser of its own, so that
# the three run at once: the page called and ended, in order (each case goes on from
# where the one before left the page); every device; and what is around the page
# (leaving it, its policy, a far line, no door, a crowd from one address).
kCases = {
    "chromium": {
        "page": [
            ("connects and shows the logo", connects_and_shows_the_logo),
            ("a screen reader gets the screen's text", a_screen_reader_gets_the_screens_text),
            ("the telnet client answers as a transcript", the_telnet_client_answers_as_a_transcript),
            ("the marquee moves", the_marquee_moves),
            ("Alt+Escape is ignored", alt_escape_is_ignored),
            ("a resize redraws the picture", a_resize_redraws_the_picture),
            ("Escape ends it", escape_ends_it),
            ("connects again", connects_again),
            ("a split glyph shows whole", a_split_glyph_shows_whole),
        ],
        "devices": [
            ("every viewport shows the grid and ends it on screen", every_viewport_shows_the_grid_and_ends_it_on_screen),
        ],
        "around": [
            ("leaving the page ends its door", leaving_the_page_ends_its_door),
            ("a strict policy header breaks nothing", a_strict_policy_header_breaks_nothing),
            ("a far page gets one title", a_far_page_gets_one_title),
            ("no door is could not reach", no_door_is_could_not_reach),
            ("one address gets as many callers as the door lets it",
             one_address_gets_as_many_callers_as_the_door_lets_it),
        ],
    },
    "firefox": {
        "page": [
            ("connects and shows the logo", connects_and_shows_the_logo),
            ("a screen reader gets the screen's text", a_screen_reader_gets_the_screens_text),
            ("the telnet client answers as a transcript", the_telnet_client_answers_as_a_transcript),
            ("the marquee moves", the_marquee_moves),
            ("Alt+Escape is ignored", alt_escape_is_ignored),
            ("Escape ends it", escape_ends_it),
            ("connects again", connects_again),
        ],
        "devices": [
            ("every viewport shows the grid and ends it on screen", every_viewport_shows_the_grid_and_ends_it_on_screen),
        ],
        "around": [
            ("leaving the page ends its door", leaving_the_page_ends_its_door),
            ("no door is could not reach", no_door_is_could_not_reach),
        ],
    },
}


class Setup:
    """The door, the bridge in front of it, and what the cases share."""

    def __init__(self, arguments, processes, picture):
        self.arguments, self.processes, self.picture, self.keep = arguments, processes, picture, arguments.keep
        quiet = subprocess.DEVNULL
        self.door = processes.start(["socat", "TCP-LISTEN:0,bind=127.0.0.1,reuseaddr,fork",
                                     f"EXEC:env LANG=C.UTF-8 {arguments.program},nofork"], stderr=quiet)
        self.door_port = listening_port(self.door.pid)
        self.bridge_port = self.start_bridge(self.door_port)

    def start_bridge(self, door_port):
        quiet = subprocess.DEVNULL
        bridge = self.processes.start(["/usr/bin/python3", self.arguments.bridge, "--per-source", str(kPerSource),
                                       "--web", self.arguments.web, "127.0.0.1:0", f"127.0.0.1:{door_port}"],
                                      stdout=quiet, stderr=quiet)
        return listening_port(bridge.pid)


def read_picture(arguments, scratch):
    with open(os.path.join(scratch, "picture.json"), "wb") as file:
        subprocess.run([arguments.picture], stdout=file, check=True)
    with open(os.path.join(scratch, "picture.json")) as file:
        return json.load(file)


def check_staged_page(web):
    for path in (os.path.join(web, "index.html"), os.path.join(web, "xterm-modules.js"), os.path.join(web, "xterm.css")):
        check(os.path.exists(path), f"{path} is missing: was node-xterm installed when the door was built, and the page staged?")
    check(shutil.which("websockify") is not None, "websockify is not installed")


def run_cases(cases, browser, setup):
    failed = 0
    for name, case in cases:
        try:
            print(f"passed: {browser.name}: {name}: {case(browser, setup)}", flush=True)
        except Failure as failure:
            failed += 1
            print(f"FAILED: {browser.name}: {name}: {failure}", flush=True)
            break  # the cases go on from where the one before left the page
    return failed


def run(arguments, scratch):
    picture = read_picture(arguments, scratch)
    check_staged_page(arguments.web)
    processes = Processes()
    try:
        cases = kCases[arguments.browser][arguments.part]
        if arguments.browser == "firefox":
            browser = start_firefox(processes, scratch)
        else:
            browser = start_chromium(processes, scratch)
        browser.on_every_page(kRecordMessages)
        setup = Setup(arguments, processes, picture)
        failed = run_cases(cases, browser, setup)
        browser.close()
        return 1 if failed else 0
    finally:
        processes.end()


def parser_for(description):
    """The arguments every test of the page takes."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--program", required=True)
    parser.add_argument("--picture", required=True, help="the program that prints the expected picture")
    parser.add_argument("--web", required=True, help="the page as installed")
    parser.add_argument("--bridge", required=True, help="door/web-bridge.py")
    return parser


def out_of_time(signal_number, _):
    raise Failure(f"ended by signal {signal_number} (out of time?)")


def main_of(run, arguments, prefix):
    """run(arguments, scratch) in a scratch folder of its own, removed after: its
    status, or kSkip with the reason. Out of its time (NIGHTCISTERNS_TEST_SECONDS, set
    below the runner's own limit) or ended by SIGTERM, it fails, and what it started
    still ends and its folder still goes."""
    signal.signal(signal.SIGALRM, out_of_time)
    signal.signal(signal.SIGTERM, out_of_time)
    signal.alarm(int(os.environ.get("NIGHTCISTERNS_TEST_SECONDS", "0")))
    scratch = tempfile.mkdtemp(prefix=prefix)
    try:
        return run(arguments, scratch)
    except Skip as reason:
        print(f"skipped: {reason}")
        return kSkip
    except Failure as failure:
        print(f"FAILED: {failure}")
        return 1
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    parser = parser_for(__doc__)
    parser.add_argument("--browser", choices=tuple(kCases), default="chromium")
    parser.add_argument("--part", choices=("page", "devices", "around"), default="page")
    parser.add_argument("--keep", help="a folder for the screenshots")
    return main_of(run, parser.parse_args(), "ncw.")


if __name__ == "__main__":
    sys.exit(main())
