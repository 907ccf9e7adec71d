#!/usr/bin/python3
"""The door's web page in Debian's Chromium, headless, driven through its DevTools
protocol: the door served by socat as the README says, behind Debian's websockify,
which serves the page as installed; every port on loopback, chosen by the kernel.

Exits 77 (skipped) with the reason when Chromium cannot start here."""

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
kStartLimit = 30.0  # a cold Chromium on a busy machine
kWaitLimit = 15.0
kMarqueeSeconds = 2.0
kSampleMilliseconds = 5
kEscapeCode = 27
kSplitGlyph = "\u00b2".encode()  # the logo's superscript two, C2 B2: no telnet command holds C2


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
        # What left their groups (Chromium's helpers may) is killed here as it comes back.
        deadline = time.monotonic() + kWaitLimit
        while time.monotonic() < deadline:
            children = orphans()
            if not children:
                break
            for pid in children:
                try:
                    os.kill(pid, signal.SIGKILL)
                    os.waitpid(pid, 0)
                except (ProcessLookupError, ChildProcessError):
                    pass


def orphans():
    """This process's children that it did not start itself: the subreaper's."""
    mine = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as file:
                    fields = file.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == os.getpid():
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


# ---- Chromium and its DevTools protocol ----

def start_chromium(processes, profile):
    chromium = shutil.which("chromium")
    if chromium is None:
        raise Skip("chromium is not on PATH")
    command = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--remote-debugging-port=0", f"--user-data-dir={profile}", "--window-size=1000,700",
               "--hide-scrollbars", "about:blank"]
    if os.geteuid() == 0:
        command.insert(1, "--no-sandbox")
    log = os.path.join(profile, "..", "chromium.log")
    with open(log, "wb") as output:
        browser = processes.start(command, stdout=output, stderr=subprocess.STDOUT)
    active = os.path.join(profile, "DevToolsActivePort")
    deadline = time.monotonic() + kStartLimit
    while time.monotonic() < deadline:
        if browser.poll() is not None:
            raise Skip(f"chromium ended at start with status {browser.returncode}: {tail(log)}")
        try:
            with open(active) as file:
                port = int(file.readline())
            break
        except (FileNotFoundError, ValueError):
            time.sleep(0.05)
    else:
        raise Skip(f"chromium did not start within {kStartLimit:.0f} s: {tail(log)}")
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list") as answer:
        pages = [target for target in json.load(answer) if target["type"] == "page"]
    check(pages, "chromium has no page")
    return DevTools(pages[0]["webSocketDebuggerUrl"])


def tail(path):
    with open(path, "rb") as file:
        return file.read()[-600:].decode(errors="replace")


class DevTools:
    def __init__(self, url):
        self.socket = websocket.create_connection(url, timeout=kWaitLimit, suppress_origin=True)
        self.next_id = 0
        self.call("Page.enable")

    def call(self, method, **params):
        self.next_id += 1
        self.socket.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            answer = json.loads(self.socket.recv())
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise Failure(f"{method}: {answer['error']}")
                return answer["result"]

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in result:
            raise Failure(f"the page threw: {result['exceptionDetails']}")
        return result["result"].get("value")

    def wait_for(self, expression, what, limit=kWaitLimit):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            value = self.evaluate(expression)
            if value:
                return value
            time.sleep(0.05)
        raise Failure(f"{what} within {limit:.0f} s")

    def close(self):
        self.socket.close()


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

# Every message the page's WebSocket receives, as bytes, before the page sees it.
kRecordMessages = """(() => {
  const Native = window.WebSocket;
  window.doorMessages = [];
  window.WebSocket = class extends Native {
    constructor(...parameters) {
      super(...parameters);
      this.addEventListener('message', (event) => window.doorMessages.push(Array.from(new Uint8Array(event.data))));
    }
  };
})();"""

kStatus = "(() => { const s = document.getElementById('status'); return s.hidden ? '' : s.textContent; })()"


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


# ---- the screenshot: a PNG as Chromium writes it (8 bits, not interlaced) ----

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


def check_screenshot(tools, picture, keep, name):
    """The logo's panels as the screenshot shows them, cell by cell: the brightest
    pixel of each glyph is its colour (the rest is the glyph's edge on black)."""
    shot = base64.b64decode(tools.call("Page.captureScreenshot", format="png")["data"])
    if keep:
        with open(os.path.join(keep, name), "wb") as file:
            file.write(shot)
    width, height, pixels = png_pixels(shot)
    left, top, box_width, box_height, columns, rows = tools.evaluate(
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
                check(pixel == (0, 0, 0), f"the blank at row {picture['logoRow'] + index} column {column} is {pixel}")
            elif color in seen:
                seen[color].append(pixel[0])
    check(brightest(rows, columns)[0] == (0, 0, 0) and brightest(1, 1)[0] == (0, 0, 0), "the terminal is not black")
    grey, white = seen[8], seen[15]
    check(grey and white, "the logo has no dark grey or no bright white cells")
    grey_right = sum(0x48 <= value <= 0x58 for value in grey)
    white_right = sum(value >= 0xE8 for value in white)
    check(grey_right >= 0.9 * len(grey) and max(grey) <= 0x60,
          f"the dark grey panel: {grey_right} of {len(grey)} glyphs at #555555, the brightest {max(grey):#x}")
    check(white_right >= 0.9 * len(white), f"the bright white letters: {white_right} of {len(white)} glyphs at #ffffff")
    return (f"{name}: {width} x {height} pixels, terminal {box_width} x {box_height}: {grey_right} of {len(grey)} "
            f"glyphs dark grey, {white_right} of {len(white)} bright white, on black")


# ---- a relay that splits the first UTF-8 glyph the door sends across two sends ----

class SplittingRelay:
    def __init__(self, door_port):
        self.door_port = door_port
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.release = threading.Event()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        browser, _ = self.listener.accept()
        door = socket.create_connection(("127.0.0.1", self.door_port))
        threading.Thread(target=self.pipe, args=(browser, door), daemon=True).start()
        split = False
        while True:
            data = door.recv(65536)
            if not data:
                break
            if not split:
                lead = data.find(kSplitGlyph)
                if lead >= 0:
                    split = True
                    browser.sendall(data[:lead + 1])
                    self.release.wait(kWaitLimit)
                    data = data[lead + 1:]
            browser.sendall(data)
        browser.close()

    @staticmethod
    def pipe(source, sink):
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)


# ---- the cases ----

def open_page(tools, bridge_port):
    tools.call("Page.navigate", url=f"http://127.0.0.1:{bridge_port}/")


def wait_for_picture(tools, picture, what):
    tools.wait_for(f"(() => {{ const s = {kReadScreen}; return s && s.rows[3].text.trim() !== ''; }})()", what)
    deadline = time.monotonic() + kWaitLimit
    screen = None
    while time.monotonic() < deadline:
        screen = tools.evaluate(kReadScreen)
        if shows_logo(screen, picture):
            return screen
        time.sleep(0.05)
    raise Failure(f"{what}: {logo_difference(screen, picture)}")


def connects_and_shows_the_logo(tools, picture, bridge_port, keep):
    open_page(tools, bridge_port)
    wait_for_picture(tools, picture, "the page shows the logo and the ornaments")
    return check_screenshot(tools, picture, keep, "title.png")


def the_marquee_moves(tools, picture):
    start = picture["marqueeColumn"] - 1
    row = picture["marqueeRow"] - 1
    # Sampled in the page, so that the protocol's round trips do not hide frames.
    frames = tools.evaluate(f"""new Promise((done) => {{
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
    steps = [later["at"] - earlier["at"] for earlier, later in zip(frames[1:], frames[2:])]
    steps.sort()
    median = steps[len(steps) // 2]
    check(70 <= median <= 250, f"the marquee's frames are {median:.0f} ms apart (median)")
    return f"{len(frames)} marquee states in {kMarqueeSeconds} s, {median:.0f} ms apart (median), offsets {offsets[0]}..{offsets[-1]}"


def a_resize_redraws_the_picture(tools, picture):
    # The page's own copy cleared, as if it had lost it: only the door's repaint
    # for the new size can bring the logo back.
    tools.evaluate("window.doorTerminal.write('\\x1b[H\\x1b[2J')")
    tools.wait_for(f"(() => {{ const s = {kReadScreen}; return s.rows[3].text.trim() === ''; }})()",
                   "the page's terminal cleared locally")
    tools.evaluate("window.doorTerminal.resize(100, 30)")
    screen = wait_for_picture(tools, picture, "the picture drawn again after a resize")
    check(screen["columns"] == 100 and len(screen["rows"]) == 30, "the page's terminal is not 100 x 30")
    return "resize to 100 x 30: the logo and the ornaments drawn again"


def escape_ends_it(tools, picture, keep):
    # The credit's first cell watched in the page from before the key: its shades.
    row, column = picture["creditRow"] - 1, picture["creditColumn"] - 1
    tools.evaluate(f"""(() => {{
      window.creditShades = [];
      const watch = setInterval(() => {{
        const buffer = window.doorTerminal._core.buffer, cell = buffer.lines.get(buffer.ydisp + {row}).get({column});
        const shade = cell[1] === {json.dumps(picture['credit'][0])} ? (cell[0] >> 9) & 0x1ff : null;
        if (shade !== null && window.creditShades[window.creditShades.length - 1] !== shade) window.creditShades.push(shade);
        if (!document.getElementById('status').hidden) clearInterval(watch);
      }}, {kSampleMilliseconds});
    }})()""")
    tools.evaluate("window.doorTerminal.focus()")
    for kind in ("rawKeyDown", "keyUp"):
        tools.call("Input.dispatchKeyEvent", type=kind, key="Escape", code="Escape",
                   windowsVirtualKeyCode=kEscapeCode, nativeVirtualKeyCode=kEscapeCode)
    status = tools.wait_for(kStatus, "the page says that the connection closed")
    check("closed" in status, f"the page says {status!r}")
    screen = tools.evaluate(kReadScreen)
    credit = screen["rows"][picture["creditRow"] - 1]
    start = picture["creditColumn"] - 1
    shown = credit["text"][start:start + len(picture["credit"])]
    check(shown == picture["credit"], f"the credit reads {shown!r}")
    colors = set(credit["colors"][start:start + len(picture["credit"])])
    check(colors == {terminal_color(picture["creditShades"][-1])}, f"the credit is in colours {colors}")
    check(marquee_window(screen, picture).strip() == "", "the marquee is still there")
    shades = tools.evaluate("window.creditShades")
    fade = [terminal_color(shade) for shade in picture["creditShades"]]
    check(shades and shades[-1] == fade[-1] and all(shade in fade for shade in shades) and
          [fade.index(shade) for shade in shades] == sorted(fade.index(shade) for shade in shades),
          f"the credit's shades: {shades}, not in the order {fade}")
    if keep:
        with open(os.path.join(keep, "credit.png"), "wb") as file:  # what the caller is left with
            file.write(base64.b64decode(tools.call("Page.captureScreenshot", format="png")["data"]))
    return f"Escape: the credit fades in through {shades}, the page says {status!r}"


def connects_again(tools, picture):
    tools.evaluate("document.getElementById('again').click()")
    wait_for_picture(tools, picture, "the title again after Connect again")
    check(tools.evaluate(kStatus) == "", "the page still says that the connection closed")
    return "Connect again: the title again"


def a_split_glyph_shows_whole(tools, picture, relay_bridge_port, relay):
    tools.call("Page.addScriptToEvaluateOnNewDocument", source=kRecordMessages)
    open_page(tools, relay_bridge_port)
    # The glyph's lead byte has reached the page at the end of a message, its rest held.
    ends_in_lead = f"window.doorMessages.findIndex((m) => m[m.length - 1] === {kSplitGlyph[0]})"
    tools.wait_for(f"window.doorMessages && {ends_in_lead} >= 0", "the page got the first byte of a glyph alone")
    relay.release.set()
    wait_for_picture(tools, picture, "the page shows the logo whole after a glyph split across messages")
    split, after = tools.evaluate(f"(() => {{ const i = {ends_in_lead}, m = window.doorMessages;"
                                  " return [i, m[i + 1] ? m[i + 1][0] : null]; })()")
    check(after is not None and 0x80 <= after <= 0xBF, f"the message after the split begins with {after}")
    return f"a glyph's lead byte at the end of message {split + 1}, its rest in the next: the logo whole"


def run(arguments, scratch):
    with open(os.path.join(scratch, "picture.json"), "wb") as file:
        subprocess.run([arguments.picture], stdout=file, check=True)
    with open(os.path.join(scratch, "picture.json")) as file:
        picture = json.load(file)
    for path in (os.path.join(arguments.web, "index.html"), os.path.join(arguments.web, "xterm", "public", "Terminal.js"),
                 os.path.join(arguments.web, "xterm.css")):
        check(os.path.exists(path), f"{path} is missing: is node-xterm installed, and the page staged?")
    websockify = shutil.which("websockify")
    check(websockify is not None, "websockify is not installed")

    processes = Processes()
    try:
        profile = os.path.join(scratch, "profile")
        os.mkdir(profile)
        tools = start_chromium(processes, profile)
        quiet = subprocess.DEVNULL
        door = processes.start(["socat", "TCP-LISTEN:0,bind=127.0.0.1,reuseaddr,fork",
                                f"EXEC:env LANG=C.UTF-8 {arguments.program},nofork"], stderr=quiet)
        door_port = listening_port(door.pid)
        bridge = processes.start([websockify, "--web", arguments.web, "127.0.0.1:0", f"127.0.0.1:{door_port}"],
                                 stdout=quiet, stderr=quiet)
        bridge_port = listening_port(bridge.pid)
        relay = SplittingRelay(door_port)
        relay_bridge = processes.start([websockify, "--web", arguments.web, "127.0.0.1:0", f"127.0.0.1:{relay.port}"],
                                       stdout=quiet, stderr=quiet)
        relay_bridge_port = listening_port(relay_bridge.pid)

        cases = [
            ("connects and shows the logo", lambda: connects_and_shows_the_logo(tools, picture, bridge_port, arguments.keep)),
            ("the marquee moves", lambda: the_marquee_moves(tools, picture)),
            ("a resize redraws the picture", lambda: a_resize_redraws_the_picture(tools, picture)),
            ("Escape ends it", lambda: escape_ends_it(tools, picture, arguments.keep)),
            ("connects again", lambda: connects_again(tools, picture)),
            ("a split glyph shows whole", lambda: a_split_glyph_shows_whole(tools, picture, relay_bridge_port, relay)),
        ]
        failed = 0
        for name, case in cases:
            try:
                print(f"passed: {name}: {case()}")
            except Failure as failure:
                failed += 1
                print(f"FAILED: {name}: {failure}")
                break  # the cases go on from where the one before left the page
        tools.close()
        return 1 if failed else 0
    finally:
        processes.end()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", required=True)
    parser.add_argument("--picture", required=True, help="the program that prints the expected picture")
    parser.add_argument("--web", required=True, help="the page as installed")
    parser.add_argument("--keep", help="a folder for the screenshots")
    arguments = parser.parse_args()
    scratch = tempfile.mkdtemp(prefix="nightcisterns-web.")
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


if __name__ == "__main__":
    sys.exit(main())
