"""Host states on a real display in the test lab: each row's colour and icon read from the list
and seen in a screenshot; a host switched off and on again raising exactly one down and one
up alert through a notification service on a private session bus (the down one critical, the
up one in its place), the SMTP server of the tests and a command of the user's; 240 hosts
going down at once with a command that hangs, which holds neither the window nor more than a
few processes; and a session end (SIGTERM) that saves the list like Exit."""

import csv
import io
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import detailwindow  # noqa: E402
import harness  # noqa: E402
import test_lastlist  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
SMTP_SERVER = ROOT / "tests" / "core" / "smtp_server.py"
LAB = os.environ.get("TVK_LAB", os.environ.get("TVK_PREFIX", "tvk") + "-lab")
ANSWER_NS = os.environ.get("TVK_ANSWER_NS", os.environ.get("TVK_PREFIX", "tvk") + "-answer")

# The colours and icons of the states, as the list shows them on black.
LOOK = {
    "up": ("#00ff00", "disc"),
    "degraded": ("#eb8c00", "triangle"),
    "down": ("#ff5064", "cross"),
    "unresolvable": ("#aaaaaa", "question"),
    "not pinged": ("#aaaaaa", "ring"),
}


def states(program):
    """Each row's (state, colour, icon) by entry, as the list's items carry them."""
    try:
        text = (program.probe / "states.txt").read_text(encoding="utf-8")
    except FileNotFoundError:
        return {}
    rows = {}
    for line in text.splitlines():
        entry, state, colour, icon = line.split("\t")
        rows[entry] = (state, colour, icon)
    return rows


def colour_pixels(image, colour, x, y, width, height):
    """Pixels of exactly `colour` in a part of a screenshot."""
    out = subprocess.run(["convert", str(image), "-crop", f"{width}x{height}+{x}+{y}", "+repage", "-fill", "black",
                          "+opaque", colour, "-fill", "white", "-opaque", colour, "-colorspace", "Gray", "-format",
                          "%[fx:round(mean*w*h)]", "info:"], capture_output=True, text=True, check=True).stdout
    return int(float(out))


def window_geometry(program, window):
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=program._xenv(),
                         capture_output=True, text=True, check=True).stdout
    values = dict(line.split("=", 1) for line in out.split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


class StatesTest(unittest.TestCase):
    def setUp(self):
        self.lab = harness.lab_hosts()
        self.display = harness.Display(1024, 600)
        self.addCleanup(self.display.close)

    def test_rows_show_their_state_in_colour_and_icon(self):
        lab = self.lab
        name = "nowhere.tarnvik.test"
        # 100 ms a request; the 40 ms host is slower than the 20 ms threshold, so degraded.
        settings = ("[Ping setting]\r\ninterval=1\r\ndatalength=8\r\n"
                    "[Alerts]\r\nnotify=0\r\nsound=0\r\nmail=0\r\ndegradedms=20\r\n")
        entries = [lab["answer"], lab["slow"], lab["lossy"], lab["silent"], name]
        program = harness.Program(self.display, entries=entries, settings=settings)
        self.addCleanup(program.stop)
        expected = {lab["answer"]: "up", lab["slow"]: "degraded", lab["silent"]: "down", name: "unresolvable"}
        seen_lossy = set()

        def settled():
            rows = states(program)
            if lab["lossy"] in rows:
                seen_lossy.add(rows[lab["lossy"]][0])
            return all(rows.get(entry, ("",))[0] == state for entry, state in expected.items()) and rows

        rows = harness.wait_for(settled, 40, step=0.5)
        self.assertTrue(rows, f"states reached: {states(program)}")
        for entry, state in expected.items():
            self.assertEqual(rows[entry], (state, *LOOK[state]), entry)
        # Half its requests lost: never up for long; degraded, or down after three losses in a row.
        self.assertIn(rows[lab["lossy"]][0], ("degraded", "down", "up"))
        self.assertEqual(rows[lab["lossy"]][1:], LOOK[rows[lab["lossy"]][0]])
        def lossy_degraded():
            seen_lossy.add(states(program)[lab["lossy"]][0])
            return "degraded" in seen_lossy

        harness.wait_for(lossy_degraded, 20, step=0.2)
        self.assertIn("degraded", seen_lossy)

        window = harness.wait_for(program.window_id, 10)
        self.assertIsNotNone(window)
        subprocess.run(["xdotool", "windowmove", window, "0", "0"], env=program._xenv(), check=True)
        subprocess.run(["xdotool", "windowsize", window, "560", "300"], env=program._xenv(), check=True)
        time.sleep(1.5)
        shot = self.display.screenshot("states.png")
        x, y, width, height = window_geometry(program, window)
        print(f"screenshot: {shot}")
        # Each colour is on screen: in the icons, which are drawn in the plain state colour.
        for state in ("up", "degraded", "down", "unresolvable"):
            colour = LOOK[state][0]
            count = colour_pixels(shot, colour, x, y, width, height)
            self.assertGreater(count, 15, f"{state} ({colour}) in the screenshot")
        self.assertIsNone(program.process.poll())

    def test_status_bar_counts_the_hosts_and_the_lamp_says_what_it_means(self):
        lab = self.lab
        settings = "[Ping setting]\r\ninterval=1\r\ndatalength=8\r\n[Alerts]\r\nnotify=0\r\nsound=0\r\nmail=0\r\n"
        entries = [lab["answer"], "127.0.0.1", lab["silent"], "nowhere.tarnvik.test"]
        program = harness.Program(self.display, entries=entries, settings=settings)
        self.addCleanup(program.stop)

        def stats():
            try:
                lines = (program.probe / "stats.txt").read_text(encoding="utf-8").splitlines()
            except FileNotFoundError:
                return {}
            return dict(line.partition("=")[::2] for line in lines)

        summary = "2 up \u00b7 1 down \u00b7 1 unresolved"
        self.assertTrue(harness.wait_for(lambda: stats().get("host_summary") == summary, 40), stats())
        # Green while hosts are down: the lamp is about the run, and its tip says so.
        self.assertEqual(stats().get("running"), "1")
        self.assertEqual(stats().get("lamp_tip"), "Monitoring runs: the hosts are being pinged | Hosts: " + summary)
        self.display.screenshot("summary-running.png")
        # The answering host switched off and on again: the bar follows each change.
        subprocess.run(["ip", "-n", ANSWER_NS, "link", "set", "lab0", "down"], check=True)
        try:
            after = "1 up \u00b7 2 down \u00b7 1 unresolved"
            self.assertTrue(harness.wait_for(lambda: stats().get("host_summary") == after, 30), stats())
            self.assertTrue(stats().get("lamp_tip", "").endswith("Hosts: " + after), stats())
        finally:
            subprocess.run(["ip", "-n", ANSWER_NS, "link", "set", "lab0", "up"], check=True)
        self.assertTrue(harness.wait_for(lambda: stats().get("host_summary") == summary, 30), stats())
        window = detailwindow.main_window(program)
        detailwindow.xdotool(program, "windowfocus", "--sync", window)
        detailwindow.xdotool(program, "key", "ctrl+p")
        self.assertTrue(harness.wait_for(lambda: stats().get("lamp_tip", "").startswith(
            "Monitoring stopped: press Ping to start | Hosts: "), 10), stats())
        self.assertEqual(stats().get("running"), "0")
        self.display.screenshot("summary-stopped.png")

    def test_a_host_switched_off_and_on_raises_one_down_and_one_up_alert(self):
        lab = self.lab
        work = Path(f"/tmp/tarnvik-states-{os.getpid()}")
        shutil.rmtree(work, ignore_errors=True)
        work.mkdir()
        self.addCleanup(shutil.rmtree, work, True)

        # A private session bus on a path (reachable from the lab's network namespace) with the
        # recording notification service.
        bus_address = f"unix:path={work}/bus"
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", f"--address={bus_address}"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (bus.terminate(), bus.wait()))
        self.assertTrue(harness.wait_for((work / "bus").exists, 10), "the session bus started")
        notes = work / "notifications.txt"
        recorder = subprocess.Popen([str(harness.build_dir() / "bin" / "tarnvik-notify-recorder"), str(notes)],
                                    env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus_address),
                                    stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (recorder.terminate(), recorder.wait(), recorder.stdout.close()))
        self.assertEqual(recorder.stdout.readline().strip(), "ready")

        # The tests' SMTP server on the lab's loopback, port 25 as the program sends to.
        mails = work / "mails"
        mails.mkdir()
        smtp = subprocess.Popen(["ip", "netns", "exec", LAB, "/usr/bin/python3", str(SMTP_SERVER), str(mails),
                                 "user", "secret", "--no-login", "--port", "25"],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (smtp.stdin.close(), smtp.terminate(), smtp.wait(), smtp.stdout.close()))
        self.assertEqual(smtp.stdout.readline().strip(), "PORT 25")

        # The command lives where a shell would split and run things; its arguments are recorded.
        folder = work / "on change; touch 'gotcha' \"x\""
        folder.mkdir()
        command = folder / "record args"
        record = work / "commands.jsonl"
        command.write_text("#!/usr/bin/python3\nimport json, os, sys\n"
                           f"with open({str(record)!r}, 'a') as out:\n"
                           "    env = {k: v for k, v in os.environ.items() if k.startswith('TARNVIK_')}\n"
                           "    out.write(json.dumps([sys.argv[1:], env]) + '\\n')\n")
        command.chmod(0o755)
        # An entry that never resolves raises its own change, the host as the command's argument.
        trap = f"x\"; touch {work}/pwned; echo 'y"

        settings = ("[Ping setting]\r\ninterval=1\r\ndatalength=8\r\n"
                    "[mailsetting]\r\nsmtpserver=127.0.0.1\r\nsendfrom=tarnvik@lab.test\r\n"
                    "sendto=admin@lab.test\r\nauthentication=0\r\n"
                    "[Alerts]\r\nnotify=1\r\nsound=0\r\nmail=1\r\nmaildigest=0\r\n"
                    "downafter=3\r\nupafter=2\r\nholdseconds=30\r\n"
                    f"command=\"{command}\"\r\n")
        program = harness.Program(self.display, entries=[lab["answer"], trap], settings=settings,
                                  extra_env={"DBUS_SESSION_BUS_ADDRESS": bus_address})
        self.addCleanup(program.stop)
        host = lab["answer"]

        def state():
            return states(program).get(host, ("",))[0]

        def answering():
            return state() in ("up", "degraded")

        self.assertTrue(harness.wait_for(lambda: state() == "up", 20), f"up first: {states(program)}")
        switched = time.monotonic()
        subprocess.run(["ip", "-n", ANSWER_NS, "link", "set", "lab0", "down"], check=True)
        try:
            self.assertTrue(harness.wait_for(lambda: state() == "down", 20), f"down: {states(program)}")
            down_after = time.monotonic() - switched
            time.sleep(3)
        finally:
            subprocess.run(["ip", "-n", ANSWER_NS, "link", "set", "lab0", "up"], check=True)
        switched = time.monotonic()
        self.assertTrue(harness.wait_for(answering, 20), f"answering again: {states(program)}")
        up_after = time.monotonic() - switched
        print(f"declared down {down_after:.1f} s after switching off, answering {up_after:.1f} s after switching on")
        # Nothing more may follow: the first lost request left a loss among the last 10, so the
        # host comes back degraded and turns up after ten replies, which is logged but no alert.
        time.sleep(6)

        # The event log file: every change of the host, of which one into down and one out of it.
        events = (program.home / ".local" / "share" / "tarnvik" / "events.csv").read_text(encoding="utf-8")
        table = list(csv.reader(io.StringIO(events)))
        self.assertEqual(table[0][:4], ["time", "host", "from", "to"])
        changes = [(row[2], row[3]) for row in table[1:] if row[1] == host]
        self.assertEqual(len([c for c in changes if c[1] == "down"]), 1, events)
        self.assertEqual(len([c for c in changes if c[0] == "down"]), 1, events)
        came_back = [c[1] for c in changes if c[0] == "down"][0]
        self.assertIn(came_back, ("up", "degraded"))
        self.assertTrue(any(row[1] == trap and row[3] == "unresolvable" for row in table[1:]), events)

        # The notifications.
        lines = harness.wait_for(lambda: notes.exists() and notes.read_text().count(f"{host} is") >= 2 and
                                 notes.read_text(), 10)
        titles = [line.split("\t")[0] for line in (lines or "").splitlines() if "\t" in line]
        alerts = [f"Tarnvik: {host} is down", f"Tarnvik: {host} is {came_back}"]
        self.assertEqual([t for t in titles if host in t], alerts, lines)
        # The down one is critical (the urgency byte 2); the one that says the host is back
        # replaces it (its replaces_id is the id the down one got) and has the usual urgency.
        fields = [line.split("\t") for line in lines.splitlines() if host in line.split("\t")[0]]
        (_, _, _, down_replaces, down_urgency, down_id), (_, _, _, up_replaces, up_urgency, up_id) = fields
        self.assertEqual((down_replaces, down_urgency), ("0", "2:uchar"), lines)
        self.assertEqual((up_replaces, up_urgency, up_id), (down_id, "1:uchar", down_id), lines)

        # The mails, one per change.
        def subjects():
            done = sorted(mails.glob("*.env"), key=lambda p: int(p.stem))
            return [(mails / f"{p.stem}.subject").read_text() for p in done]

        harness.wait_for(lambda: len([s for s in subjects() if host in s]) >= 2, 15)
        self.assertEqual([s for s in subjects() if host in s], alerts)

        # The command: run with "--", then (host, state, time) for each change, and for the trap
        # entry with its text as one argument; the same values in its environment; no shell
        # ran anything else.
        runs = [json.loads(line) for line in record.read_text().splitlines()]
        args = [r[0] for r in runs]
        self.assertEqual([a[:3] for a in args if a[1] == host], [["--", host, "down"], ["--", host, came_back]],
                         runs)
        self.assertIn(["--", trap, "unresolvable"], [a[:3] for a in args], runs)
        for a, env in runs:
            self.assertEqual(len(a), 4, a)
            self.assertRegex(a[3], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d")
            self.assertEqual((env["TARNVIK_HOST"], env["TARNVIK_STATE"], env["TARNVIK_TIME"]), tuple(a[1:]), runs)
        envs = {(env["TARNVIK_HOST"], env["TARNVIK_STATE"]): env for _, env in runs}
        self.assertEqual(envs[(host, "down")]["TARNVIK_ADDRESS"], host)
        # The first lost request may make it degraded on its way down.
        self.assertIn(envs[(host, "down")]["TARNVIK_PREVIOUS_STATE"], ("up", "degraded"))
        self.assertEqual(envs[(host, came_back)]["TARNVIK_PREVIOUS_STATE"], "down")
        self.assertEqual(envs[(trap, "unresolvable")]["TARNVIK_ADDRESS"], "")
        print("notifications:", [t for t in titles], "\nmails:", subjects(), "\ncommands:", runs)
        self.assertFalse((work / "pwned").exists(), "a shell ran the entry's text")
        self.assertFalse(Path("gotcha").exists() or (folder.parent / "gotcha").exists(), "a shell split the path")
        self.assertIsNone(program.process.poll())


# The storm: this many hosts (extra addresses of the answering host) go silent at once.
STORM_HOSTS = [f"198.18.1.{i}" for i in range(10, 250)]
# The command limit for the storm, in ms: short, so that all of them run in a minute.
STORM_LIMIT_MS = 1000
COMMANDS_AT_ONCE = 4


def alive(pid, program):
    """True while process `pid` runs `program` and has not ended (a zombie has ended); an id
    that another program took since (ids come round again on a busy machine) is not it."""
    try:
        text = Path(f"/proc/{pid}/stat").read_text()
        command = Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")
    except (FileNotFoundError, ProcessLookupError):
        return False
    return text.rsplit(")", 1)[1].split()[0] != "Z" and program.encode() in command


class StormTest(unittest.TestCase):
    def setUp(self):
        self.display = harness.Display(1024, 600)
        self.addCleanup(self.display.close)
        batch = "".join(f"address add {a}/24 dev lab0\n" for a in STORM_HOSTS)
        subprocess.run(["ip", "-n", ANSWER_NS, "-batch", "-"], input=batch, text=True, check=True)
        self.addCleanup(subprocess.run, ["ip", "-n", ANSWER_NS, "-batch", "-"],
                        input=batch.replace("address add", "address del"), text=True, check=False)
        self.addCleanup(subprocess.run, ["ip", "-n", ANSWER_NS, "link", "set", "lab0", "up"], check=False)

    def test_240_hosts_down_at_once_with_a_hanging_command(self):
        work = Path(tempfile.mkdtemp(prefix="tarnvik-storm-"))
        self.addCleanup(shutil.rmtree, work, True)
        started = work / "started"
        children = work / "children"
        # Notes its id and that of a child in its process group, then waits for ever.
        command = work / "hang"
        command.write_text(f"#!/bin/sh\necho $$ >> '{started}'\nsleep 600 &\necho $! >> '{children}'\nwait\n")
        command.chmod(0o755)
        settings = ("[Ping setting]\r\ninterval=5\r\ndatalength=8\r\neveryinturn=1\r\n"
                    "[Alerts]\r\nnotify=0\r\nsound=0\r\nmail=0\r\n"
                    f"command=\"{command}\"\r\n")
        program = harness.Program(self.display, entries=STORM_HOSTS, settings=settings,
                                  extra_env={"TARNVIK_COMMAND_LIMIT_MS": str(STORM_LIMIT_MS),
                                             "TARNVIK_PROBE_ROWS": "0"})
        self.addCleanup(program.stop)
        events = program.home / ".local" / "share" / "tarnvik" / "events.csv"

        def changes(to):
            try:
                rows = list(csv.reader(io.StringIO(events.read_text(encoding="utf-8"))))[1:]
            except FileNotFoundError:
                return set()
            return {row[1] for row in rows if row[3] == to}

        # Every host answers first.
        self.assertTrue(harness.wait_for(lambda: program.stats().get("replies_shown", "0") != "0", 30))
        time.sleep(8)
        before = float(program.stats()["loop_held_max_ms"])
        self.assertEqual(changes("down"), set())

        meter = harness.HiccupMeter(90)
        switched = time.monotonic()
        subprocess.run(["ip", "-n", ANSWER_NS, "link", "set", "lab0", "down"], check=True)
        # Watch the commands: which are alive, when each was first and last seen so. One seen
        # ended is done with (its id may come round again for another process).
        first_seen, last_seen, done = {}, {}, set()
        most_alive = 0
        end = switched + 150
        while time.monotonic() < end:
            now = time.monotonic()
            pids = [int(p) for p in started.read_text().split()] if started.exists() else []
            living = []
            for pid in pids:
                if pid in done:
                    continue
                if alive(pid, str(command)):
                    living.append(pid)
                    first_seen.setdefault(pid, now)
                    last_seen[pid] = now
                else:
                    done.add(pid)
            if not first_seen:
                # The worst stall before the first change's command: the storm's own is what
                # comes after.
                before = float(program.stats()["loop_held_max_ms"])
            most_alive = max(most_alive, len(living))
            if len(done) == len(STORM_HOSTS):
                break
            time.sleep(0.02)
        watched = time.monotonic() - switched
        # The window's figures as the storm ends; the machine's own lateness over about as long.
        stats = program.stats()
        stall = float(stats["loop_stall_max_ms"])
        held = float(stats["loop_held_max_ms"])
        hiccup = meter.worst_ms()
        down = changes("down")
        lived = {pid: last_seen[pid] - first_seen[pid] for pid in first_seen}
        starts = sorted(first_seen.values())
        print(f"switched {switched - program.started:.1f} s after the start; commands seen from "
              f"{starts[0] - switched:.1f} s to {starts[-1] - switched:.1f} s after the switch; "
              f"all ended {watched:.1f} s after it")
        longest = max(lived.values(), default=0)
        limit = max(50.0, hiccup + 20.0)
        print(f"storm: {len(down)} hosts down, {len(first_seen)} commands seen, at most {most_alive} alive at once, "
              f"the longest lived {longest:.2f} s (limit {STORM_LIMIT_MS} ms); loop stall max {stall:.1f} ms "
              f"(at {stats.get('loop_stall_at_s')} s, cpu {stats.get('loop_stall_cpu_ms')} ms, waiting for a "
              f"processor {stats.get('loop_stall_ready_ms')} ms); held by the program at most {held:.1f} ms "
              f"(before the storm {before:.1f} ms); a sleeping process woke up to {hiccup:.1f} ms late")
        self.assertEqual(down, set(STORM_HOSTS))
        self.assertEqual(len(started.read_text().split()), len(STORM_HOSTS), "one command per change")
        self.assertLessEqual(most_alive, COMMANDS_AT_ONCE)
        self.assertGreaterEqual(most_alive, 1)
        # Seen alive every 20 ms: none lives on past its limit beyond what a busy machine adds.
        self.assertLess(longest, STORM_LIMIT_MS / 1000 + 1.0, sorted(lived.values())[-5:])
        # The children they left in their process groups ended with them.
        leftovers = [int(p) for p in children.read_text().split() if alive(int(p), "600")]
        self.assertEqual(leftovers, [])
        # The window's event loop, ticking every 10 ms, was never held long in the storm (the
        # time its rows were marked "TimeOut", before the first change, is not part of it). The
        # time its thread was ready but had no processor is the machine's, not the program's.
        if held > before:
            self.assertLessEqual(held, limit, stats)
        self.assertIsNone(program.process.poll())


class SessionEndTest(harness.ProgramTestCase):
    def test_sigterm_saves_the_list_as_exit_does(self):
        home = Path(tempfile.mkdtemp(prefix="tarnvik-e2e-sigterm-"))
        home.chmod(0o777)
        self.addCleanup(shutil.rmtree, home, True)
        last = home / ".local" / "state" / "tarnvik" / "last.spl"
        # As a user without privileges, with the periodic save far off.
        program = self.start(None, home=home, user="nobody", ping_range="open")
        window = harness.wait_for(lambda: detailwindow.main_window(program), 20)
        self.assertIsNotNone(window, "no main window")
        self.assertIsNotNone(harness.wait_for(lambda: program.rows() is not None, 20), "no probe write")
        self.xdotool = lambda prog, *args: detailwindow.xdotool(prog, *args)
        test_lastlist.RememberedList.add_through_dialog(self, program, window, "127.0.0.3")
        self.assertFalse(last.exists(), "saved before the session ended")
        pid = program.program_pid()
        self.assertIsNotNone(pid)
        os.kill(pid, signal.SIGTERM)
        self.assertEqual(program.wait(20), 0, "the program did not end on SIGTERM")
        self.assertEqual(last.read_bytes(), test_lastlist.list_file(["127.0.0.3"]))


if __name__ == "__main__":
    unittest.main(verbosity=2)
