#!/usr/bin/python3
"""Where the processor time per request goes, thread by thread (run by hand as root).

  bench/cost_split.py [ENTRIES] [SECONDS]

Runs the real program in Xvfb on ENTRIES loopback addresses (default 60) at 10 requests/s,
without its measuring probe, and prints each thread's processor time and context switches per
request sent (requests counted on the wire, from the lab's ICMP OutEchos counter). It measures
twice: with the windows shown, then with every window of the program unmapped, so that nothing
is painted; the window thread's difference is what painting costs.
"""

import os
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "bench"))
import harness  # noqa: E402
import truth_scenarios as scenarios  # noqa: E402


def threads(pid):
    """Per thread: (processor nanoseconds, context switches)."""
    found = {}
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            ns = int((task / "schedstat").read_text().split()[0])
            status = (task / "status").read_text().splitlines()
        except OSError:
            continue
        switches = sum(int(line.split(":")[1]) for line in status if "ctxt_switches" in line)
        try:
            name = (task / "comm").read_text().strip()
        except OSError:
            name = "?"
        found[task.name] = (ns, switches, name)
    return found


def measure(pid, seconds, names):
    before, sent_before = threads(pid), harness.echo_requests_sent()
    time.sleep(seconds)
    after, sent = threads(pid), harness.echo_requests_sent() - sent_before
    total = 0.0
    for tid, (ns, switches, name) in sorted(after.items()):
        if tid not in before or sent == 0:
            continue
        ms = (ns - before[tid][0]) / 1e6 / sent
        total += ms
        if ms >= 0.005:
            print(f"  {names.get(tid, name + ' ' + tid):22s} {ms:.3f} ms  "
                  f"{(switches - before[tid][1]) / sent:.2f} switches per request")
    print(f"  {'all':22s} {total:.3f} ms per request over {sent} requests")


def main():
    entries = int(sys.argv[1]) if len(sys.argv) > 1 else 60
    seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    subprocess.run(["bash", str(ROOT / "tests/fixtures/testnet.sh"), "up",
                    str(harness.build_dir() / "bin" / "tarnvik-icmp-responder")], check=True)
    display = harness.Display()
    program = harness.Program(display, scenarios.loopback(entries), settings=scenarios.FAST,
                              extra_env={"TARNVIK_PROBE_DIR": ""})
    try:
        harness.wait_for(program.program_pid, 20)
        time.sleep(4)
        pid = program.program_pid()
        names = {str(pid): "window"}
        print(f"{entries} entries, windows shown:")
        measure(pid, seconds, names)
        env = {"DISPLAY": display.name, "PATH": os.environ["PATH"]}
        windows = subprocess.run(["xdotool", "search", "--pid", str(pid), "--onlyvisible", ".*"], env=env,
                                 capture_output=True, text=True, check=False).stdout.split()
        for window in windows:
            subprocess.run(["xdotool", "windowunmap", window], env=env, check=False)
        time.sleep(2)
        print(f"{entries} entries, {len(windows)} windows unmapped (nothing painted):")
        measure(pid, seconds, names)
    finally:
        program.stop()
        display.close()
        subprocess.run(["bash", str(ROOT / "tests/fixtures/testnet.sh"), "down"], check=False)


if __name__ == "__main__":
    main()
