"""The optional figure columns on a real display, chosen through the settings file, with the
lab's hosts: a screenshot to look at, and the columns' cells checked to carry ink; and columns
chosen in the header's menu that come back after the program is closed and started again."""

import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import detailwindow  # noqa: E402
import harness  # noqa: E402

# The list's header, relative to the main window: just above the first row, over "TTL".
HEADER = (200, detailwindow.FIRST_ROW_Y - 12)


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



class ChosenColumnsKept(harness.ProgramTestCase):
    def start_in(self, home, settings=None):
        program = self.start(None, home=home, settings=settings, extra_env={"XDG_CONFIG_HOME": str(home / ".config")})
        window = harness.wait_for(lambda: detailwindow.main_window(program), 20)
        self.assertIsNotNone(window, "no main window")
        self.assertIsNotNone(harness.wait_for(lambda: "columns" in program.stats(), 20), "no probe write")
        return program, window

    def choose(self, program, window, downs):
        """Right-click on the header and take the entry `downs` places down its menu."""
        x, y, _, _ = detailwindow.geometry(program, window)
        for _ in range(3):
            detailwindow.xdotool(program, "mousemove", "--sync", str(x + HEADER[0]), str(y + HEADER[1]))
            detailwindow.xdotool(program, "click", "3")
            if harness.wait_for(lambda: program.stats().get("popup") == "columnsmenu", 3):
                break
            detailwindow.xdotool(program, "key", "Escape")
        self.assertEqual(program.stats().get("popup"), "columnsmenu", "the header's menu did not open")
        detailwindow.xdotool(program, "key", "--delay", "80", *(["Down"] * downs), "Return")

    def test_columns_chosen_come_back_after_a_restart(self):
        cases = [
            # (case, the settings file beside the program at the first start, or None for none)
            ("settings in the user's folder, none yet", None),
            ("settings file beside the program", "[Ping setting]\r\ninterval=3\r\n"),
        ]
        for case, settings in cases:
            with self.subTest(case):
                home = Path(tempfile.mkdtemp(prefix="tarnvik-e2e-columns-"))
                home.chmod(0o777)
                self.addCleanup(shutil.rmtree, home, True)
                program, window = self.start_in(home, settings)
                self.assertEqual(program.stats().get("columns"), "")
                self.choose(program, window, 1)  # "Loss %"
                self.assertTrue(harness.wait_for(lambda: program.stats().get("columns") == "Loss %", 5),
                                program.stats().get("columns"))
                self.choose(program, window, 3)  # "Min"
                self.assertTrue(harness.wait_for(lambda: program.stats().get("columns") == "Loss %,Min", 5),
                                program.stats().get("columns"))
                program.close_window(window)
                self.assertEqual(program.wait(20), 0, "the program did not end after its window was closed")
                program.stop()

                program, window = self.start_in(home)
                self.assertEqual(program.stats().get("columns"), "Loss %,Min")
                self.display.screenshot("columns-after-restart.png")
                program.close_window(window)
                self.assertEqual(program.wait(20), 0)
                program.stop()


if __name__ == "__main__":
    unittest.main()
