"""The real program in Xvfb, pinging loopback and the lab's test hosts."""

import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import detailwindow  # noqa: E402
import harness  # noqa: E402

REPLY_BYTES = "return data length:   32"
FAST = "[Ping setting]\r\ninterval=1\r\n"
DROP_DNS = (
    "import socket\n"
    "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
    "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
    "s.bind(('127.0.0.1', 53))\n"
    "while True:\n"
    "    s.recvfrom(2048)\n"
)


def watch(program, seconds, check):
    """Calls check(rows, elapsed) on every probe write for `seconds`; returns the last rows."""
    rows = None
    started = time.monotonic()
    while time.monotonic() - started < seconds:
        current = program.rows()
        if current:
            rows = current
            check({r[0]: r for r in current}, time.monotonic() - started)
        time.sleep(0.2)
    return rows


class MonitorOnTestHosts(harness.ProgramTestCase):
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
        # Both families: the kernel's ping_group_range opens ICMP and ICMPv6 datagram sockets alike.
        hosts, hosts6 = harness.lab_hosts(), harness.lab_hosts6()
        # The reply's size counts its IP header: 20 bytes for IPv4, 40 for IPv6.
        expected = {"127.0.0.1": REPLY_BYTES, hosts["answer"]: REPLY_BYTES,
                    "::1": "return data length:   52", hosts6["answer"]: "return data length:   52"}
        program = self.start(list(expected), user="nobody", ping_range="open")
        answered = harness.wait_for(
            lambda: all((program.row(e) or ("", "", "", ""))[3] == size for e, size in expected.items()), 45)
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


def stored_interval(ini):
    """The interval written under [Ping setting] in a settings file, as a number."""
    section = None
    for line in ini.read_text(encoding="latin-1").splitlines():
        line = line.strip()
        if line.startswith("["):
            section = line
        elif section == "[Ping setting]" and line.startswith("interval="):
            return int(line.split("=", 1)[1], 0)
    return None


class StoredInterval(harness.ProgramTestCase):
    """The interval in the settings file paces a run started with an address file, and OK on
    the settings dialog's Advanced page writes back that interval, not the default."""

    # Offsets from the main window's top left (no window manager, so no frame): the menu bar's
    # "Setting" item, and in the settings dialog the "Advanced  Setting" tab and the OK button
    # (from the dialog's bottom centre).
    SETTING_MENU = (141, 8)
    ADVANCED_TAB = (174, 17)
    OK_FROM_BOTTOM_CENTRE = (-108, 35)

    def test_stored_interval_paces_a_list_given_at_start_and_survives_ok(self):
        for stored in ("10", "0x0A"):
            with self.subTest(stored=stored):
                program = self.start(["127.0.0.1"], settings=f"[Ping setting]\r\ninterval={stored}\r\n")
                answered = harness.wait_for(lambda: (program.row("127.0.0.1") or ("", "", "", ""))[3] == REPLY_BYTES,
                                            20)
                self.assertTrue(answered, f"rows: {program.rows()}")
                # Interval 10 is one request a second; the default of 3 would send about 27 here.
                before = harness.echo_requests_sent()
                time.sleep(8)
                sent = harness.echo_requests_sent() - before
                print(f"interval={stored}: {sent} requests on the wire in 8 s")
                self.assertGreaterEqual(sent, 6)
                self.assertLessEqual(sent, 10)

                window = harness.wait_for(lambda: detailwindow.main_window(program), 10)
                x, y, _, _ = detailwindow.geometry(program, window)
                detailwindow.click(program, x + self.SETTING_MENU[0], y + self.SETTING_MENU[1])
                dialog = harness.wait_for(lambda: detailwindow.find_window(program, "^Settings$"), 10)
                self.assertIsNotNone(dialog, "the settings dialog did not open")
                dx, dy, width, height = detailwindow.geometry(program, dialog)
                detailwindow.click(program, dx + self.ADVANCED_TAB[0], dy + self.ADVANCED_TAB[1])
                time.sleep(0.5)
                print(f"screenshot: {self.display.screenshot(f'settings-advanced-interval-{stored}.png')}")
                detailwindow.click(program, dx + width // 2 + self.OK_FROM_BOTTOM_CENTRE[0],
                                   dy + height - self.OK_FROM_BOTTOM_CENTRE[1])
                closed = harness.wait_for(lambda: detailwindow.find_window(program, "^Settings$") is None, 10)
                self.assertTrue(closed, "OK did not close the settings dialog")
                self.assertEqual(stored_interval(program.bindir / "tarnvik setting.ini"), 10)
                program.stop()


class TrueFigures(harness.ProgramTestCase):
    """Rows show TimeOut only for requests left unanswered, and names never freeze the window."""

    def test_answering_rows_never_time_out_silent_ones_do(self):
        silent = harness.lab_hosts()["silent"]
        for size in (1, 40):
            with self.subTest(size=size):
                answering = [f"127.0.0.{i}" for i in range(1, size + 1)]
                program = self.start(answering + [silent], settings=FAST)
                false_marks = []
                silent_marked_at = []

                def check(rows, elapsed):
                    for entry in answering:
                        if entry in rows and rows[entry][2] == "TimeOut":
                            false_marks.append((entry, round(elapsed, 1)))
                    if silent in rows and rows[silent][1:] == ("", "TimeOut", "") and not silent_marked_at:
                        silent_marked_at.append(elapsed)

                rows = watch(program, 25, check)
                self.assertEqual(false_marks, [], "answering rows shown as TimeOut")
                self.assertTrue(silent_marked_at, f"the silent host was never marked: {rows}")
                shown = {r[0]: r for r in rows}
                for entry in answering:
                    self.assertEqual(shown[entry][3], REPLY_BYTES, entry)
                stats = program.stats()
                print(f"{size} answering rows: silent host marked after {silent_marked_at[0]:.1f} s; "
                      f"loop stall max {stats.get('loop_stall_max_ms')} ms")
                if size == 40:
                    harness.wait_for(program.window_id, 10)
                    print(f"screenshot: {self.display.screenshot('main-window-forty-rows.png')}")
                program.stop()

    def test_a_name_server_that_never_answers_freezes_nothing(self):
        hosts = harness.lab_hosts()
        # A name server on the lab's loopback that reads every query and answers none.
        dns = subprocess.Popen(["ip", "netns", "exec", harness.lab_namespace(), "/usr/bin/python3", "-c", DROP_DNS])
        self.addCleanup(lambda: (dns.kill(), dns.wait()))
        time.sleep(0.5)
        self.assertIsNone(dns.poll(), "the silent name server did not start")
        loopback = [f"127.0.0.{i}" for i in range(1, 29)]
        addresses = loopback + [hosts["answer"], hosts["slow"]]
        name = "nowhere.tarnvik.test"
        program = self.start(addresses + [name], settings=FAST)
        timeouts = []
        readings = []

        def check(rows, elapsed):
            for entry in addresses:
                if entry in rows and rows[entry][2] == "TimeOut":
                    timeouts.append((entry, "TimeOut"))
            for entry in loopback:
                cell = rows.get(entry, ("", "", "", ""))[2]
                if cell.isdigit():
                    readings.append((entry, int(cell)))

        meter = harness.HiccupMeter(30)
        rows = watch(program, 30, check)
        # A lookup that held the loop would show stalls and loopback readings of seconds. How
        # late this machine woke a plain sleeping process meanwhile is not the program's doing:
        # on a busy or virtual machine that alone has reached tens of milliseconds.
        hiccup = meter.worst_ms()
        limit = max(50.0, hiccup + 20.0)
        shown = {r[0]: r for r in rows}
        stats = program.stats()
        stall = float(stats["loop_stall_max_ms"])
        # What the program held the loop: the stall less the time its thread waited for a processor.
        held = float(stats["loop_held_max_ms"])
        # Each reading once, however many probe writes showed it.
        bad = sorted(set(timeouts + [(entry, str(ms)) for entry, ms in readings if ms >= limit]))
        print(f"silent name server: loop stall max {stall:.1f} ms (held by the program {held:.1f} ms), replies shown "
              f"{program.stats().get('replies_shown')}, longest loopback reading "
              f"{max((ms for _, ms in readings), default=None)} ms, a sleeping process woke up to "
              f"{hiccup:.1f} ms late, readings out of bounds: {bad}")
        self.assertTrue(readings, "no loopback reading was shown")
        self.assertEqual(bad, [])
        # Loopback answers within 2 ms; a sending thread that the machine held between reading
        # the clock and sending may show a few milliseconds more, in one sample of a hundred at most.
        slow = [(entry, ms) for entry, ms in readings if ms >= 2]
        self.assertLessEqual(len(slow), len(readings) // 100, sorted(set(slow)))
        for entry in addresses:
            self.assertEqual(shown[entry][3], REPLY_BYTES, entry)
        # The name says why it is not pinged.
        self.assertEqual(shown[name][2], "NoAddress", shown[name])
        self.assertLess(held, limit, stats)
        harness.wait_for(program.window_id, 10)
        print(f"screenshot: {self.display.screenshot('main-window-silent-dns.png')}")


if __name__ == "__main__":
    unittest.main(verbosity=2)
