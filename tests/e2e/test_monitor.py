"""The real program in Xvfb, pinging loopback and the lab's test hosts."""

import re
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402

REPLY_BYTES = "return data length:   32"


class MonitorOnTestHosts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = harness.Display()

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def start(self, entries, **options):
        program = harness.Program(self.display, entries, **options)
        self.addCleanup(program.stop)
        return program

    def test_rows_show_replies_delays_and_timeouts_then_close_at_once(self):
        hosts = harness.lab_hosts()
        entries = ["127.0.0.1", hosts["answer"], hosts["silent"], hosts["slow"]]
        program = self.start(entries)

        def settled():
            rows = {r[0]: r for r in program.rows() or []}
            if len(rows) != len(entries):
                return None
            answering = [rows[e] for e in ("127.0.0.1", hosts["answer"], hosts["slow"])]
            if any(r[3] != REPLY_BYTES for r in answering):
                return None
            if rows[hosts["silent"]][2] != "TimeOut":
                return None
            return rows

        rows = harness.wait_for(settled, 45)
        self.assertIsNotNone(rows, f"rows never settled: {program.rows()}")
        for entry in ("127.0.0.1", hosts["answer"], hosts["slow"]):
            caption, ttl, time_cell, size = rows[entry]
            self.assertEqual(ttl, "64", entry)
            self.assertRegex(time_cell, r"^\d+$", entry)
        self.assertEqual(rows[hosts["silent"]][1:], ("", "TimeOut", ""))
        # The responder holds each answer 40 ms, so the time shown is at least that.
        slow_time = int(rows[hosts["slow"]][2])
        self.assertGreaterEqual(slow_time, 40)
        self.assertLess(slow_time, 1000)
        self.assertEqual(program.status(), "")

        window = harness.wait_for(program.window_id, 10)
        self.assertIsNotNone(window)
        # The window asks to be left out of the task bar.
        states = subprocess.run(["xprop", "-id", str(window), "_NET_WM_STATE"], env=self.display.env(),
                                capture_output=True, text=True, check=False).stdout
        self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", states)
        shot = self.display.screenshot("main-window-test-hosts.png")
        print(f"screenshot: {shot}; slow host row time {slow_time} ms")

        # Close while the workers are blocked in a receive, a send's wait and a check's sleep.
        started = time.monotonic()
        program.close_window(window)
        code = program.wait(15)
        elapsed = time.monotonic() - started
        print(f"exit after close: {elapsed:.2f} s, status {code}")
        self.assertIsNotNone(code, "the program did not end after its window was closed")
        self.assertEqual(code, 0)

    def test_unprivileged_user_pings_through_datagram_sockets(self):
        hosts = harness.lab_hosts()
        program = self.start(["127.0.0.1", hosts["answer"]], user="nobody", ping_range="open")
        answered = harness.wait_for(
            lambda: all((program.row(e) or ("", "", "", ""))[3] == REPLY_BYTES for e in ("127.0.0.1", hosts["answer"])),
            45,
        )
        self.assertTrue(answered, f"rows: {program.rows()}")
        self.assertEqual(program.status(), "")

    def test_without_icmp_access_the_status_bar_says_why(self):
        program = self.start(["127.0.0.1"], user="nobody", ping_range="closed")
        status = harness.wait_for(program.status, 20)
        self.assertIsNotNone(status)
        self.assertIn("ping_group_range", status)
        self.assertIn("setcap cap_net_raw", status)
        self.assertTrue(harness.wait_for(lambda: program.row("127.0.0.1") and program.row("127.0.0.1")[2] == "TimeOut", 20))
        harness.wait_for(program.window_id, 10)
        print(f"screenshot: {self.display.screenshot('main-window-no-icmp.png')}")


if __name__ == "__main__":
    unittest.main(verbosity=2)
