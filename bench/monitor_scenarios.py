#!/usr/bin/python3
"""Measures the monitor on the real program in Xvfb (run by hand as root, never in tests).

  bench/monitor_scenarios.py [--seconds N] [--build DIR]

scale:   60 answering entries (loopback and the lab's answering hosts) at interval 1:
         answering rows ever marked "TimeOut" (goal 0), the program's CPU use, and the
         longest time a hand-off waited for the user-interface thread.
showreply: 2000 dotted loopback entries: the longest showreply pass (goal under 20 ms).
"""

import argparse
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
import harness  # noqa: E402



def run_scenario(display, entries, seconds, interval):
    program = harness.Program(display, entries, settings=f"[Ping setting]\r\ninterval={interval}\r\n")
    try:
        harness.wait_for(lambda: program.program_pid(), 20)
        time.sleep(5)  # start-up: the first picks go out
        cpu_start = program.cpu_seconds() or 0.0
        wall_start = time.monotonic()
        time.sleep(seconds)
        cpu = (program.cpu_seconds() or 0.0) - cpu_start
        wall = time.monotonic() - wall_start
        stats = program.stats()
        marks = (program.probe / "timeouts.log").read_text().splitlines() if (program.probe / "timeouts.log").exists() else []
        return stats, cpu / wall, marks, program.rows()
    finally:
        program.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--build", default=str(ROOT / "build"))
    options = parser.parse_args()
    with harness.lab_and_display(options.build) as display:
        hosts = harness.lab_hosts()
        scale = [f"127.0.0.{i}" for i in range(1, 59)] + [hosts["answer"], hosts["slow"]]
        stats, cpu, marks, _ = run_scenario(display, scale, options.seconds, 1)
        answered = [m for m in marks if m.split()[-1] == "answered"]
        print(f"scale: {len(scale)} answering entries, interval 1, {options.seconds} s")
        print(f"  answering rows marked TimeOut after an answer: {len(answered)} (goal 0); "
              f"rows marked before their first answer: {len(marks) - len(answered)}")
        print(f"  CPU use: {cpu * 100:.1f} % of one core")
        print(f"  longest hand-off wait: {stats.get('handoff_max_wait_ms', '?')} ms")
        print(f"  showreply passes: {stats.get('replies_shown', '?')}")

        many = [f"127.0.{i // 250}.{i % 250 + 1}" for i in range(2000)]
        stats, cpu, _, _ = run_scenario(display, many, min(options.seconds, 30), 1)
        print(f"showreply: {len(many)} dotted entries, interval 1")
        print(f"  longest showreply pass: {stats.get('showreply_max_ms', '?')} ms (goal under 20 ms)")
        print(f"  showreply passes: {stats.get('replies_shown', '?')}, CPU use: {cpu * 100:.1f} %")


if __name__ == "__main__":
    main()
