"""Every address in turn: the real program in Xvfb, in the lab, counted on the wire."""

import os
import statistics
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402

FAST = "[Ping setting]\r\ninterval=1\r\n"  # one round per 100 ms
IN_TURN = "[Ping setting]\r\ninterval=1\r\neveryinturn=1\r\n"


def namespaces():
    prefix = os.environ.get("TVK_PREFIX", "tvk")
    return os.environ.get("TVK_LAB", f"{prefix}-lab"), os.environ.get("TVK_ANSWER_NS", f"{prefix}-answer")


class Capture:
    """tcpdump in the lab on every interface (loopback included), echo requests only, stamped by the kernel."""

    def __init__(self):
        lab, _ = namespaces()
        self.out = tempfile.NamedTemporaryFile(prefix="tarnvik-e2e-inturn-", suffix=".txt")
        self.err = tempfile.NamedTemporaryFile(prefix="tarnvik-e2e-inturn-", suffix=".err")
        self.process = subprocess.Popen(
            ["ip", "netns", "exec", lab, "tcpdump", "-i", "any", "-n", "-l", "-tt",
             "icmp[icmptype] == icmp-echo"],
            stdout=self.out, stderr=self.err)
        ready = harness.wait_for(lambda: b"listening on" in Path(self.err.name).read_bytes(), 10)
        if not ready:
            self.stop()
            raise RuntimeError(f"tcpdump did not start: {Path(self.err.name).read_text(errors='replace')}")

    def requests(self):
        """(time, destination) of every echo request seen so far."""
        seen = []
        for line in Path(self.out.name).read_text(errors="replace").splitlines():
            if "ICMP echo request" not in line:
                continue
            fields = line.split()
            destination = fields[fields.index(">") + 1].rstrip(":")
            seen.append((float(fields[0]), destination))
        return seen

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(5)


def set_answering(on):
    _, answer_ns = namespaces()
    subprocess.run(["ip", "netns", "exec", answer_ns, "sysctl", "-qw",
                    f"net.ipv4.icmp_echo_ignore_all={0 if on else 1}"], check=True)


class EveryAddressInTurn(harness.ProgramTestCase):
    def start(self, entries, **options):
        program = super().start(entries, **options)
        loaded = harness.wait_for(lambda: len(program.rows() or []) == len(entries), 30)
        self.assertTrue(loaded, f"the list never showed: {program.rows()}")
        return program

    def entries(self):
        hosts = harness.lab_hosts()
        return ["127.0.0.1", hosts["answer"], hosts["silent"], hosts["slow"], hosts["lossy"]]

    def measure(self, program, seconds):
        capture = Capture()
        self.addCleanup(capture.stop)
        time.sleep(seconds)
        capture.stop()
        return capture.requests()

    def check_rate_and_order(self, requests, entries, seconds, round_s):
        counts = {e: sum(1 for _, d in requests if d == e) for e in entries}
        expected = seconds / round_s
        print(f"requests in {seconds} s: {counts} (expected {expected:.0f} each)")
        for entry in entries:
            # Each address once a round, give or take a few for a loaded machine.
            self.assertGreaterEqual(counts[entry], expected * 0.85, f"{entry}: {counts}")
            self.assertLessEqual(counts[entry], expected * 1.05 + 2, f"{entry}: {counts}")
        self.assertEqual(sum(counts.values()), len(requests), "requests to an address not in the list")
        # In list order: each request goes to the address after the previous one's.
        following = {entries[i]: entries[(i + 1) % len(entries)] for i in range(len(entries))}
        in_order = sum(1 for (_, a), (_, b) in zip(requests, requests[1:]) if following[a] == b)
        self.assertGreaterEqual(in_order, (len(requests) - 1) * 0.98, "requests out of list order")
        # Spread across the round: consecutive requests about round/n apart, never a burst.
        gaps = [b[0] - a[0] for a, b in zip(requests, requests[1:])]
        spacing = round_s / len(entries)
        median = statistics.median(gaps)
        close = sum(1 for g in gaps if g < spacing / 4)
        print(f"gaps: median {median * 1000:.1f} ms (spacing {spacing * 1000:.0f} ms), "
              f"{close} of {len(gaps)} under {spacing * 250:.0f} ms")
        self.assertAlmostEqual(median, spacing, delta=spacing * 0.25)
        self.assertLessEqual(close, len(gaps) * 0.05)

    def test_flag_spreads_one_round_per_interval_and_a_silenced_host_times_out_in_bound(self):
        entries = self.entries()
        hosts = harness.lab_hosts()
        program = self.start(entries, args=["--every-in-turn"], settings=FAST)
        time.sleep(2)
        self.check_rate_and_order(self.measure(program, 10), entries, 10, 0.1)

        # The silent host says so within the time limit of 5 s, one round and a check pass.
        silent = harness.wait_for(lambda: (program.row(hosts["silent"]) or ("",) * 4)[2] == "TimeOut", 10)
        self.assertTrue(silent, f"rows: {program.rows()}")

        # The answering host falls silent: marked within 5 s + 0.1 s + 2 s (+ 0.5 s for the
        # probe's write), and not before 5 s.
        answering = harness.wait_for(lambda: (program.row(hosts["answer"]) or ("",) * 4)[1] == "64", 10)
        self.assertTrue(answering, f"rows: {program.rows()}")
        self.addCleanup(set_answering, True)
        set_answering(False)
        fell = time.monotonic()
        marked = harness.wait_for(lambda: (program.row(hosts["answer"]) or ("",) * 4)[2] == "TimeOut", 20, 0.05)
        took = time.monotonic() - fell
        print(f"answering host silenced: TimeOut after {took:.2f} s")
        self.assertTrue(marked, f"never marked: {program.rows()}")
        self.assertGreater(took, 5.0)
        self.assertLess(took, 5.0 + 0.1 + 2.0 + 0.7)
        set_answering(True)
        back = harness.wait_for(lambda: (program.row(hosts["answer"]) or ("",) * 4)[1] == "64", 10)
        self.assertTrue(back, f"never back: {program.rows()}")
        # Every answering row shows its reply; none was marked on the way.
        for entry in ("127.0.0.1", hosts["slow"]):
            self.assertEqual(program.row(entry)[1], "64", entry)
        self.display.screenshot("inturn-main-window.png")

    def test_setting_turns_it_on_for_an_unprivileged_user_and_without_it_one_random_pick_per_interval(self):
        entries = self.entries()
        # As a user without CAP_NET_RAW, through ICMP datagram sockets.
        program = self.start(entries, settings=IN_TURN, user="nobody", ping_range="open")
        time.sleep(2)
        self.check_rate_and_order(self.measure(program, 6), entries, 6, 0.1)
        program.stop()

        # The random pick: one request per interval for the whole list.
        program = self.start(entries, settings=FAST)
        time.sleep(2)
        requests = self.measure(program, 6)
        print(f"random pick: {len(requests)} requests in 6 s")
        self.assertLessEqual(len(requests), 6 / 0.1 + 3)
        self.assertGreaterEqual(len(requests), 6 / 0.1 * 0.8)


if __name__ == "__main__":
    unittest.main()
