"""The list kept safe, with the real program in Xvfb: rows added through the window come back
after a quit and after the program is killed, damaged files give an empty list and a log line,
the setting and a start with an address file leave last.spl alone, and clearing the list asks
first and is undone by Ctrl+Z."""

import os
import pwd
import shutil
import signal
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import detailwindow  # noqa: E402
import harness  # noqa: E402

# An empty part of the address list, relative to the main window (rows start 132 px down).
LIST_EMPTY_AREA = (200, 450)
# The tool bar's "Delete all address" button, relative to the main window.
CLEAR_BUTTON = (151, 34)
REMEMBER_OFF = "[List]\r\nremember=0\r\n"


def list_file(captions):
    return b"".join(c.encode() + b"_   TTL  Timeout     \r\r\n" for c in captions)


class RememberedList(harness.ProgramTestCase):
    def setUp(self):
        self.home = Path(tempfile.mkdtemp(prefix="tarnvik-e2e-lastlist-"))
        self.home.chmod(0o777)
        self.addCleanup(shutil.rmtree, self.home, True)
        self.last = self.home / ".local" / "state" / "tarnvik" / "last.spl"

    def start(self, entries=None, **options):
        program = super().start(entries, home=self.home, **options)
        window = harness.wait_for(lambda: detailwindow.main_window(program), 20)
        self.assertIsNotNone(window, "no main window")
        self.assertIsNotNone(harness.wait_for(lambda: program.rows() is not None, 20), "no probe write")
        return program, window

    def captions(self, program):
        return [row[0] for row in program.rows() or []]

    def xdotool(self, program, *args):
        return detailwindow.xdotool(program, *args)

    def add_through_dialog(self, program, window, entry):
        """Right-click on the list's empty area, "Add an address", type the entry, press Add."""
        before = len(program.rows() or [])
        x, y, _, _ = detailwindow.geometry(program, window)

        def open_dialog():
            program.move_pointer(x + LIST_EMPTY_AREA[0], y + LIST_EMPTY_AREA[1])
            self.xdotool(program, "click", "3")
            time.sleep(0.5)
            self.xdotool(program, "key", "Down", "Return")
            return harness.wait_for(lambda: detailwindow.find_window(program, "^Add an address$"), 5)

        # A menu that was not mapped yet when the keys came is closed with Escape and opened again.
        dialog = open_dialog()
        if dialog is None:
            self.xdotool(program, "key", "Escape")
            dialog = open_dialog()
        self.assertIsNotNone(dialog, "the add dialog did not open")
        time.sleep(0.3)
        self.xdotool(program, "type", "--delay", "40", entry)
        self.xdotool(program, "key", "Return")  # Enter in the field adds, as "Add" does
        self.assertTrue(harness.wait_for(lambda: len(program.rows() or []) == before + 1, 10),
                        f"{entry} was not added: {program.rows()}")

    def quit(self, program, window):
        program.close_window(window)
        self.assertEqual(program.wait(20), 0, "the program did not end after its window was closed")

    def write_last(self, data):
        self.last.parent.mkdir(parents=True, exist_ok=True)
        self.last.write_bytes(data)

    # ---- the tests

    def test_rows_added_then_quit_come_back_answered(self):
        # As a user without privileges, who makes the state folder below the home.
        as_user = {"user": "nobody", "ping_range": "open"}
        program, window = self.start(**as_user)
        self.assertEqual(self.captions(program), [])
        self.assertFalse(self.last.exists())
        for entry in ("127.0.0.1", "localhost"):
            self.add_through_dialog(program, window, entry)
        self.quit(program, window)
        self.assertEqual(self.last.read_bytes(), list_file(["127.0.0.1", "localhost"]))
        self.assertEqual(self.last.parent.stat().st_mode & 0o777, 0o700)
        self.assertEqual(self.last.stat().st_uid, pwd.getpwnam("nobody").pw_uid)

        program, window = self.start(**as_user)
        self.assertEqual(self.captions(program), ["127.0.0.1", "localhost"])
        # Reopened rows are monitored as any other.
        self.assertTrue(harness.wait_for(lambda: (program.row("127.0.0.1") or ("", ""))[1] == "64", 20),
                        f"no reply shown: {program.rows()}")
        self.display.screenshot("lastlist-reopened.png")

    def test_periodic_save_survives_a_kill(self):
        program, window = self.start(extra_env={"TARNVIK_LASTLIST_SAVE_MS": "500"})
        self.add_through_dialog(program, window, "127.0.0.3")
        self.add_through_dialog(program, window, "127.0.0.4")
        self.assertTrue(harness.wait_for(lambda: self.last.exists() and
                                         self.last.read_bytes() == list_file(["127.0.0.3", "127.0.0.4"]), 10),
                        "the list was not saved on its period")
        os.killpg(program.process.pid, signal.SIGKILL)
        program.process.wait()
        program.stop()

        program, _ = self.start()
        self.assertEqual(self.captions(program), ["127.0.0.3", "127.0.0.4"])
        # No temporary file of the writer stays beside it.
        self.assertEqual(sorted(p.name for p in self.last.parent.iterdir()), ["last.spl"])

    def test_damaged_files_give_an_empty_list_and_a_log_line(self):
        garbage = bytes((i * 7919 + 13) & 0xFF for i in range(4096))
        huge = b"127.0.0.1_\r\n" + b"x" * (1 << 20) + b"_\r\n"
        for name, damage in (("binary garbage", garbage), ("a huge line", huge), ("a folder", None)):
            with self.subTest(name):
                if self.last.is_dir():
                    shutil.rmtree(self.last)
                elif self.last.exists():
                    self.last.unlink()
                if damage is None:
                    self.last.mkdir(parents=True)
                else:
                    self.write_last(damage)
                program, window = self.start()
                time.sleep(1.5)
                self.assertIsNone(program.process.poll(), "the program ended")
                self.assertEqual(self.captions(program), [])
                self.assertIn("was not opened", program.output())
                self.assertIn(str(self.last), program.output())
                self.quit(program, window)
                program.stop()
                # Nothing changed, so nothing replaced the damaged file.
                if damage is None:
                    self.assertTrue(self.last.is_dir())
                else:
                    self.assertEqual(self.last.read_bytes(), damage)

    def test_setting_off_reopens_and_writes_nothing(self):
        self.write_last(list_file(["127.0.0.5"]))
        program, window = self.start(settings=REMEMBER_OFF)
        time.sleep(1)
        self.assertEqual(self.captions(program), [])
        self.quit(program, window)
        program.stop()

        self.last.unlink()
        program, window = self.start(["127.0.0.6"], settings=REMEMBER_OFF)
        self.assertEqual(self.captions(program), ["127.0.0.6"])
        self.quit(program, window)
        self.assertFalse(self.last.exists(), "a list was written with the setting off")

    def test_a_start_with_an_address_file_does_not_reopen(self):
        self.write_last(list_file(["127.0.0.7"]))
        program, window = self.start(["127.0.0.8"])
        time.sleep(1)
        self.assertEqual(self.captions(program), ["127.0.0.8"])
        # That list is the one the next start without a file reopens.
        self.quit(program, window)
        program.stop()
        self.assertEqual(self.last.read_bytes(), list_file(["127.0.0.8"]))
        program, _ = self.start()
        self.assertEqual(self.captions(program), ["127.0.0.8"])

    def test_what_the_arguments_do_to_the_remembered_list(self):
        # As --help says: options alone reopen the last list; --host alone makes the list.
        cases = [
            ("options only: reopened", ["--interval", "5"], ["127.0.0.7"]),
            ("hosts only: the hosts", ["--host", "127.0.0.9"], ["127.0.0.9"]),
        ]
        for case, args, expected in cases:
            with self.subTest(case):
                self.write_last(list_file(["127.0.0.7"]))
                program, window = self.start(args=args)
                self.assertTrue(harness.wait_for(lambda: self.captions(program) == expected, 10),
                                self.captions(program))
                program.stop()

    def test_clear_asks_and_ctrl_z_brings_the_rows_back(self):
        entries = ["127.0.0.1", "127.0.0.2", "localhost"]
        program, window = self.start(entries)
        self.assertTrue(harness.wait_for(lambda: self.captions(program) == entries, 10))
        x, y, _, _ = detailwindow.geometry(program, window)

        def ask():
            detailwindow.click(program, x + CLEAR_BUTTON[0], y + CLEAR_BUTTON[1])
            question = harness.wait_for(lambda: [w for w in self.xdotool(program, "search", "--onlyvisible", "--name",
                                                                         "^Tarnvik$").split() if w != window], 10)
            self.assertTrue(question, "no question before the clear")
            time.sleep(0.5)
            return question[0]

        ask()
        self.display.screenshot("lastlist-clear-question.png")
        self.xdotool(program, "key", "Escape")  # No, the default
        time.sleep(1)
        self.assertEqual(self.captions(program), entries)

        ask()
        self.xdotool(program, "key", "alt+y")
        self.assertTrue(harness.wait_for(lambda: self.captions(program) == [], 10), "Yes did not clear")
        self.xdotool(program, "windowfocus", "--sync", window)
        self.xdotool(program, "key", "ctrl+z")
        self.assertTrue(harness.wait_for(lambda: self.captions(program) == entries, 10),
                        f"Ctrl+Z did not bring the rows back: {program.rows()}")
        # In their order, and monitored again.
        self.assertTrue(harness.wait_for(lambda: program.stats().get("running") == "1", 10))
        self.assertTrue(harness.wait_for(lambda: (program.row("127.0.0.2") or ("", ""))[1] == "64", 20))
        self.display.screenshot("lastlist-undone.png")


if __name__ == "__main__":
    unittest.main(verbosity=2)
