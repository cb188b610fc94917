"""Runs the real program on a real X server (Xvfb) inside the test lab namespace.

The program is started through tests/fixtures/in-lab.sh, so it reaches only loopback and the
lab's test hosts. It is watched through its probe folder (TARNVIK_PROBE_DIR): the rows as an
address log, the status bar text and a few counters, written twice a second.
"""

import contextlib
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
IN_LAB = ROOT / "tests" / "fixtures" / "in-lab.sh"
TESTNET = ROOT / "tests" / "fixtures" / "testnet.sh"


def build_dir():
    return Path(os.environ.get("TARNVIK_BUILD", ROOT / "build"))


def artifacts_dir():
    path = Path(os.environ.get("TARNVIK_ARTIFACTS", build_dir() / "artifacts"))
    path.mkdir(parents=True, exist_ok=True)
    return path


def wait_for(predicate, timeout, step=0.1):
    """Polls until predicate() returns something true; returns it, or None after timeout."""
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= end:
            return None
        time.sleep(step)


class Display:
    """An Xvfb server on a free display number, with screenshots."""

    def __init__(self, width=1024, height=768):
        # Xvfb picks the display number itself (-displayfd) and reports it once it holds the
        # display: tests running at once cannot pick the same free number.
        read_end, write_end = os.pipe()
        # -noreset: by default the server resets when its last client leaves, and a program
        # started at that moment (a test that quits one and starts the next) cannot connect.
        try:
            self.process = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp",
                 "-noreset"],
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
                pass_fds=(write_end,),
            )
        finally:
            os.close(write_end)
        try:
            self.number = self._reported_number(read_end, 10)
        finally:
            os.close(read_end)
        if self.number is None:
            self.close()
            raise RuntimeError("Xvfb did not start")
        self.name = f":{self.number}"
        # Started without -auth, the server lets every local client in: root and nobody alike.

    @staticmethod
    def _reported_number(fd, timeout):
        """The display number Xvfb writes to fd, or None if it ends or says nothing in time."""
        text = b""
        end = time.monotonic() + timeout
        while not text.endswith(b"\n"):
            left = end - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                return None
            chunk = os.read(fd, 32)
            if not chunk:
                return None
            text += chunk
        return int(text)

    def env(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.name
        env.pop("WAYLAND_DISPLAY", None)
        return env

    def screenshot(self, name):
        path = artifacts_dir() / name
        subprocess.run(["import", "-display", self.name, "-window", "root", str(path)], check=True)
        return path

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Program:
    """The real program on a display, in the lab, watched through its probe folder."""

    def __init__(self, display, entries=None, args=(), user=None, ping_range=None, extra_env=None, settings=None,
                 home=None):
        """`home`: a home folder of an earlier run to start in again; it is kept at stop()."""
        self.display_name = display.name
        self.keep_home = home is not None
        self.home = Path(home) if home is not None else Path(tempfile.mkdtemp(prefix="tarnvik-e2e-home-"))
        self.probe = self.home / "probe"
        shutil.rmtree(self.probe, ignore_errors=True)
        self.probe.mkdir()
        # The program and its settings file sit in a folder of their own, like an installation.
        self.bindir = self.home / "bin"
        self.bindir.mkdir(exist_ok=True)
        for name in ("tarnvik", "address.dat", "address6.dat"):
            source = build_dir() / "bin" / name
            # A home used again keeps its copy: a killed program may not have let go of it yet.
            if source.exists() and not (self.keep_home and (self.bindir / name).exists()):
                shutil.copy2(source, self.bindir / name)
        for path in (self.home, self.probe, self.bindir):
            path.chmod(0o777)
        if settings is not None:
            ini = self.bindir / "tarnvik setting.ini"
            ini.write_text(settings)
            ini.chmod(0o666)
        if entries is not None:
            args = [str(address_file(self.home / "hosts.spl", entries)), *args]
        env = display.env()
        # The user's state folder (the remembered list) is the one below the temporary home.
        env.pop("XDG_STATE_HOME", None)
        # So is the data folder (events and history).
        env.pop("XDG_DATA_HOME", None)
        env.update(
            {
                "HOME": str(self.home),
                "XDG_RUNTIME_DIR": str(self.home),
                "TARNVIK_PROBE_DIR": str(self.probe),
                "QT_QPA_PLATFORM": "xcb",
                "LC_ALL": "C.UTF-8",
            }
        )
        env.update(extra_env or {})
        command = [str(IN_LAB)]
        if user:
            command += ["--user", user]
        if ping_range:
            command += ["--ping-range", ping_range]
        command += ["--", str(self.bindir / "tarnvik"), *args]
        self.log = open(artifacts_dir() / "program-output.log", "a")
        self.log_start = self.log.tell()
        self.started = time.monotonic()
        self.process = subprocess.Popen(command, env=env, stdout=self.log, stderr=subprocess.STDOUT,
                                        start_new_session=True)

    def rows(self):
        """The rows as (caption, ttl, time, bytes), or None before the first probe write."""
        path = self.probe / "rows.spl"
        try:
            data = path.read_bytes()
        except FileNotFoundError:
            return None
        rows = []
        for line in data.split(b"\r\r\n"):
            if not line:
                continue
            text = line.decode("latin-1")
            caption, rest = text.split("_   TTL ", 1)
            ttl, rest = rest.split(" Timeout ", 1)
            time_cell, rest = rest.split("  ", 1)
            rows.append((caption, ttl, time_cell, rest[:-2] if rest.endswith("  ") else rest))
        return rows

    def output(self):
        """What the program wrote to standard output and standard error so far."""
        self.log.flush()
        with open(self.log.name, "rb") as f:
            f.seek(self.log_start)
            return f.read().decode("utf-8", errors="replace")

    def row(self, caption):
        for r in self.rows() or []:
            if r[0] == caption:
                return r
        return None

    def status(self):
        try:
            return (self.probe / "status.txt").read_text(encoding="utf-8", errors="replace").strip()
        except FileNotFoundError:
            return None

    def stats(self):
        values = {}
        try:
            for line in (self.probe / "stats.txt").read_text().splitlines():
                key, _, value = line.partition("=")
                values[key.strip()] = value.strip()
        except FileNotFoundError:
            pass
        return values

    def window_id(self, title="Tarnvik"):
        found = subprocess.run(["xdotool", "search", "--name", f"^{title}$"], env=self._xenv(),
                               capture_output=True, text=True, check=False)
        ids = found.stdout.split()
        return ids[0] if ids else None

    def _xenv(self):
        return {"DISPLAY": self.display_name, "PATH": os.environ["PATH"]}

    def move_pointer(self, x, y):
        """Moves the pointer to (x, y) on the display and returns once it is there. xdotool's
        --sync waits for the pointer to move, which it never does when it is there already, so
        then nothing is sent."""
        where = subprocess.run(["xdotool", "getmouselocation", "--shell"], env=self._xenv(), capture_output=True,
                               text=True, check=True).stdout
        values = dict(line.partition("=")[::2] for line in where.splitlines())
        if values.get("X") == str(x) and values.get("Y") == str(y):
            return
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y)], env=self._xenv(), check=True)

    def close_window(self, window):
        """Asks the window to close, as a window manager's close button does."""
        script = (
            "import sys\n"
            "from Xlib import display, X, protocol\n"
            "d = display.Display()\n"
            "w = d.create_resource_object('window', int(sys.argv[1]))\n"
            "protocols = d.intern_atom('WM_PROTOCOLS')\n"
            "delete = d.intern_atom('WM_DELETE_WINDOW')\n"
            "event = protocol.event.ClientMessage(window=w, client_type=protocols,\n"
            "                                     data=(32, [delete, X.CurrentTime, 0, 0, 0]))\n"
            "w.send_event(event, event_mask=0)\n"
            "d.flush()\n"
        )
        subprocess.run(["/usr/bin/python3", "-c", script, str(window)], env=self._xenv(), check=True)

    def wait(self, timeout):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            # A wait of seconds expects the end; a short one only asks whether it came.
            if timeout >= 5:
                self.note_threads("did not end within %g s" % timeout)
            return None

    def note_threads(self, why):
        """Writes every thread's stack of the program to the artifacts (where gdb is installed),
        so that a program that hangs can be read after the run."""
        pid = self.program_pid()
        if pid is None or shutil.which("gdb") is None:
            return
        try:
            stacks = subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt"],
                                    capture_output=True, text=True, timeout=60).stdout
        except subprocess.TimeoutExpired:
            return
        path = artifacts_dir() / f"threads-{pid}.txt"
        path.write_text(f"tarnvik {pid} {why}\n{stacks}")
        print(f"harness: the program {why}; its threads are in {path}", file=sys.stderr)

    def cpu_seconds(self):
        """User and system CPU time of the program itself (not of in-lab.sh)."""
        pid = self.program_pid()
        if pid is None:
            return None
        fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
        ticks = os.sysconf("SC_CLK_TCK")
        return (int(fields[11]) + int(fields[12])) / ticks

    def program_pid(self):
        found = subprocess.run(["pgrep", "-s", str(self.process.pid), "-x", "tarnvik"], capture_output=True,
                               text=True, check=False)
        pids = found.stdout.split()
        return int(pids[0]) if pids else None

    def stop(self):
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.process.wait()
        if not self.log.closed:
            self.log.close()
        if not self.keep_home:
            shutil.rmtree(self.home, ignore_errors=True)


class HiccupMeter:
    """A process of its own that sleeps 10 ms at a time and notes how late it woke: how late this
    machine wakes any sleeper meanwhile, whatever the program under test does."""

    CODE = (
        "import sys, time\n"
        "end = time.monotonic() + float(sys.argv[1]); worst = 0.0\n"
        "while time.monotonic() < end:\n"
        "    t = time.monotonic(); time.sleep(0.01)\n"
        "    worst = max(worst, (time.monotonic() - t - 0.01) * 1000)\n"
        "print(worst)\n"
    )

    def __init__(self, seconds):
        self.process = subprocess.Popen(["/usr/bin/python3", "-c", self.CODE, str(seconds)],
                                        stdout=subprocess.PIPE, text=True)

    def worst_ms(self):
        """The latest wake-up seen, in ms, once the meter has run its time."""
        out, _ = self.process.communicate(timeout=120)
        return float(out.strip())


def address_file(path, entries):
    """Writes an address file in the program's own log format, every cell empty."""
    with open(path, "wb") as f:
        for entry in entries:
            f.write(entry.encode() + b"_   TTL  Timeout     \r\r\n")
    os.chmod(path, 0o644)
    return path


def lab_hosts():
    return {
        "answer": os.environ.get("TVK_ANSWER", "198.18.1.2"),
        "silent": os.environ.get("TVK_SILENT", "198.18.2.2"),
        "slow": os.environ.get("TVK_SLOW", "198.18.3.2"),
        "lossy": os.environ.get("TVK_LOSSY", "198.18.4.2"),
    }


def lab_hosts6():
    """The lab's hosts over IPv6, under the same keys, and the names of the IPv6 tests."""
    return {
        "answer": os.environ.get("TVK_ANSWER6", "2001:2:0:1::2"),
        "silent": os.environ.get("TVK_SILENT6", "2001:2:0:2::2"),
        "slow": os.environ.get("TVK_SLOW6", "2001:2:0:3::2"),
        "lossy": os.environ.get("TVK_LOSSY6", "2001:2:0:4::2"),
        "answer_name": os.environ.get("TVK_ANSWER6_NAME", "answer6.tarnvik.test"),
        "dual_name": os.environ.get("TVK_DUAL_NAME", "dual.tarnvik.test"),
    }


def lab_unreachable():
    """The addresses the lab's answering host reports unreachable, IPv4 and IPv6 (testnet.env)."""
    return (os.environ.get("TVK_UNREACHABLE", "198.18.254.1"), os.environ.get("TVK_UNREACHABLE6", "2001:2:0:fe::1"))


def lab_namespace():
    prefix = os.environ.get("TVK_PREFIX", "tvk")
    return os.environ.get("TVK_LAB", f"{prefix}-lab")


def echo_requests_sent():
    """Echo requests sent from the lab namespace so far (its ICMP OutEchos counter)."""
    snmp = subprocess.run(["ip", "netns", "exec", lab_namespace(), "cat", "/proc/net/snmp"], capture_output=True,
                          text=True, check=True).stdout.splitlines()
    names, values = [line.split() for line in snmp if line.startswith("Icmp:")][:2]
    return int(values[names.index("OutEchos")])


def free_tcp_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@contextlib.contextmanager
def lab_and_display(build):
    """For scripts run by hand: the test network up and a display for the program in `build`,
    both gone again afterwards."""
    os.environ["TARNVIK_BUILD"] = str(build)
    responder = Path(build) / "bin" / "tarnvik-icmp-responder"
    subprocess.run([str(TESTNET), "up", str(responder)], check=True, stdout=subprocess.DEVNULL)
    display = Display()
    try:
        yield display
    finally:
        display.close()
        subprocess.run([str(TESTNET), "down"], check=False, stdout=subprocess.DEVNULL)


class ProgramTestCase(unittest.TestCase):
    """One Xvfb display for the whole class; start() runs the program on it and stops it after
    the test."""

    @classmethod
    def setUpClass(cls):
        cls.display = Display()

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def start(self, entries, **options):
        program = Program(self.display, entries, **options)
        self.addCleanup(program.stop)
        return program
