#!/usr/bin/python3
"""Measures the detail window on the real program in Xvfb (run by hand as root, never in tests).

  bench/detail_scenario.py [--seconds N] [--build DIR]

The detail window is opened on 127.0.0.1 by a double click in the main list, with the main
monitor stopped and the interval field at 0, so that its sending thread sends without pause.
Reported: requests per second (from the window's sent count), the program's CPU use, and
the longest time a hand-off waited for the user-interface thread.
"""

import argparse
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
import detailwindow as dw  # noqa: E402
import harness  # noqa: E402



def counts(program):
    shot = dw.snapshot(program)
    if not shot or not shot.open:
        return None
    return shot.number("sent"), shot.number("received")


def run(display, seconds):
    program = harness.Program(display, ["127.0.0.1"])
    try:
        if not harness.wait_for(lambda: program.rows() and dw.main_window(program), 30):
            raise RuntimeError("the main window never showed the list")
        # The main monitor turns an interval of 0 into 3 at every pick, so it is stopped
        # before 0 is typed into the field that the detail window reads.
        dw.click_stop(program)
        time.sleep(0.5)
        dw.type_interval(program, "0")
        window = dw.open_on_row(program, 0)
        if not window:
            raise RuntimeError("no detail window")
        if not harness.wait_for(lambda: (counts(program) or (0, 0))[1] > 0, 20):
            raise RuntimeError(f"no replies in the detail window: {dw.snapshot(program) and vars(dw.snapshot(program))}")
        time.sleep(2)  # warm-up
        sent_start, received_start = counts(program)
        pid = program.program_pid()
        cpu_start = program.cpu_seconds()
        wall_start = time.monotonic()
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            time.sleep(1)
            if program.process.poll() is not None or program.program_pid() != pid:
                raise RuntimeError(f"the program ended during the run: {program.process.poll()}, {program.program_pid()}")
        sent_end, received_end = counts(program)
        wall = time.monotonic() - wall_start
        cpu_end = program.cpu_seconds()
        if cpu_start is None or cpu_end is None or program.program_pid() != pid:
            raise RuntimeError(f"no CPU figures for the program: {pid}, {cpu_start}, {cpu_end}")
        cpu = cpu_end - cpu_start
        shot = dw.snapshot(program)
        return {
            "sent_per_s": (sent_end - sent_start) / wall,
            "received_per_s": (received_end - received_start) / wall,
            "cpu": cpu / wall,
            "handoff_max_wait_ms": program.stats().get("handoff_max_wait_ms", "?"),
            "rows": len(shot.rows),
            "threads": shot.threads,
        }
    finally:
        program.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=int, default=30)
    parser.add_argument("--build", default=str(ROOT / "build"))
    options = parser.parse_args()
    with harness.lab_and_display(options.build) as display:
        result = run(display, options.seconds)
        print(f"detail window on 127.0.0.1, interval 0, main monitor stopped, {options.seconds} s")
        print(f"  requests per second: {result['sent_per_s']:.0f} (replies counted: {result['received_per_s']:.0f}/s)")
        print(f"  CPU use: {result['cpu'] * 100:.1f} % of one core")
        print(f"  longest hand-off wait: {result['handoff_max_wait_ms']} ms")
        print(f"  rows in the list at the end: {result['rows']}; threads running: {result['threads']}")


if __name__ == "__main__":
    main()
