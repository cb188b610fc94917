"""Forged and corrupt replies, crafted in a test host's namespace, against the real program in
Xvfb, over IPv4 and over IPv6: neither the main list's row nor the detail window believes any of
them, and a correct reply crafted the same way is believed (so the crafted ones did reach the
program)."""

import os
import subprocess
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import detailwindow as dw  # noqa: E402
import harness  # noqa: E402

FORGER = Path(__file__).resolve().parents[1] / "fixtures" / "forge_replies.py"
# Requests every 100 ms, 32 bytes each so that they carry padding.
SETTINGS = "[Ping setting]\r\ninterval=1\r\ndatalength=32\r\n"

FORGED = [
    "forged_source",
    "bad_checksum",
    "code_200",
    "unreachable",
    "echo_request",
    "future_timestamp",
    "stale_timestamp",
    "wrong_padding",
    "foreign_identifier",
]
# The forger's name for destination unreachable in place of the reply, which has another type per family.
UNREACHABLE = {4: "type_3", 6: "type_1"}


class Forger:
    """forge_replies.py in the silent host's namespace, answering echo requests of one family."""

    def __init__(self, family):
        prefix = os.environ.get("TVK_PREFIX", "tvk")
        namespace = os.environ.get("TVK_SILENT_NS", f"{prefix}-silent")
        self.process = subprocess.Popen(["ip", "netns", "exec", namespace, "/usr/bin/python3", "-B", str(FORGER),
                                         "--family", str(family)],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if self.process.stdout.readline().strip() != "ready":
            raise RuntimeError("the forger did not start")

    def answer(self, case):
        """Answers the requests of the next moments with `case`; returns how many it answered."""
        self.process.stdin.write(case + "\n")
        self.process.stdin.flush()
        words = self.process.stdout.readline().split()
        if len(words) != 3 or words[:2] != ["done", case]:
            raise RuntimeError(f"the forger said {words}")
        return int(words[2])

    def stop(self):
        self.process.stdin.close()
        self.process.wait(10)
        self.process.stdout.close()


class ForgedReplies(harness.ProgramTestCase):
    def test_rows_and_detail_window_ignore_forged_replies(self):
        self.check_forged_replies(4, harness.lab_hosts()["silent"], "")

    def test_rows_and_detail_window_ignore_forged_replies_over_ipv6(self):
        self.check_forged_replies(6, harness.lab_hosts6()["silent"], "-ipv6")

    def check_forged_replies(self, family, silent, shot_suffix):
        """The table against the program pinging the silent host at `silent`, whose replies the
        forger crafts over IPv`family`; screenshots are named with `shot_suffix`."""
        program = self.start([silent], settings=SETTINGS)
        self.assertTrue(harness.wait_for(lambda: program.row(silent) and dw.main_window(program), 30),
                        "the main window never showed the list")
        window = dw.open_on_row(program, 0)
        self.assertIsNotNone(window, "no detail window")
        dw.move_window(program, window, 530, 0)
        self.assertTrue(harness.wait_for(lambda: (dw.snapshot(program) or dw.Snapshot("")).threads == 3, 20))
        forger = Forger(family)
        self.addCleanup(forger.stop)

        def believed():
            """What shows a believed reply: the row's time, the detail window's rows and count."""
            row = program.row(silent)
            shot = dw.snapshot(program) or dw.Snapshot("")
            return {
                "row time": row[2] if row and row[2].isdigit() else None,
                "detail rows": len(shot.rows),
                "detail received": shot.number("received") or 0,
            }

        for case in (UNREACHABLE[family] if case == "unreachable" else case for case in FORGED):
            with self.subTest(family=family, case=case):
                before = believed()
                answered = forger.answer(case)
                self.assertGreater(answered, 5, "the forger saw too few requests")
                # The probe writes twice a second and the statistics pass runs once a second.
                harness.wait_for(lambda: False, 1.2)
                seen = believed()
                self.assertEqual(seen, {"row time": None, "detail rows": before["detail rows"],
                                        "detail received": before["detail received"]}, f"{case} was believed")
        program_screenshot = self.display.screenshot(f"forged-replies-ignored{shot_suffix}.png")
        print(f"forged IPv{family} replies ignored; screenshot {program_screenshot}")

        # The control: a correct reply crafted the same way is believed by both.
        forger.answer("genuine")
        self.assertTrue(harness.wait_for(lambda: all(believed().values()), 10),
                        f"a genuine crafted reply was not believed: {believed()}")
        self.display.screenshot(f"forged-replies-genuine-believed{shot_suffix}.png")


if __name__ == "__main__":
    unittest.main()
