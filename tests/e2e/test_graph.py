"""The detail window's latency graph on a real display, watching the lab's lossy host: its
replies drawn as green points and its losses as red marks, below the window's controls."""

import re
import subprocess
import time
import unittest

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


if __name__ == "__main__":
    unittest.main()
