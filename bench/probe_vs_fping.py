#!/usr/bin/python3
"""The headless probe against fping at the same rate (run by hand as root, never in tests).

  sudo bench/probe_vs_fping.py [--hosts 1000] [--round 1] [--seconds 30] [--build DIR] [--family 4|6]

Both ping the same loopback addresses (127.1.x.y, or 2001:2:0:1::N with --family 6) from a
namespace of their own, every host once per round, the requests spread across the round: the
probe with `--interval ROUND`, fping with `-l -p ROUND -i ROUND/HOSTS`. Reported: CPU time per
request sent over the whole run, and memory per host as the resident size at HOSTS hosts less
that at one host, divided by HOSTS-1.
"""

import argparse
import re
import signal
import sys
import subprocess
import tempfile
import time

from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
NAMESPACE = "tvk-bench-probe"
LISTEN = "127.0.0.1:9399"
TICKS = 100  # clock ticks per second of /proc/PID/stat on Linux


def cpu_seconds(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def rss_kib(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def addresses(count, family=4):
    if family == 6:
        # The benchmarking prefix, made local to the namespace's loopback as a whole.
        return [f"2001:2:0:1::{i + 1:x}" for i in range(count)]
    return [f"127.1.{i // 250}.{i % 250 + 1}" for i in range(count)]


def run_probe(build, hosts, round_seconds, seconds, folder):
    spl = Path(folder) / f"probe-{len(hosts)}.spl"
    spl.write_text("".join(f"{h}_\r\n" for h in hosts))
    process = subprocess.Popen(["ip", "netns", "exec", NAMESPACE, f"{build}/bin/tarnvik", "--serve", str(spl),
                                "--listen", LISTEN, "--interval", f"{round_seconds:g}s"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(seconds)
        cpu = cpu_seconds(process.pid)
        rss = rss_kib(process.pid)
        metrics = subprocess.run(["ip", "netns", "exec", NAMESPACE, sys.executable, "-c",
                                  "import urllib.request,sys;"
                                  f"sys.stdout.write(urllib.request.urlopen('http://{LISTEN}/metrics').read().decode())"],
                                 capture_output=True, text=True, check=True).stdout
        sent = sum(float(m) for m in re.findall(r"^tarnvik_requests_total\{.*\} (\S+)$", metrics, re.M))
        replies = sum(float(m) for m in re.findall(r"^tarnvik_replies_total\{.*\} (\S+)$", metrics, re.M))
        return cpu, sent, replies, rss
    finally:
        process.send_signal(signal.SIGTERM)
        process.wait()


def run_fping(hosts, round_seconds, seconds, folder, family=4):
    listing = Path(folder) / f"fping-{len(hosts)}.txt"
    listing.write_text("".join(f"{h}\n" for h in hosts))
    period = int(round_seconds * 1000)
    interval = max(period / len(hosts), 0.1)
    process = subprocess.Popen(["ip", "netns", "exec", NAMESPACE, "fping", f"-{family}", "-l", "-q", "-p", str(period),
                                "-i", f"{interval:g}", "-f", str(listing)],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    time.sleep(seconds)
    cpu = cpu_seconds(process.pid)
    rss = rss_kib(process.pid)
    process.send_signal(signal.SIGINT)
    _, err = process.communicate()
    sent = replies = 0
    for xmt, rcv in re.findall(r"xmt/rcv/%loss = (\d+)/(\d+)/", err):
        sent += int(xmt)
        replies += int(rcv)
    return cpu, sent, replies, rss


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--hosts", type=int, default=1000)
    parser.add_argument("--round", type=float, default=1.0)
    parser.add_argument("--seconds", type=int, default=30)
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--family", type=int, choices=(4, 6), default=4)
    options = parser.parse_args()
    subprocess.run(["ip", "netns", "del", NAMESPACE], stderr=subprocess.DEVNULL)
    subprocess.run(["ip", "netns", "add", NAMESPACE], check=True)
    try:
        subprocess.run(["ip", "-n", NAMESPACE, "link", "set", "lo", "up"], check=True)
        if options.family == 6:
            subprocess.run(["ip", "-n", NAMESPACE, "-6", "route", "add", "local", "2001:2:0:1::/64", "dev", "lo"],
                           check=True)
        with tempfile.TemporaryDirectory() as folder:
            hosts = addresses(options.hosts, options.family)
            rate = options.hosts / options.round
            print(f"{options.hosts} IPv{options.family} loopback hosts, one round every {options.round:g} s ({rate:g} requests/s), "
                  f"{options.seconds} s each")
            for name, run in (("probe", lambda h: run_probe(options.build, h, options.round, options.seconds, folder)),
                              ("fping", lambda h: run_fping(h, options.round, options.seconds, folder,
                                                            options.family))):
                cpu, sent, replies, rss = run(hosts)
                _, _, _, rss_one = run(hosts[:1])
                per_host = (rss - rss_one) * 1024 / max(options.hosts - 1, 1)
                print(f"{name}: {sent:.0f} requests, {replies:.0f} replies, CPU {cpu:.2f} s = "
                      f"{cpu / max(sent, 1) * 1e6:.1f} us per request; RSS {rss} KiB at {options.hosts} hosts, "
                      f"{rss_one} KiB at 1: {per_host:.0f} bytes per host")
    finally:
        subprocess.run(["ip", "netns", "del", NAMESPACE], stderr=subprocess.DEVNULL)


if __name__ == "__main__":
    main()
