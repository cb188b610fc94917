"""`tarnvik --serve` as a command: its errors, a run without a display, rereading the address
file on SIGHUP, stopping on SIGTERM and SIGINT."""

import os
import signal
import subprocess
import time
import unittest
from pathlib import Path

import probelab
from probelab import Probe, fetch, samples, value, wait_for

NO_DISPLAY = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}


def _try_fetch(url):
    try:
        return fetch(url)
    except OSError:
        return None


class ServeCommand(unittest.TestCase):
    def setUp(self):
        self.folder = probelab.temp_folder()
        self.addCleanup(probelab.remove, self.folder)

    def test_bad_command_lines(self):
        spl = probelab.address_file(self.folder, ["127.0.0.1"])
        cases = [
            ("no file", ["--serve"], 2),
            ("unreadable file", ["--serve", str(Path(self.folder) / "missing.spl")], 2),
            ("unknown option", ["--serve", str(spl), "--frobnicate"], 2),
            ("listen without port", ["--serve", str(spl), "--listen", "127.0.0.1"], 2),
            ("listen port too big", ["--serve", str(spl), "--listen", "127.0.0.1:70000"], 2),
            ("interval not a number", ["--serve", str(spl), "--interval", "fast"], 2),
            ("interval too short", ["--serve", str(spl), "--interval", "0.01"], 2),
            ("interval in seconds too short", ["--serve", str(spl), "--interval", "0.05s"], 2),
            ("count belongs to the report", ["--serve", str(spl), "--count", "3"], 2),
            ("report and serve at once", ["--serve", str(spl), "--report", str(spl)], 2),
            ("address not ours", ["--serve", str(spl), "--listen", "192.0.2.1:9374"], 1),
        ]
        for name, args, status in cases:
            with self.subTest(name):
                done = subprocess.run([probelab.program()] + args, env=NO_DISPLAY, capture_output=True, text=True,
                                      timeout=20)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertTrue(done.stderr.startswith("tarnvik: "), done.stderr)

    def test_port_in_use_and_no_display(self):
        spl = probelab.address_file(self.folder, ["127.0.0.1"])
        first = Probe(spl, listen="127.0.0.1:9381")
        self.addCleanup(first.close)
        first.wait_ready()
        second = subprocess.run([probelab.program(), "--serve", str(spl), "--listen", "127.0.0.1:9381"],
                                env=NO_DISPLAY, capture_output=True, text=True, timeout=20)
        self.assertEqual(second.returncode, 1)
        self.assertIn("cannot listen on 127.0.0.1:9381", second.stderr)

    def test_sighup_rereads_the_file_and_keeps_kept_hosts(self):
        spl = probelab.address_file(self.folder, ["127.0.0.1", "127.0.0.2"])
        probe = Probe(spl, listen="127.0.0.1:9382", interval="0.2s")
        self.addCleanup(probe.close)
        probe.wait_ready()
        time.sleep(2)
        before = value(fetch(probe.url()), "tarnvik_requests_total", host="127.0.0.1")
        self.assertGreaterEqual(before, 5)

        # 127.0.0.2 goes, 127.0.0.3 and a name that never resolves come.
        probelab.address_file(self.folder, ["127.0.0.1", "127.0.0.3", "nothing.invalid"])
        probe.process.send_signal(signal.SIGHUP)

        def reread():
            text = fetch(probe.url())
            return text if value(text, "tarnvik_requests_total", host="127.0.0.3") is not None else None
        text = wait_for(reread, 5)
        self.assertIsNotNone(text, probe.output())
        hosts = {l["host"] for n, l, _ in samples(text) if n == "tarnvik_up"}
        self.assertEqual(hosts, {"127.0.0.1", "127.0.0.3", "nothing.invalid"})
        self.assertGreaterEqual(value(text, "tarnvik_requests_total", host="127.0.0.1"), before)
        # Names are looked up in the background: the failed one is unresolvable once its answer is in.
        self.assertTrue(wait_for(lambda: value(fetch(probe.url()), "tarnvik_state", host="nothing.invalid",
                                               state="unresolvable") == 1, 3), probe.output())
        time.sleep(1)
        self.assertEqual(value(fetch(probe.url()), "tarnvik_up", host="127.0.0.3"), 1)

        # A file that cannot be read on SIGHUP leaves the list as it is.
        Path(spl).unlink()
        probe.process.send_signal(signal.SIGHUP)
        self.assertTrue(wait_for(lambda: "keeping the 3 hosts" in probe.output(), 5), probe.output())
        self.assertEqual(len([1 for n, _, _ in samples(fetch(probe.url())) if n == "tarnvik_up"]), 3)
        self.assertIsNone(probe.process.poll())

    def test_ipv6_hosts_and_an_ipv6_listener(self):
        # IPv6 loopback beside IPv4; the probe listens on [::] and answers over both families.
        spl = probelab.address_file(self.folder, ["::1", "http://[::1]:8080/", "127.0.0.1"])
        probe = Probe(spl, listen="[::]:9384")
        self.addCleanup(probe.close)
        url = "http://[::1]:9384/metrics"
        self.assertIsNotNone(wait_for(lambda: _try_fetch(url), 10), probe.output())

        def answered():
            text = fetch(url)
            up = [value(text, "tarnvik_up", host=h) for h in ("::1", "127.0.0.1")]
            return text if up == [1, 1] else None
        text = wait_for(answered, 5)
        self.assertIsNotNone(text, probe.output())
        ups = {l["host"]: (l["address"], v) for n, l, v in samples(text) if n == "tarnvik_up"}
        self.assertEqual(ups, {"::1": ("::1", 1.0), "http://[::1]:8080/": ("::1", 1.0),
                               "127.0.0.1": ("127.0.0.1", 1.0)})
        self.assertGreater(value(text, "tarnvik_replies_total", host="::1"), 0)
        self.assertIn("tarnvik_up", fetch("http://127.0.0.1:9384/metrics"))

    def test_lab_hosts_over_ipv6_as_an_unprivileged_user(self):
        # As nobody, through unprivileged ICMPv6 datagram sockets (ping_group_range opened for the
        # lab for this test, as it covers both families): the answering and 40 ms hosts answer,
        # the silent one does not.
        hosts = {k: os.environ.get(f"TVK_{k.upper()}6", f"2001:2:0:{n}::2")
                 for k, n in (("answer", 1), ("silent", 2), ("slow", 3))}
        setting = "net.ipv4.ping_group_range"
        was = subprocess.run(["sysctl", "-n", setting], capture_output=True, text=True, check=True).stdout.split()
        subprocess.run(["sysctl", "-qw", f"{setting}=0 2147483647"], check=True)
        self.addCleanup(subprocess.run, ["sysctl", "-qw", f"{setting}={' '.join(was)}"], check=True)
        spl = probelab.address_file(self.folder, list(hosts.values()))
        probe = Probe(spl, listen="127.0.0.1:9385", nobody=True)
        self.addCleanup(probe.close)
        url = probe.url()
        self.assertIsNotNone(wait_for(lambda: _try_fetch(url), 10), probe.output())

        def settled():
            text = fetch(url)
            counts = [value(text, "tarnvik_replies_total", host=hosts[k]) for k in ("answer", "slow")]
            return text if all(c and c >= 10 for c in counts) else None
        text = wait_for(settled, 20)
        self.assertIsNotNone(text, probe.output())
        ups = {l["host"]: (l["address"], v) for n, l, v in samples(text) if n == "tarnvik_up"}
        self.assertEqual(ups, {hosts["answer"]: (hosts["answer"], 1.0), hosts["slow"]: (hosts["slow"], 1.0),
                               hosts["silent"]: (hosts["silent"], 0.0)})
        self.assertEqual(value(text, "tarnvik_replies_total", host=hosts["silent"]), 0)
        self.assertGreater(value(text, "tarnvik_requests_total", host=hosts["silent"]), 0)
        slow = value(text, "tarnvik_rtt_seconds_sum", host=hosts["slow"]) / value(
            text, "tarnvik_rtt_seconds_count", host=hosts["slow"])
        print(f"IPv6 as nobody: {ups}, the 40 ms host averages {slow * 1000:.3f} ms")
        self.assertTrue(0.040 <= slow <= 0.041, slow)

    def test_stops_within_a_second(self):
        spl = probelab.address_file(self.folder, ["127.0.0.1", probelab.HOSTS["silent"][0]])
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(sig.name):
                probe = Probe(spl, listen="127.0.0.1:9383")
                probe.wait_ready()
                # a scrape connection left open does not hold the stop back
                held = __import__("socket").create_connection(("127.0.0.1", 9383))
                self.assertLess(probe.stop(sig), 1.0, probe.output())
                self.assertEqual(probe.process.returncode, 0)
                held.close()
                probe.close()


if __name__ == "__main__":
    unittest.main()
