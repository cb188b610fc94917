"""The main window on a 1440x900 screen at scale factors 1, 1.5 and 2, with the real program in
Xvfb: it opens inside the screen with its menu bar and status bar on it, at its designed size
where that fits. Screenshots of each scale are kept with the artifacts."""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import detailwindow  # noqa: E402
import harness  # noqa: E402

SCREEN = (1440, 900)
# The window's designed size in device-independent pixels.
DESIGNED = (593, 621)


class ScreenFitTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = harness.Display(*SCREEN)

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def test_the_main_window_fits_the_screen_at_every_scale(self):
        for scale in ("1", "1.5", "2"):
            with self.subTest(scale=scale):
                program = harness.Program(self.display, ["127.0.0.1", "127.0.0.2"], args=["--interval", "5"],
                                          extra_env={"QT_SCALE_FACTOR": scale})
                self.addCleanup(program.stop)
                window = harness.wait_for(lambda: detailwindow.main_window(program), 20)
                self.assertIsNotNone(window, "no main window")
                self.assertTrue(harness.wait_for(lambda: len(program.rows() or []) == 2, 20), program.rows())
                x, y, width, height = detailwindow.geometry(program, window)
                self.display.screenshot(f"screen-fit-{scale}.png")
                self.assertGreaterEqual(x, 0)
                self.assertGreaterEqual(y, 0)
                self.assertLessEqual(x + width, SCREEN[0], (x, y, width, height))
                self.assertLessEqual(y + height, SCREEN[1], (x, y, width, height))
                factor = float(scale)
                expected = (round(DESIGNED[0] * factor), round(DESIGNED[1] * factor))
                if expected[1] <= SCREEN[1] - 36 * factor:
                    # Where the screen has room the window keeps its designed size.
                    self.assertEqual((width, height), expected)
                else:
                    # Otherwise it takes the screen's height less room for a frame, not less.
                    self.assertGreater(height, SCREEN[1] - 40 * factor - 2, (x, y, width, height))
                program.stop()


if __name__ == "__main__":
    unittest.main()
