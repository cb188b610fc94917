"""The real program in Xvfb with a tray host: the tray icon and its menu, the command keys (the
window's own, and grabbed for the whole desktop when the settings say so) and the mini window.
Only 127.0.0.1 is monitored.

Xvfb runs without a window manager, so nothing iconifies a window when asked; the tests do what
a window manager does on minimize (WM_STATE Iconic, then unmap) and on showing a window again
(WM_STATE Normal).
"""

import os
import re
import subprocess
import sys
import threading
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402

def artifacts_path(name):
    return harness.artifacts_dir() / name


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

# Another program: a plain X window that prints each character key pressed in it as "<key> ctrl"
# or "<key>" (modifier keys alone are not printed).
OTHER_PROGRAM = (
    "from Xlib import X, display\n"
    "d = display.Display()\n"
    "s = d.screen()\n"
    "w = s.root.create_window(20, 20, 320, 200, 0, s.root_depth, X.InputOutput, X.CopyFromParent,\n"
    "                         background_pixel=s.white_pixel, event_mask=X.KeyPressMask)\n"
    "w.set_wm_name('Other program')\n"
    "w.map()\n"
    "d.sync()\n"
    "print(w.id, flush=True)\n"
    "while True:\n"
    "    e = d.next_event()\n"
    "    if e.type == X.KeyPress:\n"
    "        symbol = d.keycode_to_keysym(e.detail, 0)\n"
    "        if 32 < symbol < 127:\n"
    "            print(chr(symbol) + (' ctrl' if e.state & X.ControlMask else ''), flush=True)\n"
)

GRAB_SETTING = "[Ping setting]\r\nglobalhotkeys=1\r\n"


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
        """"green", "amber" or "red": the icon's centre pixel in a screenshot kept as `name`."""
        centre = self.tray_icon()
        self.assertIsNotNone(centre)
        r, g, b = self.pixel(self.display.screenshot(name), centre)
        if g > r:
            return "green"
        return "amber" if r > 200 and g > 120 and b < 80 else "red"

    def minimize(self, window):
        self.x("xdotool", "windowminimize", str(window), check=False)
        subprocess.run(["/usr/bin/python3", "-c", WM_STATE, str(window), "3"],
                       env=self.display.env(), check=True)

    def shown_again(self, window):
        subprocess.run(["/usr/bin/python3", "-c", WM_STATE, str(window), "1"],
                       env=self.display.env(), check=True)

    def start(self, settings=None, entries=("127.0.0.1",)):
        program = harness.Program(self.display, list(entries), settings=settings)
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
        # The panel makes room for the icon before it paints it.
        self.assertTrue(harness.wait_for(lambda: self.icon_colour("shell-tray-icon-green.png") == "green", 10))
        self.x("xdotool", "mousemove", str(centre[0]), str(centre[1]), "click", "1")
        self.assertTrue(harness.wait_for(lambda: self.mapped(window), 10), "a left click did not restore")
        self.assertTrue(harness.wait_for(lambda: self.tray_icon() is None, 10), "the icon stayed")
        self.shown_again(window)
        # Minimized a second time, it goes into the tray again.
        self.hide_into_tray(window)

    def test_a_host_that_is_down_turns_the_tray_and_the_mini_window_red(self):
        # Monitoring runs: loopback answers, the lab's silent host never does.
        program, window = self.start(entries=("127.0.0.1", harness.lab_hosts()["silent"]))
        self.hide_into_tray(window)
        self.assertTrue(harness.wait_for(lambda: program.stats().get("tray_icon") == "REDICO", 40),
                        f"the tray did not turn red: {program.stats()}")
        stats = program.stats()
        self.assertEqual(stats.get("running"), "1")
        self.assertEqual(stats.get("mini_shade"), "red")
        self.assertTrue(harness.wait_for(lambda: self.icon_colour("shell-tray-host-down.png") == "red", 10))
        mini = self.mini_window()
        x, y, width, height, shown = self.geometry(mini)
        r, g, b = self.pixel(artifacts_path("shell-tray-host-down.png"), (x + width - 9, y + height - 9))
        self.assertTrue(r > 180 and g < 100, f"the mini window's lamp is {(r, g, b)}")
        self.assertTrue(program.row("127.0.0.1")[1] != "", "loopback did not answer")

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

    def other_program(self):
        """Starts the other program; returns its window and the list its keys are appended to."""
        process = subprocess.Popen(["/usr/bin/python3", "-c", OTHER_PROGRAM], env=self.display.env(),
                                   stdout=subprocess.PIPE, text=True)
        self.addCleanup(process.wait, 5)
        self.addCleanup(process.kill)
        window = process.stdout.readline().strip()
        self.assertTrue(window.isdigit(), "the other program did not start")
        keys = []
        threading.Thread(target=lambda: keys.extend(line.strip() for line in process.stdout), daemon=True).start()
        return window, keys

    def our_windows(self):
        """The mapped windows of the program other than the main window and the mini window."""
        found = []
        for window in self.x("xdotool", "search", "--onlyvisible", "--name", ".", check=False).split():
            name = self.x("xdotool", "getwindowname", window, check=False).strip()
            if name not in ("Tarnvik", "Tarnvik mini", "Other program", ""):
                found.append(name)
        return found

    def test_without_the_setting_other_programs_keep_their_keys(self):
        program, window = self.start()
        other, keys = self.other_program()
        before = self.our_windows()
        self.x("xdotool", "windowfocus", "--sync", other)
        self.x("xdotool", "key", "ctrl+s", "ctrl+p", "ctrl+o")
        self.assertTrue(harness.wait_for(lambda: len(keys) >= 3, 10), f"the other program got {keys}")
        self.assertEqual(keys[:3], ["s ctrl", "p ctrl", "o ctrl"])
        time.sleep(1.5)  # time enough for a dialog to map or a Stop to show, were they taken
        self.display.screenshot("shell-keys-other-program.png")
        self.assertEqual(program.stats().get("running"), "1", "Ctrl+P in another program stopped monitoring")
        self.assertEqual(self.our_windows(), before, "Ctrl+S or Ctrl+O in another program opened a dialog")

        # In our own window the same keys are its commands.
        self.x("xdotool", "windowfocus", "--sync", window)
        self.x("xdotool", "key", "ctrl+p")
        self.assertTrue(harness.wait_for(lambda: program.stats().get("running") == "0", 10), "Ctrl+P in the window")
        self.x("xdotool", "key", "ctrl+t")
        self.assertTrue(harness.wait_for(lambda: program.stats().get("running") == "1", 10), "Ctrl+T in the window")
        self.assertEqual(keys[3:], [], "keys typed into our window reached the other program")

    def test_hot_keys_stop_and_start_while_hidden(self):
        # The desktop-wide grab is a setting; this test turns it on.
        program, window = self.start(settings=GRAB_SETTING)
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
