"""The optional figure columns on a real display, chosen through the settings file, with the
lab's hosts: a screenshot to look at, and the columns' cells checked to carry ink."""

import subprocess
import time
import unittest

import harness


def window_geometry(program, window):
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=program._xenv(),
                         capture_output=True, text=True, check=True).stdout
    values = dict(line.split("=", 1) for line in out.split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def bright_pixels(image, x, y, width, height):
    """Pixels brighter than the list's black background in a part of a screenshot."""
    out = subprocess.run(["convert", str(image), "-crop", f"{width}x{height}+{x}+{y}", "+repage", "-colorspace",
                          "Gray", "-threshold", "20%", "-format", "%[fx:mean*w*h]", "info:"],
                         capture_output=True, text=True, check=True).stdout
    return float(out)


class ColumnsTest(unittest.TestCase):
    def test_columns_show_figures_and_times(self):
        lab = harness.lab_hosts()
        display = harness.Display(1200, 700)
        self.addCleanup(display.close)
        settings = "[Ping setting]\r\ninterval=1\r\ndatalength=8\r\n[View]\r\ncolumns=loss,avg,min,max,jitter,times\r\n"
        entries = ["127.0.0.1", lab["answer"], lab["slow"], lab["lossy"], lab["silent"]]
        program = harness.Program(display, entries=entries, settings=settings)
        self.addCleanup(program.stop)
        window = harness.wait_for(program.window_id, 20)
        self.assertIsNotNone(window, "the window appears")
        subprocess.run(["xdotool", "windowmove", window, "0", "0"], env=program._xenv(), check=True)
        subprocess.run(["xdotool", "windowsize", window, "1040", "300"], env=program._xenv(), check=True)
        # Five hosts at 100 ms each: every host is pinged about twice a second.
        time.sleep(25)
        shot = display.screenshot("columns.png")
        x, y, width, height = window_geometry(program, window)
        # The fixed columns end at 530 px; the figures and the line of times lie right of them.
        # The rows start below the menu, tool bar, ping panel and header (about 150 px).
        figures = bright_pixels(shot, x + 540, y + 150, width - 560, height - 190)
        fixed_only = bright_pixels(shot, x + 540, y + 150, 10, height - 190)
        self.assertGreater(figures, 300, "the optional columns carry text and lines")
        self.assertLess(fixed_only, figures)
        self.assertIsNone(program.process.poll())


if __name__ == "__main__":
    unittest.main()
