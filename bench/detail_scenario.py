#!/usr/bin/python3
"""Measures the detail window at interval 0 on the real program in Xvfb (run by hand as root,
never in tests).

  bench/detail_scenario.py [--seconds N] [--build DIR] [--only NAME]

Four runs: the detail window on 127.0.0.1 and on the lab's host answering 40 ms late, each
with the main monitor stopped and with it running over 1000 further entries (127.1.x.y).
The window is opened by a double click on the first row, with the interval field at 0. Its
requests and replies are captured with tcpdump in the lab while it runs; after N seconds the
interval field is set to 100 so that the window stops sending, and its counts and reply list
are compared with the capture:

  - replies counted by the window against the replies to its identifier on the wire;
  - every listed time against the request-to-reply time of the same reply on the wire
    (the list holds the last replies, up to 2001);
  - requests per second, the program's CPU use (all its threads) and that per request, the
    longest hand-off wait.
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


def run(display, target, link, others, seconds):
    entries = [target] + [f"127.1.{i // 250}.{i % 250 + 1}" for i in range(others)]
    program = harness.Program(display, entries)
    capture = None
    try:
        if not harness.wait_for(lambda: len(program.rows() or []) == len(entries) and dw.main_window(program), 60):
            raise RuntimeError("the main window never showed the list")
        if not others:
            # The main monitor turns an interval of 0 into 3 at every pick; without further
            # entries it is stopped.
            dw.click_stop(program)
            time.sleep(0.5)
        dw.type_interval(program, "0")
        capture = dw.PcapCapture(link)
        window = dw.open_on_row(program, 0)
        if not window:
            raise RuntimeError("no detail window")
        dw.move_window(program, window, 530, 0)
        if not harness.wait_for(lambda: (counts(program) or (0, 0))[1] > 0, 20):
            raise RuntimeError(f"no replies in the detail window: {vars(dw.snapshot(program) or dw.Snapshot(''))}")
        pid = program.program_pid()
        cpu_start = program.cpu_seconds()
        sent_start, _ = counts(program)
        wall_start = time.monotonic()
        end = wall_start + seconds
        while time.monotonic() < end:
            time.sleep(1)
            if program.process.poll() is not None or program.program_pid() != pid:
                raise RuntimeError("the program ended during the run")
        sent_end, _ = counts(program)
        wall = time.monotonic() - wall_start
        cpu_end = program.cpu_seconds()
        # The window stops sending: the next cycle waits 10 s. Its last replies, the statistics
        # pass and the probe settle within the following seconds.
        dw.type_interval(program, "100")
        time.sleep(4)
        shot = dw.snapshot(program)
        tcpdump = capture.stop()
        seen = dw.wire(capture, target)
        listed = shot.times()
        tail = seen["times"][-len(listed):] if listed else []
        differences = [abs(a - b) for a, b in zip(listed, tail) if b is not None]
        return {
            "sent_per_s": (sent_end - sent_start) / wall,
            "cpu": (cpu_end - cpu_start) / wall if cpu_start is not None and cpu_end is not None else float("nan"),
            "handoff_max_wait_ms": program.stats().get("handoff_max_wait_ms", "?"),
            "sent": shot.number("sent"),
            "received": shot.number("received"),
            "wire_requests": seen["requests"],
            "wire_replies": seen["replies"],
            "rows": len(listed),
            "unpaired": len(tail) - len(differences),
            "worst_ms": max(differences) if differences else None,
            "over_1ms": sum(1 for d in differences if d >= 1.0),
            "listed_max": max(listed) if listed else None,
            "wire_max": max((t for t in tail if t is not None), default=None),
            "tcpdump": " ".join(line for line in tcpdump.splitlines() if "dropped" in line),
        }
    finally:
        if capture:
            capture.remove()
        program.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=int, default=30)
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--only", help="run only the scenarios whose name contains this text")
    options = parser.parse_args()
    prefix, _ = dw.lab()
    slow = harness.lab_hosts()["slow"]
    scenarios = [
        ("127.0.0.1, main monitor stopped", "127.0.0.1", "lo", 0),
        ("127.0.0.1, main monitor on 1000 entries", "127.0.0.1", "lo", 1000),
        (f"{slow} (40 ms), main monitor stopped", slow, f"{prefix}-slow", 0),
        (f"{slow} (40 ms), main monitor on 1000 entries", slow, f"{prefix}-slow", 1000),
    ]
    with harness.lab_and_display(options.build) as display:
        for name, target, link, others in scenarios:
            if options.only and options.only not in name:
                continue
            r = run(display, target, link, others, options.seconds)
            print(f"detail window on {name}, interval 0, {options.seconds} s ({options.build})")
            per_request = r["cpu"] / r["sent_per_s"] * 1e6 if r["sent_per_s"] else float("nan")
            print(f"  requests per second: {r['sent_per_s']:.0f}; CPU {r['cpu'] * 100:.1f} % of one core "
                  f"({per_request:.0f} us per request); longest hand-off wait {r['handoff_max_wait_ms']} ms")
            print(f"  sent counted {r['sent']}, requests on the wire {r['wire_requests']}")
            print(f"  replies counted {r['received']}, replies on the wire {r['wire_replies']} "
                  f"({r['wire_replies'] - (r['received'] or 0)} uncounted)")
            print(f"  listed times: {r['rows']} rows, worst difference to the wire {r['worst_ms']} ms, "
                  f"{r['over_1ms']} of 1 ms or more, {r['unpaired']} unpaired; "
                  f"largest listed {r['listed_max']} ms, on the wire {r['wire_max']} ms")
            if r["tcpdump"]:
                print(f"  tcpdump: {r['tcpdump']}")
            sys.stdout.flush()


if __name__ == "__main__":
    main()
