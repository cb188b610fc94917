"""The detail window's latency graph on a real display, watching the lab's lossy host: its
replies drawn as green points and its losses as red marks, below the window's controls. And the
same graph zoomed out to a day of history that the test wrote into the history file first."""

import re
import shutil
import sqlite3
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import detailwindow
import harness


def colour_counts(image, x, y, width, height):
    """(green, red) pixel counts in a part of a screenshot."""
    out = subprocess.run(["convert", str(image), "-crop", f"{width}x{height}+{x}+{y}", "+repage", "-depth", "8", "txt:-"],
                         capture_output=True, text=True, check=True).stdout
    green = red = 0
    for match in re.finditer(r"^\d+,\d+: \((\d+),(\d+),(\d+)", out, re.MULTILINE):
        r, g, b = (int(v) for v in match.groups())
        if g > 180 and r < 120 and b < 120:
            green += 1
        elif r > 200 and g < 110 and b < 110:
            red += 1
    return green, red


HISTORY_SCHEMA = """
CREATE TABLE host(id INTEGER PRIMARY KEY, entry TEXT NOT NULL, address TEXT NOT NULL, UNIQUE(entry, address));
CREATE TABLE rtt(age INTEGER NOT NULL, host INTEGER NOT NULL, start INTEGER NOT NULL,
 sent INTEGER NOT NULL, answered INTEGER NOT NULL,
 mn INTEGER, p10 INTEGER, p25 INTEGER, p50 INTEGER, p75 INTEGER, p90 INTEGER, mx INTEGER, total INTEGER,
 PRIMARY KEY(age, host, start)) WITHOUT ROWID;
PRAGMA user_version=1;
"""


def seed_day(home, entry, outage_hours_ago):
    """Writes a day of one-minute rows for `entry` into the history file of `home`: 20 requests a
    minute answered in about 20 ms, none answered in the hour `outage_hours_ago` hours back."""
    folder = home / ".local" / "share" / "tarnvik"
    folder.mkdir(parents=True, exist_ok=True)
    db = sqlite3.connect(folder / "history.db")
    db.executescript(HISTORY_SCHEMA)
    db.execute("INSERT INTO host(id, entry, address) VALUES(1, ?, ?)", (entry, entry))
    now = int(time.time()) // 60 * 60
    outage = range(now - outage_hours_ago * 3600, now - (outage_hours_ago - 1) * 3600)
    for start in range(now - 86400, now, 60):
        if start in outage:
            row = (20, 0, 0, 0, 0, 0, 0, 0, 0, 0)
        else:
            row = (20, 20, 15000, 17000, 18500, 20000, 21500, 23000, 30000, 400000)
        db.execute("INSERT INTO rtt VALUES(60, 1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", (start, *row))
    db.commit()
    db.close()
    (folder / "history.db").chmod(0o666)
    folder.chmod(0o777)


class GraphTest(unittest.TestCase):
    def test_detail_graph_shows_replies_and_losses(self):
        lab = harness.lab_hosts()
        display = harness.Display(1024, 900)
        self.addCleanup(display.close)
        settings = "[Ping setting]\r\ninterval=1\r\ndatalength=8\r\n"
        program = harness.Program(display, entries=[lab["lossy"]], settings=settings)
        self.addCleanup(program.stop)
        self.assertIsNotNone(harness.wait_for(lambda: detailwindow.main_window(program), 20))
        window = detailwindow.open_on_row(program, 0)
        self.assertIsNotNone(window, "the detail window opens")
        detailwindow.move_window(program, window, 0, 0)
        x, y, width, height = detailwindow.geometry(program, window)
        self.assertGreaterEqual(height, 565 + detailwindow.GRAPH_HEIGHT - 2, "the window grew for the graph")
        # Requests every 100 ms for 20 s: about 100 replies and 100 losses; a loss is marked
        # once its request has waited 5 s.
        time.sleep(20)
        shot = display.screenshot("detail-graph.png")
        graph_top = y + height - 19 - detailwindow.GRAPH_HEIGHT
        green, red = colour_counts(shot, x, graph_top, width, detailwindow.GRAPH_HEIGHT)
        # 20 s are a few pixels of the 10 minutes: points and marks overlap there.
        self.assertGreater(green, 20, "reply points")
        self.assertGreater(red, 10, "loss marks")
        # The controls above keep their places: the list's part of the window has no red marks.
        green_above, red_above = colour_counts(shot, x, y + 260, width, 240)
        self.assertEqual(red_above, 0)

    def test_detail_graph_zooms_out_to_a_day_of_history(self):
        lab = harness.lab_hosts()
        display = harness.Display(1024, 900)
        self.addCleanup(display.close)
        # The history is written before the program starts, in the home it starts in.
        home = Path(tempfile.mkdtemp(prefix="tarnvik-e2e-home-"))
        self.addCleanup(shutil.rmtree, home, ignore_errors=True)
        home.chmod(0o777)
        seed_day(home, lab["answer"], outage_hours_ago=12)
        program = harness.Program(display, entries=[lab["answer"]], home=home)
        self.addCleanup(program.stop)
        self.assertIsNotNone(harness.wait_for(lambda: detailwindow.main_window(program), 20))
        window = detailwindow.open_on_row(program, 0)
        self.assertIsNotNone(window, "the detail window opens")
        detailwindow.move_window(program, window, 0, 0)
        x, y, width, height = detailwindow.geometry(program, window)
        graph_top = y + height - 19 - detailwindow.GRAPH_HEIGHT
        # Two turns of the wheel towards the user: from 10 minutes to an hour, then to a day.
        detailwindow.xdotool(program, "mousemove", "--sync", str(x + width // 2), str(graph_top + 90))
        for _ in range(2):
            detailwindow.xdotool(program, "click", "5")
            time.sleep(0.3)
        time.sleep(1)
        shot = display.screenshot("detail-graph-day.png")
        # The plot runs from 44 px after the graph's left to 8 px before its right: a day, so
        # each 24th is an hour. Every hour but the outage's has the green median line; the
        # outage's hour is marked red at the top and has no green.
        left, right = x + 44, x + width - 8
        hour = (right - left) / 24
        green_hours = []
        for h in range(24):
            hx = int(left + h * hour) + 1
            green, red = colour_counts(shot, hx, graph_top + 8, max(int(hour) - 2, 1), detailwindow.GRAPH_HEIGHT - 26)
            green_hours.append(green)
        outage_column = 24 - 12
        self.assertEqual(green_hours[outage_column], 0, f"no replies in the outage's hour: {green_hours}")
        self.assertGreaterEqual(sum(1 for g in green_hours if g > 5), 21, f"replies in the other hours: {green_hours}")
        _, red = colour_counts(shot, int(left + outage_column * hour) + 1, graph_top + 8, max(int(hour) - 2, 1), 8)
        self.assertGreater(red, 10, "the outage is marked at the top")


if __name__ == "__main__":
    unittest.main()
