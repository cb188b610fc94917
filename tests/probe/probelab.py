"""Shared pieces of the probe's lab tests: a second vantage point attached to the lab, running
the headless probe, reading its metrics and its process figures.

These run inside the lab namespace (through tests/fixtures/in-lab.sh). The second vantage point
is a namespace of its own behind the lab, on 198.19.0.0/24; the lab routes between it and the
test hosts, so both probes reach the same hosts over different paths.
"""

import contextlib
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import urllib.request
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
PREFIX = os.environ.get("TVK_PREFIX", "tvk")
LAB = f"{PREFIX}-lab"
VANTAGE = f"{PREFIX}-vantage"
VANTAGE_LAB_SIDE = "198.19.0.1"
VANTAGE_ADDRESS = "198.19.0.2"
HOSTS = {
    "answer": (os.environ.get("TVK_ANSWER", "198.18.1.2"), f"{PREFIX}-answer", 1),
    "silent": (os.environ.get("TVK_SILENT", "198.18.2.2"), f"{PREFIX}-silent", 2),
    "slow": (os.environ.get("TVK_SLOW", "198.18.3.2"), f"{PREFIX}-slow", 3),
    "lossy": (os.environ.get("TVK_LOSSY", "198.18.4.2"), f"{PREFIX}-lossy", 4),
}


def build_dir():
    return Path(os.environ.get("TARNVIK_BUILD", ROOT / "build"))


def program():
    return str(build_dir() / "bin" / "tarnvik")


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)


def wait_for(predicate, timeout, step=0.1):
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= end:
            return None
        time.sleep(step)


@contextlib.contextmanager
def vantage_point():
    """A namespace behind the lab that reaches the test hosts; removed afterwards."""
    subprocess.run(["ip", "netns", "del", VANTAGE], stderr=subprocess.DEVNULL)
    run("ip", "netns", "add", VANTAGE)
    try:
        run("ip", "-n", VANTAGE, "link", "set", "lo", "up")
        run("ip", "link", "add", f"{PREFIX}-vtg", "netns", LAB, "type", "veth", "peer", "name", "lab0", "netns",
            VANTAGE)
        run("ip", "-n", LAB, "addr", "add", f"{VANTAGE_LAB_SIDE}/24", "dev", f"{PREFIX}-vtg")
        run("ip", "-n", VANTAGE, "addr", "add", f"{VANTAGE_ADDRESS}/24", "dev", "lab0")
        run("ip", "-n", LAB, "link", "set", f"{PREFIX}-vtg", "up")
        run("ip", "-n", VANTAGE, "link", "set", "lab0", "up")
        run("ip", "-n", VANTAGE, "route", "add", "198.18.0.0/16", "via", VANTAGE_LAB_SIDE)
        # Unprivileged ICMP in the vantage point, whose probe runs as nobody.
        run("ip", "netns", "exec", VANTAGE, "sysctl", "-qw", "net.ipv4.ping_group_range=0 2147483647")
        run("ip", "netns", "exec", LAB, "sysctl", "-qw", "net.ipv4.ip_forward=1")
        for _, (_, ns, n) in HOSTS.items():
            run("ip", "-n", ns, "route", "add", "198.19.0.0/24", "via", f"198.18.{n}.1")
        yield VANTAGE
    finally:
        for _, (_, ns, n) in HOSTS.items():
            subprocess.run(["ip", "-n", ns, "route", "del", "198.19.0.0/24"], stderr=subprocess.DEVNULL)
        subprocess.run(["ip", "netns", "exec", LAB, "sysctl", "-qw", "net.ipv4.ip_forward=0"])
        subprocess.run(["ip", "netns", "del", VANTAGE], stderr=subprocess.DEVNULL)


def address_file(folder, entries):
    """An address file of `entries`: text, or bytes for entries that are not UTF-8."""
    path = Path(folder) / "hosts.spl"
    path.write_bytes(b"".join((e if isinstance(e, bytes) else e.encode()) + b"_   TTL  Timeout     \r\n"
                              for e in entries))
    path.chmod(0o644)
    return path


class Probe:
    """`tarnvik --serve` in a namespace (None: the current one), optionally as nobody."""

    def __init__(self, spl, listen=None, interval="0.2s", namespace=None, nobody=False, log=None):
        command = [program(), "--serve", str(spl), "--interval", interval]
        if listen:
            command += ["--listen", listen]
        if nobody:
            command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=-all",
                       "--bounding-set=-all", "--"] + command
        if namespace:
            command = ["ip", "netns", "exec", namespace] + command
        self.log = log or tempfile.TemporaryFile()
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)
        self.listen = listen or "127.0.0.1:9374"

    def url(self, path="/metrics"):
        return f"http://{self.listen}{path}"

    def pid(self):
        """The probe's own process id (below ip netns exec and setpriv, which exec it)."""
        return self.process.pid

    def wait_ready(self, timeout=10):
        def ready():
            try:
                return fetch(self.url("/"))
            except OSError:
                return None
        if not wait_for(ready, timeout):
            raise RuntimeError(f"probe did not start: {self.output()}")

    def output(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    def stop(self, sig=signal.SIGTERM):
        """Sends `sig`; returns the seconds until the process ended."""
        if self.process.poll() is not None:
            return 0.0
        start = time.monotonic()
        self.process.send_signal(sig)
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        return time.monotonic() - start

    def close(self):
        self.stop()
        self.log.close()


def fetch(url, accept=None, timeout=10):
    request = urllib.request.Request(url, headers={"Accept": accept} if accept else {})
    with urllib.request.urlopen(request, timeout=timeout) as response:
        return response.read().decode()


SAMPLE = re.compile(r'^([a-z_]+)(?:\{(.*)\})? (\S+)$')
LABEL = re.compile(r'([a-z_]+)="((?:[^"\\]|\\.)*)"')


def samples(text):
    """(name, {labels}, value) of every sample line."""
    out = []
    for line in text.splitlines():
        m = SAMPLE.match(line)
        if m:
            out.append((m.group(1), dict(LABEL.findall(m.group(2) or "")), float(m.group(3))))
    return out


def value(text, name, **labels):
    for n, l, v in samples(text):
        if n == name and all(l.get(k) == w for k, w in labels.items()):
            return v
    return None


def rss_kib(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def peak_rss_kib(pid):
    """The most resident memory the process had (VmHWM) since it started or since reset_peak."""
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    return 0


def reset_peak(pid):
    """Starts VmHWM again from the current resident memory."""
    Path(f"/proc/{pid}/clear_refs").write_text("5")


def open_fds(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def temp_folder():
    folder = tempfile.mkdtemp(prefix="tarnvik-probe-")
    os.chmod(folder, 0o755)
    return folder


def remove(folder):
    shutil.rmtree(folder, ignore_errors=True)
