"""The detail window of the real program in Xvfb, opened from the main list, on the lab's hosts."""

import os
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import detailwindow as dw  # noqa: E402
import harness  # noqa: E402

FAST = "[Ping setting]\r\ninterval=1\r\n"


def expected_lost(sent, received):
    """The loss line as the statistics pass makes it: the share of the requests sent."""
    if received == 0:
        return "Lost:     " + "    100%(lost)"
    return "Lost:     " + "   " + f"{max(sent - received, 0) * 100 // sent if sent else 0}% (lost)"


class Capture:
    """tcpdump on one of the lab's links, each line stamped with the wall clock."""

    def __init__(self, link):
        prefix = os.environ.get("TVK_PREFIX", "tvk")
        lab = os.environ.get("TVK_LAB", f"{prefix}-lab")
        self.out = tempfile.NamedTemporaryFile(prefix="tarnvik-e2e-capture-", suffix=".txt")
        self.err = tempfile.NamedTemporaryFile(prefix="tarnvik-e2e-capture-", suffix=".err")
        self.process = subprocess.Popen(
            ["ip", "netns", "exec", lab, "tcpdump", "-i", f"{prefix}-{link}", "-n", "-l", "-tt", "icmp"],
            stdout=self.out, stderr=self.err)
        ready = harness.wait_for(lambda: b"listening on" in Path(self.err.name).read_bytes(), 10)
        if not ready:
            self.stop()
            raise RuntimeError(f"tcpdump did not start: {Path(self.err.name).read_text(errors='replace')}")

    def requests_to(self, address):
        """Wall-clock times of the echo requests to `address` seen so far."""
        stamps = []
        for line in Path(self.out.name).read_text(errors="replace").splitlines():
            if f"> {address}: ICMP echo request" in line:
                stamps.append(float(line.split()[0]))
        return stamps

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(5)


class DetailWindowOnTestHosts(harness.ProgramTestCase):
    def start(self, entries, **options):
        program = super().start(entries, **options)
        # The list is loaded once the probe shows every entry.
        loaded = harness.wait_for(lambda: len(program.rows() or []) == len(entries) and dw.main_window(program), 30)
        self.assertTrue(loaded, f"the main window never showed the list: {program.rows()}")
        return program

    def open_detail(self, program, row):
        window = dw.open_on_row(program, row)
        self.assertIsNotNone(window, "no detail window after double clicks on the row")
        # Out of the way of the main list, so that its rows stay clickable.
        dw.move_window(program, window, 530, 0)
        return window

    def wait_snapshot(self, program, predicate, timeout, what):
        found = harness.wait_for(lambda: (lambda s: s if s and predicate(s) else None)(dw.snapshot(program)), timeout)
        self.assertIsNotNone(found, f"{what}; last probe: {vars(dw.snapshot(program) or dw.Snapshot(''))}")
        return found

    def test_delayed_host_rows_and_statistics_then_retarget_keeps_counting(self):
        hosts = harness.lab_hosts()
        program = self.start([hosts["slow"], hosts["answer"]])
        self.open_detail(program, 0)
        seen = []

        shot = self.wait_snapshot(
            program, lambda s: seen.append(s) or (s.open and s.threads == 3 and len(s.rows) >= 6 and
                                                  (s.number("received") or 0) >= 6),
            30, "the delayed host never filled the reply list")
        self.assertIn(hosts["slow"], shot.labels["dom"])
        self.assertIn(hosts["slow"], shot.labels["ipaddr"])
        for row in shot.rows:
            self.assertEqual(len(row), 4, row)
            self.assertEqual(row[1], "64", row)
            self.assertEqual(row[3], "32", row)
        times = shot.times()
        # The responder holds each answer 40 ms.
        self.assertTrue(all(t >= 40 for t in times), times)
        minimum, maximum, average = shot.number("Minum"), shot.number("Maxum"), shot.number("Average")
        self.assertGreaterEqual(minimum, 40, shot.labels)
        self.assertLessEqual(minimum, average, shot.labels)
        self.assertLessEqual(average, maximum, shot.labels)
        # The labels come from a count taken before the rows were read, so they cover some of them.
        self.assertGreaterEqual(minimum, min(times), (shot.labels, times))
        self.assertLessEqual(maximum, max(times), (shot.labels, times))
        self.assertEqual(shot.labels["psize"], "Packet size: 32  Byte")
        print(f"delayed host: rows {times[:8]}..., min {minimum} avg {average} max {maximum}")

        before = dw.snapshot(program)
        sent_before, rows_before = before.number("sent"), len(before.rows)

        # Retarget: the list empties, the counts go on over both addresses.
        dw.double_click_row(program, 1)
        retarget_at = len(seen)

        def retargeted(s):
            seen.append(s)
            return s.open and len(s.rows) < rows_before

        self.wait_snapshot(program, retargeted, 15, f"the list was not emptied (it held {rows_before} rows)")
        # Only the promptly answering host replies under 40 ms.
        after = self.wait_snapshot(
            program, lambda s: seen.append(s) or (any(t < 40 for t in s.times()) and s.number("sent") > sent_before),
            20, "no reply from the second entry after retargeting")
        sents = [s.number("sent") for s in seen[retarget_at:] if s.number("sent") is not None]
        self.assertTrue(all(n >= sent_before for n in sents), (sent_before, sents))
        self.assertGreater(after.number("received"), before.number("received"))
        self.assertEqual(after.threads, 3)
        print(f"retarget: sent {sent_before} -> {after.number('sent')}, rows {rows_before} -> {len(after.rows)}")
        # Each reply is counted after the request it answers: no look at the window, in a pause
        # or after the retarget, ever shows more received than sent.
        counts = [(s.number("sent"), s.number("received")) for s in seen
                  if s.number("sent") is not None and s.number("received") is not None]
        self.assertGreater(len(counts), 10, counts)
        self.assertTrue(all(received <= sent for sent, received in counts), counts)

    def test_lossy_host_loses_about_half(self):
        hosts = harness.lab_hosts()
        program = self.start([hosts["lossy"]], settings=FAST)
        self.open_detail(program, 0)
        shot = self.wait_snapshot(program, lambda s: (s.number("sent") or 0) >= 60, 60,
                                  "fewer than 60 requests counted")
        sent, received = shot.number("sent"), shot.number("received")
        loss = (sent - received) / sent
        print(f"lossy host: sent {sent}, received {received}, loss {loss:.0%}, {shot.labels['lost']!r}")
        self.assertGreaterEqual(loss, 0.25)
        self.assertLessEqual(loss, 0.75)
        self.assertEqual(shot.labels["lost"], expected_lost(sent, received))
        self.assertGreater(len(shot.rows), 0)

    def test_ipv6_errors_that_quote_its_requests_show_in_the_packet_view_only(self):
        # The lab routes this address through the answering host, whose kernel has an unreachable
        # route for it: each request brings "destination unreachable" quoting it. The window shows
        # the error in the packet view and counts no reply, as root (raw sockets) and as nobody
        # (datagram sockets, whose errors the kernel queues apart). An IPv4 router limits such
        # errors to about one a second for all requests together: the core's lab run reads those.
        _, address = harness.lab_unreachable()
        reporter = harness.lab_hosts6()["answer"]

        # The error's hop limit comes with it on a raw socket; a datagram socket's error queue
        # does not say it.
        for user, hop_limit in ((None, "64"), ("nobody", "0")):
            with self.subTest(user=user or "root"):
                program = self.start([address], settings=FAST, user=user, ping_range="open" if user else None)
                window = self.open_detail(program, 0)
                error = ["Type 1 Code 0", "No route to destination", reporter]
                shot = self.wait_snapshot(program, lambda s: s.labels.get("packet", "").split("\t")[:3] == error, 20,
                                          f"no {error} in the packet view")
                fields = shot.labels["packet"].split("\t")
                # The error's own size (IPv6 header, error header, the quoted request) and hop limit.
                self.assertEqual(fields[3:5], ["100", hop_limit], fields)
                # Requests went and were counted; none was answered, and no reply row was added.
                shot = self.wait_snapshot(program, lambda s: (s.number("sent") or 0) >= 20, 20, "fewer than 20 sent")
                print(f"{address}: packet view {fields}, {shot.labels['sent']!r}, {shot.labels['received']!r}")
                self.assertEqual(shot.number("received"), 0, shot.labels)
                self.assertEqual(shot.rows, [])
                self.assertEqual(shot.labels["lost"], expected_lost(shot.number("sent"), 0))
                # Placed by the IPv6 table installed beside the program (its text depends on the table).
                self.assertRegex(shot.labels["location"], r"^Location:    \S")
                self.assertNotIn("IP column is empty", shot.labels["location"])
                self.assertTrue(harness.wait_for(lambda: (program.row(address) or ("", "", ""))[2] == "TimeOut", 20),
                                program.rows())
                dw.click_detail_info(program, window)
                self.assertIsNotNone(harness.wait_for(lambda: dw.info_window(program), 10),
                                     "no packet-info window after a click on Detail Info")
                time.sleep(1.0)
                shot_name = f"packet-info-unreachable6-{user or 'root'}.png"
                print(f"screenshot: {self.display.screenshot(shot_name)}")
                program.stop()

    def test_interval_zero_counts_every_reply_and_lists_the_wire_times(self):
        # As fast as the replies come, to 127.0.0.1 in the lab: the window's counts are the
        # requests and replies on the wire, and each listed time is its reply's on the wire.
        program = self.start(["127.0.0.1"])
        dw.click_stop(program)
        time.sleep(0.5)
        dw.type_interval(program, "0")
        capture = dw.PcapCapture("lo")
        self.addCleanup(capture.remove)
        self.open_detail(program, 0)
        self.wait_snapshot(program, lambda s: s.open and (s.number("received") or 0) > 0, 20,
                           "no replies in the detail window")
        time.sleep(3.0)
        # The next order stops the sending; the last replies and statistics pass settle.
        dw.type_interval(program, "100")
        time.sleep(3.0)
        shot = dw.snapshot(program)
        capture.stop()
        seen = dw.wire(capture, "127.0.0.1")
        self.assertIsNotNone(seen, "no request of the detail window on the wire")
        print(f"interval 0: {seen['requests']} requests, {seen['replies']} replies on the wire; "
              f"counted {shot.number('sent')} sent, {shot.number('received')} received; {len(shot.rows)} rows")
        self.assertEqual(shot.number("sent"), seen["requests"])
        self.assertEqual(shot.number("received"), seen["replies"])
        listed = shot.times()
        self.assertGreater(len(listed), 0)
        self.assertLessEqual(len(listed), 2001)
        wire_times = seen["times"][-len(listed):]
        self.assertNotIn(None, wire_times, "a listed reply without its request on the wire")
        off = [(i, a, b) for i, (a, b) in enumerate(zip(listed, wire_times)) if abs(a - b) >= 1.0]
        self.assertEqual(off, [], "listed times 1 ms or more from the wire (row, listed, wire)")

    def test_close_ends_the_threads_and_the_pings_with_screenshots(self):
        hosts = harness.lab_hosts()
        target = hosts["answer"]
        program = self.start([target])
        self.assertTrue(harness.wait_for(lambda: (program.row(target) or ("", "", "", ""))[1] == "64", 30),
                        f"the main monitor got no answer: {program.rows()}")
        capture = Capture("answer")
        self.addCleanup(capture.stop)

        # Only the detail window is to ping: the main monitor is stopped first.
        dw.click_stop(program)
        time.sleep(1.0)
        quiet_from = time.time()
        time.sleep(2.0)
        quiet_to = time.time()
        main_pings = [t for t in capture.requests_to(target) if quiet_from <= t <= quiet_to]
        self.assertEqual(main_pings, [], "the main monitor still pings after Stop")

        window = self.open_detail(program, 0)
        opened_at = time.time()
        self.wait_snapshot(program, lambda s: s.open and s.threads == 3 and (s.number("received") or 0) >= 3, 20,
                           "no replies in the detail window")
        print(f"screenshot: {self.display.screenshot('detail-window.png')}")

        dw.click_detail_info(program, window)
        info = harness.wait_for(lambda: dw.info_window(program), 10)
        self.assertIsNotNone(info, "no packet-info window after a click on Detail Info")
        time.sleep(1.5)
        print(f"screenshot: {self.display.screenshot('packet-info-window.png')}")
        dw.click_info_close(program, info)
        self.assertTrue(harness.wait_for(lambda: dw.info_window(program) is None, 10), "packet-info did not close")
        # The detail window goes on while and after the packet-info window is open.
        self.assertEqual(dw.snapshot(program).threads, 3)

        before_close = time.time()
        detail_pings = [t for t in capture.requests_to(target) if opened_at <= t <= before_close]
        self.assertGreater(len(detail_pings), 0, "the capture saw no request from the detail window")

        program.close_window(window)
        closed_at = time.time()
        ended = self.wait_snapshot(program, lambda s: not s.open and s.threads == 0, 10,
                                   "the detail window's threads did not end after close")
        ended_at = time.time()
        self.assertIsNone(dw.detail_window(program))
        time.sleep(3.0)
        capture.stop()
        stamps = capture.requests_to(target)
        late = [t for t in stamps if t > ended_at]
        print(f"close: {len(detail_pings)} requests while open, "
              f"{len([t for t in stamps if closed_at < t <= ended_at])} between close and the threads' end, "
              f"{len(late)} after; probe {vars(ended)}")
        self.assertEqual(late, [], "echo requests to the closed detail window's address")
        self.assertIsNone(program.wait(0.1), "the program ended with its detail window")


if __name__ == "__main__":
    unittest.main(verbosity=2)
