"""One monitoring core behind the window, `--serve` and `--report`, tried on the lab's hosts:
run side by side they agree on states, loss and round-trip times; none of them believes a
crafted reply; a host switched off and on five times is declared down 5 to 10 s after it falls
silent and up after its replies, in the window and in `--serve`, and the last word each gives
matches the state shown; `--serve` stops on SIGTERM within a second while the name server
drops every query."""

import csv
import io
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
from test_forged import FORGED, UNREACHABLE, Forger  # noqa: E402
from test_inturn import Capture  # noqa: E402
from test_monitor import DROP_DNS  # noqa: E402

LAB = harness.lab_namespace()
ANSWER_NS = os.environ.get("TVK_ANSWER_NS", os.environ.get("TVK_PREFIX", "tvk") + "-answer")
FETCH = "import sys, urllib.request\nprint(urllib.request.urlopen(sys.argv[1], timeout=5).read().decode())\n"
SAMPLE = re.compile(r'^([a-z_]+)\{(.*)\} (\S+)$')
LABEL = re.compile(r'([a-z_]+)="((?:[^"\\]|\\.)*)"')


def program_path():
    return str(harness.build_dir() / "bin" / "tarnvik")


def settings_home(folder, settings):
    """A config folder holding `settings` as the console modes find it."""
    config = Path(folder) / "config"
    (config / "tarnvik").mkdir(parents=True, exist_ok=True)
    (config / "tarnvik" / "tarnvik setting.ini").write_text(settings)
    return {"XDG_CONFIG_HOME": str(config), "HOME": str(folder)}


def plain_list(folder, name, entries):
    path = Path(folder) / name
    path.write_text("# the hosts_of this test\n" + "".join(f"{e}\n" for e in entries))
    return path


class Serve:
    """`tarnvik --serve` in the lab."""

    def __init__(self, folder, entries, settings, interval):
        self.port = harness.free_tcp_port()
        spl = plain_list(folder, "serve.txt", entries)
        self.log = tempfile.TemporaryFile()
        env = dict(os.environ, **settings_home(folder, settings))
        self.process = subprocess.Popen(["ip", "netns", "exec", LAB, program_path(), "--serve", str(spl), "--listen",
                                         f"127.0.0.1:{self.port}", "--interval", interval],
                                        stdout=self.log, stderr=self.log, env=env)
        self.started = time.monotonic()

    def metrics(self):
        """{(family, host): value} and {(host): state} of one scrape, None while it does not answer."""
        done = subprocess.run(["ip", "netns", "exec", LAB, "/usr/bin/python3", "-c", FETCH,
                               f"http://127.0.0.1:{self.port}/metrics"], capture_output=True, text=True)
        if done.returncode != 0:
            return None
        values, states = {}, {}
        for line in done.stdout.splitlines():
            m = SAMPLE.match(line)
            if not m:
                continue
            labels = dict(LABEL.findall(m.group(2)))
            value = float(m.group(3))
            if m.group(1) == "tarnvik_state":
                if value == 1:
                    states[labels["host"]] = labels["state"]
            elif "le" not in labels:
                values[(m.group(1), labels.get("host"))] = value
        return values, states

    def output(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    def stop(self, sig=signal.SIGTERM):
        if self.process.poll() is not None:
            return 0.0
        began = time.monotonic()
        self.process.send_signal(sig)
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        return time.monotonic() - began


def report(folder, entries, settings, count, interval):
    """`tarnvik --report` in the lab: (exit status, {host: row})."""
    path = plain_list(folder, "report.txt", entries)
    env = dict(os.environ, **settings_home(folder, settings))
    done = subprocess.run(["ip", "netns", "exec", LAB, program_path(), "--report", str(path), "--count", str(count),
                           "--interval", str(interval)], capture_output=True, text=True, env=env, timeout=120)
    return done.returncode, {row["host"]: row for row in csv.DictReader(io.StringIO(done.stdout))}


def window_figures(program):
    try:
        text = (program.probe / "figures.csv").read_text(encoding="utf-8")
    except FileNotFoundError:
        return {}
    return {row["host"]: row for row in csv.DictReader(io.StringIO(text))}


def window_states(program):
    try:
        text = (program.probe / "states.txt").read_text(encoding="utf-8")
    except FileNotFoundError:
        return {}
    return {line.split("\t")[0]: line.split("\t")[1] for line in text.splitlines() if line}


def serve_figures(values, host):
    """(sent, received, average ms) of one host as the metrics give them."""
    requests = values.get(("tarnvik_requests_total", host), 0)
    replies = values.get(("tarnvik_replies_total", host), 0)
    total = values.get(("tarnvik_rtt_seconds_sum", host), 0)
    return requests, replies, (total / replies * 1000 if replies else None)


class Core(unittest.TestCase):
    def setUp(self):
        self.hosts = harness.lab_hosts()
        self.display = harness.Display(1024, 600)
        self.addCleanup(self.display.close)
        self.folder = tempfile.mkdtemp(prefix="tarnvik-core-")
        os.chmod(self.folder, 0o755)

    def test_the_three_front_ends_agree(self):
        h = self.hosts
        h6 = harness.lab_hosts6()
        entries = ["127.0.0.1", "::1", h["answer"], h["slow"], h["lossy"], h["silent"], h6["answer"], h6["slow"],
                   h6["silent"]]
        silent = (h["silent"], h6["silent"])
        # Every host in turn once per 200 ms in each mode; no alert leaves the test.
        settings = ("[Ping setting]\r\ninterval=2\r\neveryinturn=1\r\ndatalength=32\r\n"
                    "[Alerts]\r\nnotify=0\r\nsound=0\r\nmail=0\r\n")
        program = harness.Program(self.display, entries=entries, settings=settings)
        self.addCleanup(program.stop)
        serve = Serve(self.folder, entries, settings, "2")
        self.addCleanup(serve.stop)
        time.sleep(2)
        status, reported = report(self.folder, entries, settings, 60, 2)
        # The window and the probe have run longer than the report: compare at this moment.
        shown = window_figures(program)
        shown_states = window_states(program)
        scraped, scraped_states = serve.metrics()
        print("report:", {k: (v["sent"], v["received"], v["avg_ms"]) for k, v in reported.items()})
        print("window:", {k: (v["recent_sent"], v["recent_received"], v["recent_avg_ms"]) for k, v in shown.items()},
              shown_states)
        print("serve:", {e: serve_figures(scraped, e) for e in entries}, scraped_states)
        self.assertEqual(status, 1, "the silent host never answered")
        self.assertEqual(set(reported), set(entries))

        # States: answering hosts answer in both long runs, the silent one is down in both.
        for entry in entries:
            with self.subTest(entry=entry):
                expected = "down" if entry in silent else None
                if expected:
                    self.assertEqual(shown_states.get(entry), "down")
                    self.assertEqual(scraped_states.get(entry), "down")
                    self.assertEqual(reported[entry]["received"], "0")
                else:
                    self.assertIn(shown_states.get(entry), ("up", "degraded"))
                    self.assertIn(scraped_states.get(entry), ("up", "degraded"))
                    self.assertNotEqual(reported[entry]["received"], "0")

        # Loss: none for the answering hosts, all for the silent one, about half for the lossy.
        def losses(entry):
            window = float(shown[entry]["recent_loss_percent"])
            report_loss = float(reported[entry]["loss_percent"] or 100)
            sent, received, _ = serve_figures(scraped, entry)
            return window, report_loss, received
        for entry in ("127.0.0.1", "::1", h["answer"], h["slow"], h6["answer"], h6["slow"]):
            window, report_loss, _ = losses(entry)
            self.assertEqual((window, report_loss), (0.0, 0.0), entry)
        for entry in silent:
            window, report_loss, received = losses(entry)
            self.assertEqual((window, report_loss, received), (100.0, 100.0, 0), entry)
        window, report_loss, _ = losses(h["lossy"])
        sent, received, _ = serve_figures(scraped, h["lossy"])
        for name, loss in (("window", window), ("report", report_loss), ("serve", 100 - 100 * received / sent)):
            self.assertTrue(25 <= loss <= 75, f"{name} saw {loss:.1f} % loss on the lossy host")

        # Round trips in microseconds, the same in every mode: the loopback and the answering
        # host well under a millisecond, the 40 ms host at 40 ms. The slow host's responder
        # sleeps 40 ms per reply, and on a busy machine a sleep may wake a few ms late: one such
        # reply among --report's few moves its mean by a part of a millisecond.
        for entry, low, high in (("127.0.0.1", 0.0, 1.0), ("::1", 0.0, 1.0), (h["answer"], 0.0, 1.0),
                                 (h["slow"], 40.0, 42.0), (h6["answer"], 0.0, 1.0), (h6["slow"], 40.0, 42.0)):
            with self.subTest(entry=entry):
                times = [float(shown[entry]["recent_avg_ms"]), float(reported[entry]["avg_ms"]),
                         serve_figures(scraped, entry)[2]]
                for t in times:
                    self.assertTrue(low <= t <= high, f"{times} ms")
                self.assertNotEqual(shown[entry]["recent_min_ms"], "0.000", "whole milliseconds in the window")
                if entry not in (h["slow"], h6["slow"]):
                    self.assertLess(max(times) - min(times), 0.1, f"{times} ms")

    def test_crafted_replies_count_in_no_mode(self):
        for family, silent in ((4, self.hosts["silent"]), (6, harness.lab_hosts6()["silent"])):
            with self.subTest(family=family):
                self.check_crafted_replies(family, silent)

    def check_crafted_replies(self, family, silent):
        """The crafted-reply table against --serve and --report pinging `silent` over IPv`family`."""
        settings = "[Ping setting]\r\ninterval=1\r\ndatalength=32\r\n[Alerts]\r\nnotify=0\r\nsound=0\r\nmail=0\r\n"
        serve = Serve(self.folder, [silent], settings, "1")
        self.addCleanup(serve.stop)
        forger = Forger(family)
        self.addCleanup(forger.stop)
        self.assertTrue(harness.wait_for(serve.metrics, 10), serve.output())
        # A report runs through every crafted case; the probe runs all along.
        rounds = int(len(FORGED) * 1.5 / 0.1)
        reporter = subprocess.Popen(
            ["ip", "netns", "exec", LAB, program_path(), "--report",
             str(plain_list(self.folder, "forged.txt", [silent])), "--count", str(rounds), "--interval", "1"],
            stdout=subprocess.PIPE, text=True, env=dict(os.environ, **settings_home(self.folder, settings)))
        for case in (UNREACHABLE[family] if case == "unreachable" else case for case in FORGED):
            with self.subTest(family=family, case=case):
                self.assertGreater(forger.answer(case), 5, "the forger saw too few requests")
                values, states = serve.metrics()
                self.assertEqual(serve_figures(values, silent)[1], 0, f"{case} was believed by --serve")
        out, _ = reporter.communicate(timeout=60)
        row = next(csv.DictReader(io.StringIO(out)))
        self.assertEqual(row["received"], "0", f"--report believed a crafted reply: {row}")
        self.assertEqual(reporter.returncode, 1)
        # The control: a correct reply crafted the same way is believed by both.
        forger.answer("genuine")
        self.assertGreater(serve_figures(serve.metrics()[0], silent)[1], 0, "a genuine crafted reply was not believed")
        serve.stop()
        forger.stop()

    def test_a_host_switched_off_and_on_five_times(self):
        host = self.hosts["answer"]
        # Changes closer than 5 s are flapping; the cycles here are further apart.
        settings = ("[Ping setting]\r\ninterval=3\r\neveryinturn=1\r\n"
                    "[Alerts]\r\nnotify=0\r\nsound=0\r\nmail=0\r\ndownafter=3\r\nupafter=2\r\nholdseconds=5\r\n")
        program = harness.Program(self.display, entries=[host, "127.0.0.1"], settings=settings)
        self.addCleanup(program.stop)
        serve = Serve(self.folder, [host, "127.0.0.1"], settings, "3")
        self.addCleanup(serve.stop)
        self.addCleanup(subprocess.run, ["ip", "-n", ANSWER_NS, "link", "set", "lab0", "up"])

        def states():
            scraped = serve.metrics()
            return window_states(program).get(host), scraped[1].get(host) if scraped else None

        self.assertTrue(harness.wait_for(lambda: states() == ("up", "up"), 20), f"up first: {states()}")
        downs, ups = [], []
        for cycle in range(5):
            switched = time.monotonic()
            subprocess.run(["ip", "-n", ANSWER_NS, "link", "set", "lab0", "down"], check=True)
            seen = {}
            while len(seen) < 2 and time.monotonic() - switched < 15:
                for mode, state in zip(("window", "serve"), states()):
                    if state == "down" and mode not in seen:
                        seen[mode] = time.monotonic() - switched
                time.sleep(0.1)
            downs.append(seen)
            switched = time.monotonic()
            subprocess.run(["ip", "-n", ANSWER_NS, "link", "set", "lab0", "up"], check=True)
            seen = {}
            while len(seen) < 2 and time.monotonic() - switched < 15:
                for mode, state in zip(("window", "serve"), states()):
                    if state in ("up", "degraded") and mode not in seen:
                        seen[mode] = time.monotonic() - switched
                time.sleep(0.1)
            ups.append(seen)
            time.sleep(6)  # past the hold time, so the next cycle is no flapping
        print("declared down after:", downs)
        print("answering again after:", ups)
        for cycle, (down, up) in enumerate(zip(downs, ups)):
            with self.subTest(cycle=cycle):
                for mode in ("window", "serve"):
                    self.assertIn(mode, down, f"{mode} never said down")
                    # Three requests lost, each 5 s after it left; the window counts at its 2 s pass.
                    self.assertTrue(5.0 <= down[mode] <= 10.0, f"{mode} said down after {down[mode]:.1f} s")
                    self.assertIn(mode, up, f"{mode} never said up")
                    self.assertLess(up[mode], 5.0)

        # The last word of each matches what it shows: the event log and the probe's log.
        time.sleep(2)
        events = (program.home / ".local" / "share" / "tarnvik" / "events.csv").read_text(encoding="utf-8")
        changes = [row for row in csv.reader(io.StringIO(events)) if len(row) > 3 and row[1] == host]
        shown = window_states(program)[host]
        self.assertEqual(changes[-1][3], shown, f"the window shows {shown}, its last event is {changes[-1]}")
        self.assertEqual([row[3] for row in changes].count("down"), 5, events)
        said = [line for line in serve.output().splitlines() if f"({host})" in line]
        self.assertTrue(said[-1].endswith("-> " + serve.metrics()[1][host]), f"--serve said {said[-1]!r}")
        self.assertEqual(sum(1 for line in said if line.endswith("-> down")), 5, said)

    def test_requests_leave_one_interval_apart_across_stop_and_ping(self):
        # One request a 100 ms, picked ahead by the window; Stop and Ping pressed in between.
        host = self.hosts["answer"]
        program = harness.Program(self.display, entries=[host], settings="[Ping setting]\r\ninterval=1\r\n")
        self.addCleanup(program.stop)
        self.assertTrue(harness.wait_for(lambda: (program.stats() or {}).get("running") == "1", 20))
        window = harness.wait_for(program.window_id, 10)
        self.assertIsNotNone(window)
        capture = Capture()
        self.addCleanup(capture.stop)
        xenv = program._xenv()

        def key(name):
            subprocess.run(["xdotool", "windowfocus", "--sync", window], env=xenv, check=True)
            subprocess.run(["xdotool", "key", name], env=xenv, check=True)

        time.sleep(3)
        for _ in range(4):
            key("ctrl+p")
            self.assertTrue(harness.wait_for(lambda: program.stats().get("running") == "0", 10), "Stop")
            time.sleep(0.73)
            key("ctrl+t")
            self.assertTrue(harness.wait_for(lambda: program.stats().get("running") == "1", 10), "Ping")
            time.sleep(2.1)
        capture.stop()
        times = [t for t, destination in capture.requests() if destination == host]
        gaps = [(b - a) * 1000 for a, b in zip(times, times[1:])]
        # Within a millisecond of the interval, less a tenth for where the capture stamps them.
        short = sorted(g for g in gaps if g < 98.9)
        print(f"{len(times)} requests, gaps {min(gaps):.2f} to {max(gaps):.2f} ms, under 99 ms: {short}")
        self.assertGreater(len(times), 60)
        self.assertEqual(short, [], "requests left closer than one interval")
        # While running they keep the interval; the pauses are the four longer gaps.
        steady = [g for g in gaps if g < 150]
        self.assertLess(sorted(steady)[len(steady) // 2], 101.0)

    def test_serve_stops_at_once_while_the_name_server_drops_every_query(self):
        dns = subprocess.Popen(["ip", "netns", "exec", LAB, "/usr/bin/python3", "-c", DROP_DNS])
        self.addCleanup(lambda: (dns.kill(), dns.wait()))
        time.sleep(0.5)
        self.assertIsNone(dns.poll(), "the silent name server did not start")
        names = [f"host{i}.nowhere.test" for i in range(20)]
        serve = Serve(self.folder, names + ["127.0.0.1"], "[Ping setting]\r\ninterval=1\r\n", "1")
        self.addCleanup(serve.stop)
        # It listens at once and pings the address meanwhile.
        self.assertTrue(harness.wait_for(lambda: (serve.metrics() or ({}, {}))[1].get("127.0.0.1") == "up", 5),
                        serve.output())
        listening = time.monotonic() - serve.started
        for sig in (signal.SIGHUP, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                if sig == signal.SIGHUP:
                    # A reread answers at once too.
                    serve.process.send_signal(sig)
                    self.assertTrue(harness.wait_for(lambda: "reread" in serve.output(), 1.0), serve.output())
                else:
                    took = serve.stop(sig)
                    print(f"--serve listened after {listening:.1f} s, stopped {took:.2f} s after SIGTERM")
                    self.assertLess(took, 1.0)
                    self.assertEqual(serve.process.returncode, 0)


if __name__ == "__main__":
    unittest.main()
