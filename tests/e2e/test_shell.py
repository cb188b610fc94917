"""The real program in Xvfb with a tray host: the tray icon and its menu, the hot keys and the
mini window. Only 127.0.0.1 is monitored.

Xvfb runs without a window manager, so nothing iconifies a window when asked; the tests do what
a window manager does on minimize (WM_STATE Iconic, then unmap) and on showing a window again
(WM_STATE Normal).
"""

import os
import re
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402

WM_STATE = (
    "import sys\n"
    "from Xlib import display\n"
    "d = display.Display()\n"
    "w = d.create_resource_object('window', int(sys.argv[1]))\n"
    "state = int(sys.argv[2])\n"
    "atom = d.intern_atom('WM_STATE')\n"
    "w.change_property(atom, atom, 32, [state, 0])\n"
    "if state == 3:\n"
    "    w.unmap()\n"
    "d.flush()\n"
)


class ShellOnADesktop(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = harness.Display()
        cls.trayer = subprocess.Popen(
            ["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request", "--height", "24"],
            env=cls.display.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        if cls.trayer.poll() is None:
            cls.trayer.terminate()
            cls.trayer.wait(5)
        cls.display.close()

    # ---- the desktop, through xdotool and xwininfo

    def x(self, *args, check=True):
        env = {"DISPLAY": self.display.name, "PATH": os.environ["PATH"]}
        return subprocess.run(list(args), env=env, capture_output=True, text=True, check=check).stdout

    def geometry(self, window):
        """(x, y, width, height, mapped) of a window."""
        info = self.x("xwininfo", "-id", str(window), check=False)
        left = re.search(r"Absolute upper-left X:\s+(-?\d+)", info)
        top = re.search(r"Absolute upper-left Y:\s+(-?\d+)", info)
        width = re.search(r"Width:\s+(\d+)", info)
        height = re.search(r"Height:\s+(\d+)", info)
        if not (left and top and width and height):
            return None
        return (int(left[1]), int(top[1]), int(width[1]), int(height[1]), "IsViewable" in info)

    def main_window(self):
        """The main window: the largest window named Tarnvik (Qt also makes a 1 x 1 leader)."""
        best = None
        for window in self.x("xdotool", "search", "--name", "^Tarnvik$", check=False).split():
            g = self.geometry(window)
            if g and g[2] > 100 and (best is None or g[2] > best[1][2]):
                best = (window, g)
        return best[0] if best else None

    def mini_window(self):
        ids = self.x("xdotool", "search", "--name", "^Tarnvik mini", check=False).split()
        return ids[0] if ids else None

    def mapped(self, window):
        g = self.geometry(window)
        return bool(g and g[4])

    def tray_icon(self):
        """The centre of the icon that trayer's panel holds, or None while the panel is empty."""
        for window in self.x("xdotool", "search", "--class", "trayer", check=False).split():
            g = self.geometry(window)
            # The panel sits at the bottom edge and widens by one icon (22 px) per docked icon.
            if g and g[4] and g[3] == 24 and g[2] >= 22 and g[1] + g[3] == 768:
                return (g[0] + g[2] - 12, g[1] + 12)
        return None

    def pixel(self, shot, point):
        out = subprocess.run(["convert", str(shot), "-crop", f"1x1+{point[0]}+{point[1]}", "-depth", "8", "txt:-"],
                             capture_output=True, text=True, check=True).stdout
        found = re.search(r"\((\d+),(\d+),(\d+)", out.splitlines()[-1])
        return tuple(int(v) for v in found.groups())

    def icon_colour(self, name):
        """"green" or "red": the icon's centre pixel in a screenshot kept as `name`."""
        centre = self.tray_icon()
        self.assertIsNotNone(centre)
        r, g, b = self.pixel(self.display.screenshot(name), centre)
        return "green" if g > r else "red"

    def minimize(self, window):
        self.x("xdotool", "windowminimize", str(window), check=False)
        subprocess.run(["/usr/bin/python3", "-c", WM_STATE, str(window), "3"],
                       env=self.display.env(), check=True)

    def shown_again(self, window):
        subprocess.run(["/usr/bin/python3", "-c", WM_STATE, str(window), "1"],
                       env=self.display.env(), check=True)

    def start(self):
        program = harness.Program(self.display, ["127.0.0.1"])
        self.addCleanup(program.stop)
        self.assertTrue(harness.wait_for(lambda: program.stats().get("running") == "1", 30),
                        f"monitoring did not start: {program.stats()}")
        window = harness.wait_for(self.main_window, 15)
        self.assertIsNotNone(window)
        self.assertTrue(harness.wait_for(lambda: self.mapped(window), 10))
        return program, window

    def hide_into_tray(self, window):
        self.minimize(window)
        self.assertTrue(harness.wait_for(lambda: not self.mapped(window), 10), "the window stayed on screen")
        centre = harness.wait_for(self.tray_icon, 10)
        self.assertIsNotNone(centre, "no icon in the tray")
        return centre

    # ---- the tests

    def test_minimize_hides_into_the_tray_and_a_left_click_restores(self):
        program, window = self.start()
        self.display.screenshot("shell-main-window.png")
        centre = self.hide_into_tray(window)
        self.assertEqual(self.icon_colour("shell-tray-icon-green.png"), "green")
        self.x("xdotool", "mousemove", str(centre[0]), str(centre[1]), "click", "1")
        self.assertTrue(harness.wait_for(lambda: self.mapped(window), 10), "a left click did not restore")
        self.assertTrue(harness.wait_for(lambda: self.tray_icon() is None, 10), "the icon stayed")
        self.shown_again(window)
        # Minimized a second time, it goes into the tray again.
        self.hide_into_tray(window)

    def test_tray_menu_stop_turns_the_icon_red(self):
        program, window = self.start()
        centre = self.hide_into_tray(window)
        self.x("xdotool", "mousemove", str(centre[0]), str(centre[1]), "click", "3")
        time.sleep(0.5)  # let the menu map before its picture is taken and keys go to it
        self.display.screenshot("shell-tray-menu.png")
        self.x("xdotool", "key", "Down", "Down", "Return")  # "Ping", "Stop"
        self.assertTrue(harness.wait_for(lambda: program.stats().get("running") == "0", 10),
                        f"Stop did not stop: {program.stats()}")
        self.assertTrue(harness.wait_for(lambda: self.icon_colour("shell-tray-icon-red.png") == "red", 10))
        self.assertFalse(self.mapped(window))

    def test_hot_keys_stop_and_start_while_hidden(self):
        program, window = self.start()
        self.hide_into_tray(window)
        self.x("xdotool", "key", "ctrl+p")
        self.assertTrue(harness.wait_for(lambda: program.stats().get("running") == "0", 10), "Ctrl+P")
        self.assertTrue(harness.wait_for(lambda: self.icon_colour("shell-hotkey-stopped.png") == "red", 10))
        self.x("xdotool", "key", "ctrl+t")
        self.assertTrue(harness.wait_for(lambda: program.stats().get("running") == "1", 10), "Ctrl+T")
        self.assertTrue(harness.wait_for(lambda: self.icon_colour("shell-hotkey-running.png") == "green", 10))
        self.assertFalse(self.mapped(window))

    def test_mini_window_place_double_click_and_exit(self):
        program, window = self.start()
        mini = harness.wait_for(self.mini_window, 10)
        self.assertIsNotNone(mini)
        x, y, width, height, shown = self.geometry(mini)
        self.assertTrue(shown)
        self.assertEqual((width, height), (33, 33))
        self.assertEqual((1024 - x, 768 - y), (150, 150))
        self.display.screenshot("shell-mini-window.png")
        middle = (str(x + 16), str(y + 16))

        self.x("xdotool", "mousemove", *middle, "click", "--repeat", "2", "--delay", "80", "1")
        self.assertTrue(harness.wait_for(lambda: not self.mapped(window), 10), "double click did not hide")
        self.assertIsNotNone(harness.wait_for(self.tray_icon, 10))
        self.x("xdotool", "mousemove", *middle, "click", "--repeat", "2", "--delay", "80", "1")
        self.assertTrue(harness.wait_for(lambda: self.mapped(window), 10), "double click did not show")
        self.assertTrue(harness.wait_for(lambda: self.tray_icon() is None, 10))

        # The menu's last item, "Exit", closes the program; with no send setting there is no mail.
        self.x("xdotool", "mousemove", *middle, "click", "3")
        time.sleep(0.5)
        self.display.screenshot("shell-mini-menu.png")
        self.x("xdotool", "key", *(["Down"] * 8), "Return")
        self.assertEqual(program.wait(15), 0, "Exit did not end the program")


if __name__ == "__main__":
    unittest.main(verbosity=2)
