#!/usr/bin/python3
"""Detection time: from a host falling silent to its row showing "TimeOut" and to the host
being declared down, with one random pick per interval and with every address in turn.
The real program in Xvfb in the test lab; run by hand as root, never in tests.

  bench/detection_time.py [--hosts 30,1000] [--modes random,turn] [--trials 3] [--interval 3]
                          [--cap 150] [--build DIR]

Each list holds V victims (5 for 30 rows, 20 for 1000) on extra addresses of the lab's
answering host, spread evenly through the list; the other rows are loopback addresses. A trial
silences the answering host (icmp_echo_ignore_all) at t0 and watches the rows (the probe
writes them twice a second, so a figure can be up to 0.5 s late) and the events file. A row
counts as detected at the first look that shows "TimeOut" more than 5 s after the first
request to it since t0 (seen on the wire), so that a "TimeOut" left over from before t0 does
not count. Declared down is the first down (or flapping) event of the victim after t0, taken
from events.csv (first trial of each run only: later changes within the hold time of 60 s
are reported once). A victim not detected within --cap seconds counts as "over the cap".
"""

import argparse
import csv
import datetime
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
import harness  # noqa: E402


def names():
    prefix = os.environ.get("TVK_PREFIX", "tvk")
    return os.environ.get("TVK_LAB", f"{prefix}-lab"), os.environ.get("TVK_ANSWER_NS", f"{prefix}-answer")


def victims(count):
    return [f"198.18.1.{10 + i}" for i in range(count)]


def add_victim_addresses(addresses):
    _, answer_ns = names()
    for address in addresses:
        subprocess.run(["ip", "-n", answer_ns, "addr", "replace", f"{address}/24", "dev", "lab0"], check=True)


def set_answering(on):
    _, answer_ns = names()
    subprocess.run(["ip", "netns", "exec", answer_ns, "sysctl", "-qw",
                    f"net.ipv4.icmp_echo_ignore_all={0 if on else 1}"], check=True)


def entries_for(hosts, silent):
    rows = [f"127.0.{i // 250}.{i % 250 + 1}" for i in range(hosts - len(silent))]
    step = hosts // len(silent)
    for k, address in enumerate(silent):
        rows.insert(k * step + step // 2, address)
    return rows


class Wire:
    """tcpdump in the lab: echo requests to the answering host's link, wall-clock stamped."""

    def __init__(self):
        lab, _ = names()
        prefix = os.environ.get("TVK_PREFIX", "tvk")
        self.out = tempfile.NamedTemporaryFile(prefix="tarnvik-bench-wire-", suffix=".txt")
        self.err = tempfile.NamedTemporaryFile(prefix="tarnvik-bench-wire-", suffix=".err")
        self.process = subprocess.Popen(
            ["ip", "netns", "exec", lab, "tcpdump", "-i", f"{prefix}-answer", "-n", "-l", "-tt",
             "icmp[icmptype] == icmp-echo"], stdout=self.out, stderr=self.err)
        if not harness.wait_for(lambda: b"listening on" in Path(self.err.name).read_bytes(), 10):
            raise RuntimeError("tcpdump did not start")

    def first_after(self, t0):
        """Per address, the first request after t0."""
        first = {}
        for line in Path(self.out.name).read_text(errors="replace").splitlines():
            if "ICMP echo request" not in line:
                continue
            fields = line.split()
            stamp, address = float(fields[0]), fields[fields.index(">") + 1].rstrip(":")
            if stamp >= t0 and address not in first:
                first[address] = stamp
        return first

    def period(self):
        """The mean time between two requests to the same address, over every address seen."""
        stamps = {}
        for line in Path(self.out.name).read_text(errors="replace").splitlines():
            if "ICMP echo request" in line:
                fields = line.split()
                stamps.setdefault(fields[fields.index(">") + 1], []).append(float(fields[0]))
        gaps = [(s[-1] - s[0]) / (len(s) - 1) for s in stamps.values() if len(s) > 1]
        return statistics.mean(gaps) if gaps else None

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(5)


def down_events(program, silent, t0):
    path = program.home / ".local" / "share" / "tarnvik" / "events.csv"
    found = {}
    try:
        with open(path, newline="", encoding="utf-8") as f:
            for record in csv.DictReader(f):
                if record["host"] in silent and record["to"] in ("down", "flapping"):
                    when = datetime.datetime.fromisoformat(record["time"]).timestamp()
                    if when >= t0 and record["host"] not in found:
                        found[record["host"]] = when - t0
    except FileNotFoundError:
        pass
    return found


def run(display, hosts, mode, trials, interval, cap):
    silent = victims(5 if hosts <= 100 else 20)
    entries = entries_for(hosts, silent)
    settings = f"[Ping setting]\r\ninterval={interval}\r\n" + ("everyinturn=1\r\n" if mode == "turn" else "")
    set_answering(True)
    program = harness.Program(display, entries, settings=settings)
    detections, downs, over = [], [], 0
    try:
        harness.wait_for(lambda: len(program.rows() or []) == len(entries), 60)
        # Settled: every victim answered (in turn, within a round or two; at random, we wait
        # for as many as answer within a minute).
        harness.wait_for(lambda: all((program.row(v) or ("",) * 4)[1] == "64" for v in silent), 60, 0.2)
        for trial in range(trials):
            wire = Wire()
            time.sleep(0.5)
            t0 = time.time()
            set_answering(False)
            detected = {}
            while time.time() - t0 < cap and len(detected) < len(silent):
                first = wire.first_after(t0)
                now = time.time()
                for victim in silent:
                    row = program.row(victim)
                    if victim in detected or not row or victim not in first:
                        continue
                    if row[2] == "TimeOut" and now >= first[victim] + 5.0:
                        detected[victim] = now - t0
                time.sleep(0.1)
            wire.stop()
            period = wire.period()
            if trial == 0:
                harness.wait_for(lambda: len(down_events(program, silent, t0)) == len(silent),
                                 15 if mode == "turn" else 1)
                downs.extend(down_events(program, silent, t0).values())
            detections.extend(detected.values())
            over += len(silent) - len(detected)
            stats = program.stats()
            cpu = program.cpu_seconds()
            print(f"  {hosts} rows, {mode}, trial {trial + 1}: detected {len(detected)} of {len(silent)}"
                  f" in {cap} s; requests to a victim every {period or 0:.3f} s on the wire;"
                  f" loop stall max {stats.get('loop_stall_max_ms')} ms; CPU {cpu:.1f} s"
                  f" in {time.monotonic() - program.started:.0f} s", flush=True)
            set_answering(True)
            if trial + 1 < trials:
                harness.wait_for(lambda: all((program.row(v) or ("",) * 4)[1] == "64" for v in silent), cap, 0.2)
                time.sleep(1)
    finally:
        set_answering(True)
        program.stop()
    return detections, list(downs), over


def summary(values):
    if not values:
        return "none"
    return f"median {statistics.median(values):.2f} s, worst {max(values):.2f} s (n={len(values)})"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--hosts", default="30,1000")
    parser.add_argument("--modes", default="turn,random")
    parser.add_argument("--trials", type=int, default=3)
    parser.add_argument("--interval", type=int, default=3, help="units of 100 ms (the program's default 3)")
    parser.add_argument("--cap", type=float, default=150)
    parser.add_argument("--build", default=str(ROOT / "build"))
    options = parser.parse_args()
    with harness.lab_and_display(options.build) as display:
        add_victim_addresses(victims(20))
        results = []
        for hosts in (int(h) for h in options.hosts.split(",")):
            for mode in options.modes.split(","):
                # At random a row of 1000 waits 1000 intervals on average for its next request:
                # one trial, to the cap.
                trials = 1 if mode == "random" and hosts > 100 else options.trials
                detections, downs, over = run(display, hosts, mode, trials, options.interval, options.cap)
                line = (f"{hosts} rows, {'every address in turn' if mode == 'turn' else 'random pick'}, "
                        f"interval {options.interval * 100} ms: TimeOut {summary(detections)}"
                        f"{f'; {over} over the cap of {options.cap:.0f} s' if over else ''}; "
                        f"declared down {summary(downs)}")
                results.append(line)
                print(line, flush=True)
        print("\n".join(["", "summary:"] + results))


if __name__ == "__main__":
    main()
