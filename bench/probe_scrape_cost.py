#!/usr/bin/python3
"""What one scrape of the headless probe costs per host (run by hand as root, never in tests).

  sudo bench/probe_scrape_cost.py [--hosts 1000,10000,200000] [--scrapes 3] [--build DIR]

The probe runs in a namespace of its own on loopback addresses (127.1.x.y), one round an hour
so that pinging costs next to nothing, and is scraped in both formats (the plain text format
that curl gets and OpenMetrics that Prometheus asks for). Reported per list length: the body's
bytes, the median time of a scrape, the growth of peak resident memory during a scrape
(VmHWM, started again before each), and the resident memory before and after the scrapes;
then the same divided by the number of hosts.
"""

import argparse
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
NAMESPACE = "tvk-bench-scrape"
LISTEN = "127.0.0.1:9398"
FORMATS = {"text": "*/*", "openmetrics": "application/openmetrics-text;version=1.0.0,text/plain;q=0.5"}


def status_kib(pid, field):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    return 0


def addresses(count):
    return [f"127.{1 + i // 62500}.{i // 250 % 250}.{i % 250 + 1}" for i in range(count)]


def fetch(path, accept, timeout=600):
    request = urllib.request.Request(f"http://{LISTEN}{path}", headers={"Accept": accept})
    with urllib.request.urlopen(request, timeout=timeout) as response:
        return response.read()


def measure(build, count, scrapes, folder):
    spl = Path(folder) / f"scrape-{count}.spl"
    spl.write_text("".join(f"{h}_\r\n" for h in addresses(count)))
    process = subprocess.Popen([f"{build}/bin/tarnvik", "--serve", str(spl), "--listen", LISTEN, "--interval", "3600s"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    rows = []
    try:
        end = time.monotonic() + 300
        while True:
            try:
                fetch("/metrics", "*/*", timeout=60)
                break
            except OSError:
                if time.monotonic() > end or process.poll() is not None:
                    raise RuntimeError(f"the probe with {count} hosts did not start")
                time.sleep(0.5)
        pid = process.pid
        for name, accept in FORMATS.items():
            time.sleep(1)
            before = status_kib(pid, "VmRSS")
            seconds, peaks, size = [], [], 0
            for _ in range(scrapes):
                Path(f"/proc/{pid}/clear_refs").write_text("5")
                start_rss = status_kib(pid, "VmRSS")
                start = time.monotonic()
                size = len(fetch("/metrics", accept))
                seconds.append(time.monotonic() - start)
                peaks.append(status_kib(pid, "VmHWM") - start_rss)
            time.sleep(1)
            after = status_kib(pid, "VmRSS")
            rows.append((count, name, size, statistics.median(seconds), max(peaks), before, after))
    finally:
        process.terminate()
        process.wait()
    return rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--hosts", default="1000,10000,200000")
    parser.add_argument("--scrapes", type=int, default=3)
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if not args.inside:
        # The same script again, inside a namespace of its own with only loopback.
        subprocess.run(["ip", "netns", "del", NAMESPACE], stderr=subprocess.DEVNULL)
        subprocess.run(["ip", "netns", "add", NAMESPACE], check=True)
        try:
            subprocess.run(["ip", "-n", NAMESPACE, "link", "set", "lo", "up"], check=True)
            return subprocess.run(["ip", "netns", "exec", NAMESPACE, sys.executable, __file__, "--inside", "--hosts",
                                   args.hosts, "--scrapes", str(args.scrapes), "--build", args.build]).returncode
        finally:
            subprocess.run(["ip", "netns", "del", NAMESPACE], stderr=subprocess.DEVNULL)
    print("hosts  format       body bytes   median s   peak growth KiB   RSS before / after KiB"
          "   per host: bytes, us, peak bytes")
    with tempfile.TemporaryDirectory() as folder:
        for count in (int(c) for c in args.hosts.split(",")):
            for hosts, name, size, seconds, peak, before, after in measure(args.build, count, args.scrapes, folder):
                print(f"{hosts:>6} {name:<12} {size:>12} {seconds:>10.3f} {peak:>17} {before:>12} / {after:<10}"
                      f"   {size / hosts:.0f}, {seconds / hosts * 1e6:.1f}, {peak * 1024 / hosts:.0f}")
                sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
