"""Drives the detail window of the real program the way a user does, and reads its probe file.

The main window's layout (no window manager under Xvfb, so no frame): the address list's
first row lies 132 px below the window's top, rows 14 px apart; the "Stop" button's centre
is at (320, 84), the interval field's at (124, 84). The detail window's "Detail Info" button sits 254 px from its left and
34 px above its bottom, less the latency graph of 190 px below it; the packet-info window's "Close" button at (253, 303).
"""

import os
import re
import struct
import subprocess
import tempfile
from collections import Counter, defaultdict, deque
from pathlib import Path

import harness

FIRST_ROW_Y = 132
ROW_HEIGHT = 14
ROW_X = 35
STOP_BUTTON = (320, 84)
INTERVAL_FIELD = (124, 84)
DETAIL_INFO_FROM_LEFT = 254
GRAPH_HEIGHT = 190
DETAIL_INFO_FROM_BOTTOM = 34 + GRAPH_HEIGHT
INFO_CLOSE_BUTTON = (253, 303)


def xdotool(program, *args):
    result = subprocess.run(["xdotool", *args], env=program._xenv(), capture_output=True, text=True, check=False)
    return result.stdout


def geometry(program, window):
    """(x, y, width, height) of a window."""
    values = {}
    for line in xdotool(program, "getwindowgeometry", "--shell", str(window)).splitlines():
        key, _, value = line.partition("=")
        values[key] = int(value)
    return values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]


def find_window(program, pattern):
    ids = xdotool(program, "search", "--onlyvisible", "--name", pattern).split()
    return ids[0] if ids else None


def click(program, x, y, repeat=1):
    xdotool(program, "mousemove", "--sync", str(x), str(y))
    xdotool(program, "click", "--repeat", str(repeat), "--delay", "120", "1")


def main_window(program):
    return find_window(program, "^Tarnvik$")


def double_click_row(program, index):
    x, y, _, _ = geometry(program, main_window(program))
    click(program, x + ROW_X, y + FIRST_ROW_Y + ROW_HEIGHT * index, repeat=2)


def click_stop(program):
    x, y, _, _ = geometry(program, main_window(program))
    click(program, x + STOP_BUTTON[0], y + STOP_BUTTON[1])


def type_interval(program, text):
    """Types a new interval into the main window's field and leaves it with Enter."""
    x, y, _, _ = geometry(program, main_window(program))
    click(program, x + INTERVAL_FIELD[0], y + INTERVAL_FIELD[1])
    xdotool(program, "key", "ctrl+a", "BackSpace")
    xdotool(program, "type", "--delay", "50", text)
    xdotool(program, "key", "Return")


def detail_window(program):
    return find_window(program, "^Details$")


def info_window(program):
    return find_window(program, "^Detail Info")


def click_detail_info(program, window):
    x, y, _, height = geometry(program, window)
    click(program, x + DETAIL_INFO_FROM_LEFT, y + height - DETAIL_INFO_FROM_BOTTOM)


def click_info_close(program, window):
    x, y, _, _ = geometry(program, window)
    click(program, x + INFO_CLOSE_BUTTON[0], y + INFO_CLOSE_BUTTON[1])


def move_window(program, window, x, y):
    xdotool(program, "windowmove", "--sync", str(window), str(x), str(y))


class Snapshot:
    """One write of detail.txt: the labels by name, the running threads and the rows."""

    def __init__(self, text):
        self.labels = {}
        self.rows = []
        lines = text.split("\n")
        index = 0
        while index < len(lines):
            key, _, value = lines[index].partition("=")
            index += 1
            if key == "rows":
                self.rows = [line.split("\t") for line in lines[index:index + int(value)]]
                break
            self.labels[key] = value
        self.open = self.labels.get("open") == "1"
        self.threads = int(self.labels.get("threads", "-1"))

    def number(self, label):
        """The first whole number after the label's caption, or None."""
        text = self.labels.get(label, "")
        found = re.search(r":\s*(-?\d+)", text)
        return int(found.group(1)) if found else None

    def times(self):
        return [int(row[2]) for row in self.rows]


def snapshot(program):
    try:
        return Snapshot((program.probe / "detail.txt").read_text(encoding="utf-8"))
    except FileNotFoundError:
        return None


def open_on_row(program, index, timeout=20):
    """Double-clicks a row of the main list until a detail window is there; returns its id."""

    def opened():
        window = detail_window(program)
        if window:
            return window
        double_click_row(program, index)
        return harness.wait_for(lambda: detail_window(program), 3)

    return harness.wait_for(opened, timeout, step=0.5)


def lab():
    prefix = os.environ.get("TVK_PREFIX", "tvk")
    return prefix, os.environ.get("TVK_LAB", f"{prefix}-lab")


class PcapCapture:
    """tcpdump writing the ICMP packets of one lab link (in the lab namespace) to a file."""

    def __init__(self, link):
        _, namespace = lab()
        self.path = Path(tempfile.mkstemp(prefix="tarnvik-capture-", suffix=".pcap")[1])
        self.err = Path(tempfile.mkstemp(prefix="tarnvik-capture-", suffix=".err")[1])
        self.process = subprocess.Popen(
            ["ip", "netns", "exec", namespace, "tcpdump", "-i", link, "-n", "-U", "-B", "65536", "-s", "96",
             "-w", str(self.path), "icmp"],
            stdout=subprocess.DEVNULL, stderr=open(self.err, "w"))
        if not harness.wait_for(lambda: b"listening on" in self.err.read_bytes(), 10):
            self.stop()
            raise RuntimeError(f"tcpdump did not start: {self.err.read_text(errors='replace')}")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)
        return self.err.read_text(errors="replace")

    def remove(self):
        """Stops the capture and deletes its files."""
        self.stop()
        self.path.unlink(missing_ok=True)
        self.err.unlink(missing_ok=True)

    def packets(self):
        """(time in s, source, destination, type, identifier, echoed time stamp) of each ICMP echo."""
        data = self.path.read_bytes()
        magic = struct.unpack("<I", data[:4])[0]
        nano = magic == 0xA1B23C4D
        linktype = struct.unpack("<I", data[20:24])[0]
        offset_link = {1: 14, 113: 16, 276: 20}[linktype]
        out = []
        pos = 24
        while pos + 16 <= len(data):
            seconds, fraction, caplen, _ = struct.unpack("<IIII", data[pos:pos + 16])
            frame = data[pos + 16:pos + 16 + caplen]
            pos += 16 + caplen
            packet = frame[offset_link:]
            if len(packet) < 20 + 12 or packet[9] != 1:
                continue
            header = (packet[0] & 0x0F) * 4
            message = packet[header:]
            if message[0] not in (0, 8):
                continue
            identifier = message[4] | message[5] << 8
            stamp = struct.unpack("<I", message[8:12])[0]
            when = seconds + fraction / (1e9 if nano else 1e6)
            out.append((when, bytes(packet[12:16]), bytes(packet[16:20]), message[0], identifier, stamp))
        return out


def ipbytes(text):
    return bytes(int(part) for part in text.split("."))


def wire(capture, target):
    """The detail window's requests and replies on the wire: the identifier that sent most
    requests to the target is the window's sending thread."""
    packets = capture.packets()
    address = ipbytes(target)
    requests = Counter(p[4] for p in packets if p[3] == 8 and p[2] == address)
    if not requests:
        return None
    identifier = requests.most_common(1)[0][0]
    sent = [p for p in packets if p[3] == 8 and p[2] == address and p[4] == identifier]
    replies = [p for p in packets if p[3] == 0 and p[1] == address and p[4] == identifier]
    # Each reply paired with the earliest unanswered request carrying the same time stamp.
    waiting = defaultdict(deque)
    for p in sent:
        waiting[p[5]].append(p[0])
    times = []
    for p in replies:
        queue = waiting.get(p[5])
        times.append((p[0] - queue.popleft()) * 1000 if queue else None)
    return {"identifier": identifier, "requests": len(sent), "replies": len(replies), "times": times}
