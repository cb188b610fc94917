"""The main window from the keyboard, with the real program in Xvfb: Alt and a menu's letter open
that menu and a letter in it runs an entry, F10 opens the first menu, Shift+F10 and the menu key
open the list's menu for the selection, Enter on a row opens its details, and Enter in "Add an
address" adds the entry. Which menu is open is read from the probe; screenshots show them."""

import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import detailwindow  # noqa: E402
import harness  # noqa: E402

ENTRIES = ["127.0.0.1", "127.0.0.2"]


class KeyboardTest(harness.ProgramTestCase):
    def setUp(self):
        self.program = self.start(ENTRIES, args=["--interval", "5"])
        self.window = harness.wait_for(lambda: detailwindow.main_window(self.program), 20)
        self.assertIsNotNone(self.window, "no main window")
        self.assertTrue(harness.wait_for(lambda: len(self.program.rows() or []) == len(ENTRIES), 20),
                        self.program.rows())

    def key(self, *keys):
        detailwindow.xdotool(self.program, "key", "--delay", "80", *keys)

    def popup(self):
        return self.program.stats().get("popup", "")

    def wait_popup(self, name):
        """True once the menu `name` is open ("" for none), as the probe saw it."""
        return harness.wait_for(lambda: self.popup() == name, 5) is not None

    def click_row(self, index, modifier=None):
        """Clicks a row of the list, which gives the list the focus; `modifier` held (ctrl, shift)."""
        x, y, _, _ = detailwindow.geometry(self.program, self.window)
        at = (x + detailwindow.ROW_X, y + detailwindow.FIRST_ROW_Y + detailwindow.ROW_HEIGHT * index)
        self.program.move_pointer(*at)
        if modifier:
            detailwindow.xdotool(self.program, "keydown", modifier, "click", "1", "keyup", modifier)
        else:
            detailwindow.xdotool(self.program, "click", "1")
        time.sleep(0.3)

    def close_menus(self):
        for _ in range(3):
            if self.popup() == "":
                break
            self.key("Escape")
            time.sleep(0.3)
        self.assertTrue(self.wait_popup(""), f"a menu stayed open: {self.popup()}")
        # The menu bar may keep the keyboard after its menu closed: one more Escape gives it back.
        self.key("Escape")

    def test_keys_open_the_menus(self):
        cases = [
            # (case, keys, the row clicked first or None for no row selected, the menu that opens)
            ("Alt+F: File", ["alt+f"], 0, "File1"),
            ("Alt+E: Edit", ["alt+e"], 0, "Edit1"),
            ("Alt+R: Run", ["alt+r"], 0, "Run1"),
            ("Alt+H: Help", ["alt+h"], 0, "Help2"),
            ("F10: the first menu", ["F10"], 0, "File1"),
            ("Shift+F10 on a selected row", ["shift+F10"], 0, "pmselected"),
            ("menu key on a selected row", ["Menu"], 1, "pmselected"),
            ("menu key with nothing selected", ["Menu"], None, "pmnone"),
            ("Shift+F10 with nothing selected", ["shift+F10"], None, "pmnone"),
        ]
        for case, keys, row, menu in cases:
            with self.subTest(case):
                if row is None:
                    self.click_row(0)
                    self.click_row(0, "ctrl")  # a ctrl-click takes the row out of the selection
                else:
                    self.click_row(row)
                self.key(*keys)
                self.assertTrue(self.wait_popup(menu), f"{keys}: open is {self.popup()!r}, not {menu}")
                self.display.screenshot(f"keyboard-{menu}-{keys[0]}.png")
                self.close_menus()

    def test_a_letter_in_an_open_menu_runs_its_entry_and_enter_adds(self):
        self.click_row(0)
        # Edit > "Add an address" by its letters, then the entry confirmed with Enter.
        self.key("alt+e")
        self.assertTrue(self.wait_popup("Edit1"), self.popup())
        self.key("a")
        dialog = harness.wait_for(lambda: detailwindow.find_window(self.program, "^Add an address$"), 5)
        self.assertIsNotNone(dialog, "the letter did not open the dialog")
        time.sleep(0.3)
        detailwindow.xdotool(self.program, "type", "--delay", "40", "127.0.0.3")
        self.key("Return")
        self.assertTrue(harness.wait_for(lambda: [r[0] for r in self.program.rows() or []] == ENTRIES + ["127.0.0.3"],
                                         10), self.program.rows())
        self.assertIsNone(detailwindow.find_window(self.program, "^Add an address$"), "the dialog stayed open")

    def test_enter_on_a_row_opens_its_details(self):
        # Two rows selected: no single entry, so nothing opens.
        self.click_row(0)
        self.click_row(1, "shift")
        self.key("Return")
        time.sleep(1.5)
        self.assertIsNone(detailwindow.detail_window(self.program), "details opened for two rows")
        # One row: Enter opens its details, as a double click does.
        self.click_row(1)
        self.key("Return")
        details = harness.wait_for(lambda: detailwindow.detail_window(self.program), 10)
        self.assertIsNotNone(details, "Enter did not open the details")
        # The details are those of the row Enter was pressed on.
        self.assertTrue(harness.wait_for(lambda: ENTRIES[1] in (detailwindow.snapshot(self.program) or
                                                                detailwindow.Snapshot("")).labels.get("dom", ""), 10),
                        detailwindow.snapshot(self.program) and detailwindow.snapshot(self.program).labels)
        self.display.screenshot("keyboard-enter-details.png")
        self.assertIsNone(self.program.process.poll())


if __name__ == "__main__":
    unittest.main()
