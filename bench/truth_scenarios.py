#!/usr/bin/python3
"""Measures true figures and cost on the real program in Xvfb (run by hand as root, never in tests).

  bench/truth_scenarios.py [--seconds N] [--runs R] [--build DIR] [--only timeouts,cost,turn,stall]

timeouts: 1000 answering loopback entries at interval 1: answering rows ever shown "TimeOut"
          (goal 0), sampled from the probe's rows twice a second and from its time-out log.
cost:     60 and 1000 loopback entries at 10 requests/s: the program's CPU (user+system) per
          request sent, beside `fping -l` at the same rate over the same addresses (goal at most
          2x fping). The program runs without its measuring probe (no probe timer, no probe
          files), and for both the requests are counted on the wire: the lab namespace's ICMP
          OutEchos counter.
turn:     1000 loopback entries every address in turn at interval 3 (a round of 300 ms, about
          3300 requests/s): the same figures beside fping sending each address every 300 ms,
          0.3 ms apart.
stall:    2000 rows, 1000 of them host names: the longest time the event loop did not answer
          a 10 ms timer while running (goal under 20 ms); the probe writes no rows here.
"""

import argparse
import os
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
import harness  # noqa: E402

FAST = "[Ping setting]\r\ninterval=1\r\n"


def loopback(count):
    return [f"127.0.{i // 250}.{i % 250 + 1}" for i in range(count)]


def process_cpu(pid):
    """CPU seconds of every live thread of `pid`, to the nanosecond (the scheduler's run time;
    /proc/PID/stat counts in 10 ms ticks, too coarse for a few hundred requests)."""
    total = 0
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            total += int((task / "schedstat").read_text().split()[0])
        except (OSError, ValueError, IndexError):
            continue
    return total / 1e9


TURN = "[Ping setting]\r\ninterval=3\r\neveryinturn=1\r\n"


def run_unprobed(display, entries, seconds, settings=FAST):
    """The program without its probe: (CPU seconds, requests on the wire) over `seconds`."""
    program = harness.Program(display, entries, settings=settings, extra_env={"TARNVIK_PROBE_DIR": ""})
    try:
        harness.wait_for(program.program_pid, 20)
        time.sleep(3)
        pid = program.program_pid()
        cpu_start = process_cpu(pid)
        sent_start = harness.echo_requests_sent()
        time.sleep(seconds)
        return process_cpu(pid) - cpu_start, harness.echo_requests_sent() - sent_start
    finally:
        program.stop()


def run_program(display, entries, seconds, sample=None, extra_env=None):
    program = harness.Program(display, entries, settings=FAST, extra_env=extra_env)
    try:
        harness.wait_for(program.program_pid, 20)
        time.sleep(3)
        cpu_start = program.cpu_seconds() or 0.0
        picks_start = int(program.stats().get("picks", 0))
        started = time.monotonic()
        while time.monotonic() - started < seconds:
            if sample:
                sample(program)
            time.sleep(0.5)
        cpu = (program.cpu_seconds() or 0.0) - cpu_start
        stats = program.stats()
        picks = int(stats.get("picks", 0)) - picks_start
        log = program.probe / "timeouts.log"
        marks = log.read_text().splitlines() if log.exists() else []
        return stats, cpu, picks, marks, program.rows()
    finally:
        program.stop()


def run_fping(entries, seconds, gap="100", period=None):
    """fping in the lab, by default at 10 requests/s over all entries: -i `gap` ms between any
    two requests, -p each target's period. Returns (cpu seconds, requests on the wire)."""
    period = period or max(len(entries) * 100, 100)
    command = ["ip", "netns", "exec", harness.lab_namespace(), "fping", "-l", "-q", "-i", gap, "-p", str(period),
               *entries]
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        time.sleep(1)
        pid = process.pid  # `ip netns exec` runs fping in its own process
        cpu_start = process_cpu(pid)
        sent_start = harness.echo_requests_sent()
        time.sleep(seconds)
        cpu = process_cpu(pid) - cpu_start
        sent = harness.echo_requests_sent() - sent_start
    finally:
        process.terminate()
        process.wait()
    return cpu, sent


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=int, default=90)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--only", default="timeouts,cost,stall")
    options = parser.parse_args()
    only = set(options.only.split(","))
    with harness.lab_and_display(options.build) as display:
        if "timeouts" in only:
            entries = loopback(1000)
            false_marks = set()

            def sample(program):
                for row in program.rows() or []:
                    if row[2] == "TimeOut":
                        false_marks.add(row[0])

            stats, _, picks, marks, rows = run_program(display, entries, options.seconds, sample)
            answered = sum(1 for r in rows or [] if r[3].startswith("return data length"))
            print(f"timeouts: 1000 answering entries, interval 1, {options.seconds} s, {picks} requests")
            print(f"  rows seen as TimeOut: {len(false_marks)} (goal 0); time-out log lines: {len(marks)}")
            print(f"  rows showing a reply at the end: {answered}; rows never pinged keep empty cells")
            print(f"  longest event-loop stall: {stats.get('loop_stall_max_ms')} ms")

        if "cost" in only:
            for count in (60, 1000):
                entries = loopback(count)
                for run in range(options.runs):
                    cpu, sent = run_unprobed(display, entries, options.seconds)
                    fcpu, fsent = run_fping(entries, options.seconds)
                    ours = cpu / max(sent, 1) * 1000
                    theirs = fcpu / max(fsent, 1) * 1000
                    print(f"cost: {count} entries run {run + 1}: {ours:.3f} ms CPU per request ({sent} requests, "
                          f"{cpu:.3f} s) vs fping {theirs:.3f} ms ({fsent} requests, {fcpu:.3f} s): "
                          f"{ours / theirs if theirs else float('inf'):.2f}x; load {os.getloadavg()[0]:.1f}")

        if "turn" in only:
            entries = loopback(1000)
            for run in range(options.runs):
                cpu, sent = run_unprobed(display, entries, options.seconds, settings=TURN)
                fcpu, fsent = run_fping(entries, options.seconds, gap="0.3", period=300)
                ours = cpu / max(sent, 1) * 1e6
                theirs = fcpu / max(fsent, 1) * 1e6
                print(f"turn: 1000 entries in turn, interval 3, run {run + 1}: {ours:.1f} us CPU per request "
                      f"({sent} requests, {cpu:.3f} s) vs fping {theirs:.1f} us ({fsent} requests, {fcpu:.3f} s): "
                      f"{ours / theirs if theirs else float('inf'):.2f}x; load {os.getloadavg()[0]:.1f}")

        if "stall" in only:
            names = [f"http://localhost/{i}" for i in range(500)] + [f"answer.tarnvik.test/{i}" for i in range(500)]
            entries = loopback(1000) + names
            # The probe keeps its heartbeat and counters but writes no rows: 2000 rows gathered
            # twice a second would be the probe's own stall, not the program's.
            stats, cpu, picks, _, _ = run_program(display, entries, options.seconds,
                                                  extra_env={"TARNVIK_PROBE_ROWS": "0"})
            print(f"stall: 2000 rows, 1000 host names, {options.seconds} s, {picks} requests, "
                  f"load {os.getloadavg()[0]:.1f}")
            print(f"  longest event-loop stall: {stats.get('loop_stall_max_ms')} ms (goal under 20 ms), of which "
                  f"{stats.get('loop_stall_cpu_ms')} ms the window thread's own work, preempted "
                  f"{stats.get('loop_stall_preempted')} times, waited {stats.get('loop_stall_waited')} times, "
                  f"{stats.get('loop_stall_at_s')} s after start; "
                  f"longest probe pass {stats.get('probe_pass_max_ms')} ms")
            print(f"  longest showreply pass: {stats.get('showreply_max_ms')} ms, CPU {cpu / options.seconds * 100:.1f} %")


if __name__ == "__main__":
    main()
