"""The command line: help, version, bad input, and `--report` in the lab against fping.

`--report` needs no display: it runs here without one, through in-lab.sh like the program.
"""

import csv
import io
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import harness
import test_graph


def write(path, text):
    Path(path).write_bytes(text.encode())
    os.chmod(path, 0o644)
    return str(path)


class CommandLineTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = Path(tempfile.mkdtemp(prefix="tarnvik-cmdline-"))
        cls.home.chmod(0o755)
        # The program in a folder of its own, so no settings file of another test is read.
        cls.program = cls.home / "tarnvik"
        shutil.copy2(harness.build_dir() / "bin" / "tarnvik", cls.program)
        cls.env = {k: v for k, v in os.environ.items() if k != "DISPLAY" and k != "WAYLAND_DISPLAY"}
        cls.env["QT_QPA_PLATFORM"] = "xcb"  # would fail without a display if one were opened
        cls.env["LC_ALL"] = "C.UTF-8"

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.home, ignore_errors=True)

    def run_program(self, *args, user=None, timeout=120, gai_conf=None, extra_env=None):
        command = [str(harness.IN_LAB)]
        if user:
            # An ordinary user pings through unprivileged ICMP sockets.
            command += ["--user", user, "--ping-range", "open"]
        command += ["--"]
        if gai_conf:
            # The lab runs the program in a mount namespace of its own: a gai.conf bound over the
            # system's there is seen by this run alone.
            command += ["sh", "-c", 'mount --bind "$0" /etc/gai.conf && exec "$@"', str(gai_conf)]
        command += [str(self.program), *args]
        return subprocess.run(command, env={**self.env, **(extra_env or {})}, capture_output=True, timeout=timeout)

    def test_help_and_version_print_and_exit(self):
        result = self.run_program("--help")
        self.assertEqual(result.returncode, 0, result.stderr)
        text = result.stdout.decode()
        for option in ("--interval", "--size", "--every-in-turn", "--host", "--report", "--count", "--verbose",
                       "--version", "--serve"):
            self.assertIn(option, text)
        result = self.run_program("--version")
        self.assertEqual(result.returncode, 0)
        self.assertRegex(result.stdout.decode(), r"^tarnvik \d+\.\d+")

    def test_help_names_every_option_the_parser_takes(self):
        text = self.run_program("--help").stdout.decode()
        readme = (harness.ROOT / "README.md").read_text(encoding="utf-8")
        section = readme[readme.index("## Command line"):readme.index("## Every address in turn")]
        source = (harness.ROOT / "engine" / "commandline.cpp").read_text(encoding="utf-8")
        table = source[source.index("constexpr OptionSpec options[]"):]
        accepted = re.findall(r'\{"([a-z0-9-]+)", (?:true|false)\}', table[:table.index("};")])
        self.assertIn("serve", accepted)
        for option in accepted:
            with self.subTest(option):
                self.assertRegex(text, rf"(?m)^\s+(-\w, )?--{option}\b", "not in --help")
                self.assertIn(f"--{option}", section, "not in the README's command line")
        for line in ("tarnvik --report FILE", "tarnvik --serve FILE", "tarnvik --help | --version"):
            self.assertIn(line, text)
            self.assertIn(line, section)
        # How the window's list comes about, as the program does it (test_lastlist tries it).
        self.assertIn("with neither FILE nor --host it reopens the list of the last run", text)
        self.assertIn("With neither a file nor `--host`, the list of the last run reopens", section)

    def test_without_a_display_the_window_says_so(self):
        hosts = write(self.home / "one.txt", "127.0.0.1\n")
        cases = [
            # (case, arguments, environment added, status, what standard output starts with; None:
            # nothing on it and one line on standard error)
            ("the window", [], {}, 2, None),
            ("the window with a file", [hosts], {}, 2, None),
            ("an X display that is not there", [], {"DISPLAY": ":7"}, 2, None),
            ("help", ["--help"], {}, 0, "Usage: tarnvik"),
            ("version", ["--version"], {}, 0, "tarnvik "),
            ("report", ["--report", hosts, "--count", "1", "--interval", "1"], {}, 0, "host,address"),
        ]
        for case, args, env, status, out in cases:
            with self.subTest(case):
                result = self.run_with(env, *args)
                self.assertEqual(result.returncode, status, result.stderr)
                if out is None:
                    lines = result.stderr.decode().splitlines()
                    self.assertEqual(len(lines), 1, lines)
                    self.assertRegex(lines[0], r"^tarnvik: (no display|cannot open display :7)")
                    self.assertIn("--report", lines[0])
                    self.assertIn("--serve", lines[0])
                    self.assertEqual(result.stdout, b"")
                else:
                    self.assertTrue(result.stdout.decode().startswith(out), result.stdout)

    def test_without_a_display_serve_and_offscreen_run(self):
        hosts = write(self.home / "one.txt", "127.0.0.1\n")
        port = str(harness.free_tcp_port())
        cases = [
            # (case, arguments, environment added, what standard error says once it runs)
            ("serve", ["--serve", hosts, "--listen", "127.0.0.1:" + port], {}, "metrics on http://127.0.0.1"),
            ("the window on the offscreen platform", [hosts],
             {"QT_QPA_PLATFORM": "offscreen", "HOME": str(self.home), "XDG_RUNTIME_DIR": str(self.home),
              "XDG_STATE_HOME": str(self.home / "state"), "XDG_DATA_HOME": str(self.home / "data"),
              "XDG_CONFIG_HOME": str(self.home / "config")}, None),
        ]
        for case, args, env, says in cases:
            with self.subTest(case):
                process = subprocess.Popen([str(harness.IN_LAB), "--", str(self.program), *args],
                                           env={**self.env, **env}, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                           start_new_session=True)
                try:
                    time.sleep(4)
                    self.assertIsNone(process.poll(), process.stderr.read().decode() if process.poll() else "")
                finally:
                    os.killpg(process.pid, signal.SIGTERM)
                    _, err = process.communicate(timeout=30)
                if says:
                    self.assertIn(says, err.decode())
                self.assertNotIn("no display", err.decode())

    def run_with(self, env, *args):
        saved = self.env
        self.env = {**saved, **env}
        try:
            return self.run_program(*args, timeout=60)
        finally:
            self.env = saved

    def test_bad_input_one_line_and_status_2(self):
        hosts = write(self.home / "ok.txt", "127.0.0.1\n")
        cases = [
            ("unknown option", ["--frobnicate"]),
            ("host without a value", ["--host"]),
            ("interval not a number", ["--interval", "fast", "127.0.0.1"]),
            ("size out of range", ["--size", "5000", "127.0.0.1"]),
            ("report of a missing file", ["--report", str(self.home / "missing.spl")]),
            ("count zero", ["--report", hosts, "--count", "0"]),
            ("count without report", ["--count", "3", "127.0.0.1"]),
        ]
        for name, args in cases:
            with self.subTest(name):
                result = self.run_program(*args, timeout=30)
                self.assertEqual(result.returncode, 2, result.stderr)
                lines = result.stderr.decode().splitlines()
                self.assertEqual(len(lines), 1, lines)
                self.assertTrue(lines[0].startswith("tarnvik: "), lines)
                self.assertEqual(result.stdout, b"")

    def test_a_report_of_no_host_is_refused(self):
        for name, text in (("empty", ""), ("only comments, one with an underscore", "# my_hosts\n# none yet\n")):
            with self.subTest(name):
                result = self.run_program("--report", write(self.home / "none.txt", text), timeout=30)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stderr.decode().strip(), f"tarnvik: {self.home / 'none.txt'} holds no host")

    def report(self, hosts_file, count, *extra, user=None, gai_conf=None):
        result = self.run_program("--report", hosts_file, "--count", str(count), "--interval", "1", *extra,
                                  user=user, gai_conf=gai_conf)
        self.assertEqual(result.stderr, b"")
        rows = list(csv.DictReader(io.StringIO(result.stdout.decode("utf-8"), newline="")))
        return result.returncode, rows

    def test_report_of_awkward_names_reads_back(self):
        # Names with commas, quotes and non-ASCII do not resolve; they come back whole.
        names = ["a,b", 'say "hi"', "h\u00f6st-\u00e5\u00e4", "127.0.0.1"]
        hosts = write(self.home / "awkward.txt", "# awkward names\n" + "\n".join(names) + "\n")
        status, rows = self.report(hosts, 2)
        self.assertEqual(status, 1, "three names never answer")
        self.assertEqual([r["host"] for r in rows], names)
        loop = rows[-1]
        self.assertEqual((loop["address"], loop["sent"], loop["received"], loop["loss_percent"]),
                         ("127.0.0.1", "2", "2", "0.00"))
        self.assertRegex(loop["last_change"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$")
        for row in rows[:-1]:
            self.assertEqual((row["address"], row["sent"], row["avg_ms"]), ("", "0", ""))

    def test_report_of_the_history_over_a_span(self):
        # A day of history written first: an hour without replies 12 hours back.
        lab = harness.lab_hosts()
        home = self.home / "history-home"
        home.mkdir()
        test_graph.seed_day(home, lab["answer"], outage_hours_ago=12)
        env = {"HOME": str(home), "XDG_DATA_HOME": str(home / ".local" / "share")}
        hosts = write(self.home / "history.txt", lab["answer"] + "\n")
        result = self.run_program("--report", hosts, "--from", "-13h", "--to", "-11h", extra_env=env, timeout=30)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        rows = list(csv.DictReader(io.StringIO(result.stdout.decode("utf-8"), newline="")))
        self.assertIn(len(rows), (120, 121), "a row a minute over the two hours")
        self.assertEqual({r["host"] for r in rows}, {lab["answer"]})
        self.assertEqual({r["seconds"] for r in rows}, {"60"})
        lost = [r for r in rows if r["loss_percent"] == "100.00"]
        self.assertEqual(len(lost), 60, "the hour without replies")
        self.assertEqual({(r["sent"], r["received"], r["median_ms"]) for r in lost}, {("20", "0", "")})
        answered = rows[0]
        self.assertEqual((answered["min_ms"], answered["median_ms"], answered["max_ms"], answered["avg_ms"]),
                         ("15.000", "20.000", "30.000", "20.000"))
        self.assertRegex(answered["start"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:00\.000[+-]\d\d:\d\d$")

        # A host the history never saw: its rows are missing and the status says so.
        both = write(self.home / "history2.txt", lab["answer"] + "\nnever.tarnvik.test\n")
        result = self.run_program("--report", both, "--from", "-13h", "--to", "-11h", extra_env=env, timeout=30)
        self.assertEqual(result.returncode, 1, result.stderr)
        # No history file at all.
        result = self.run_program("--report", hosts, "--from", "-1d",
                                  extra_env={"HOME": str(self.home / "nowhere"), "XDG_DATA_HOME": ""}, timeout=30)
        self.assertEqual(result.returncode, 2)
        self.assertIn("no history kept in", result.stderr.decode())

    def test_report_exit_status(self):
        lab = harness.lab_hosts()
        for name, entries, expected in [
            ("every host answers", ["127.0.0.1", lab["answer"]], 0),
            ("one host silent", ["127.0.0.1", lab["silent"]], 1),
            ("old address file format", None, 0),
        ]:
            with self.subTest(name):
                if entries is None:
                    path = str(harness.address_file(self.home / "old.spl", ["127.0.0.1", lab["answer"]]))
                else:
                    path = write(self.home / "status.txt", "\n".join(entries) + "\n")
                status, rows = self.report(path, 2, user="nobody")
                self.assertEqual(status, expected, rows)
                self.assertEqual(len(rows), 2)

    def test_report_over_ipv6_and_the_family_options(self):
        # IPv6 loopback in its written forms and an IPv4-mapped address, as root (raw sockets)
        # and as an ordinary user (datagram sockets); -4 and -6 leave the other family unpinged.
        entries = ["::1", "[::1]", "http://[::1]:8080/x", "::ffff:127.0.0.1", "127.0.0.1"]
        shown = ["::1", "::1", "::1", "127.0.0.1", "127.0.0.1"]
        path = write(self.home / "ipv6.txt", "\n".join(entries) + "\n")
        for user in (None, "nobody"):
            for option, pinged, status in ((None, [True] * 5, 0), ("-6", [True, True, True, False, False], 1),
                                           ("-4", [False, False, False, True, True], 1)):
                with self.subTest(user=user, option=option):
                    extra = [option] if option else []
                    got, rows = self.report(path, 3, *extra, user=user)
                    self.assertEqual(got, status, rows)
                    self.assertEqual([r["host"] for r in rows], entries)
                    for row, address, ping in zip(rows, shown, pinged):
                        if ping:
                            self.assertEqual((row["address"], row["sent"], row["received"]), (address, "3", "3"),
                                             row)
                            self.assertLess(float(row["avg_ms"]), 10.0)
                        else:
                            self.assertEqual((row["address"], row["sent"]), ("", "0"), row)

    def test_report_agrees_with_fping(self):
        # Over IPv4, and over IPv6 beside fping -6 (as an ordinary user: datagram sockets).
        for family, lab, user in ((4, harness.lab_hosts(), None), (6, harness.lab_hosts6(), "nobody")):
            with self.subTest(family=family):
                self.agree_with_fping(family, lab, user)

    def agree_with_fping(self, family, lab, user):
        count = 40
        hosts = [lab["answer"], lab["silent"], lab["slow"], lab["lossy"]]
        path = write(self.home / f"lab{family}.txt", "\n".join(hosts) + "\n")
        status, rows = self.report(path, count, user=user)
        self.assertEqual(status, 1, "the silent host never answers")
        # fping in the same run: -C prints every time per host ("-" for a loss) on stderr.
        fping = subprocess.run([str(harness.IN_LAB), "--", "fping", f"-{family}", "-C", str(count), "-q", "-p", "100",
                                "-t", "2000", *hosts], env=self.env, capture_output=True, timeout=120)
        summary = {}
        for line in fping.stderr.decode().splitlines():
            match = re.match(r"^(\S+)\s*:\s*(.*)$", line)
            if match and match.group(1) in hosts:
                times = match.group(2).split()
                replies = [float(t) for t in times if t != "-"]
                summary[match.group(1)] = (100.0 * (len(times) - len(replies)) / len(times),
                                           sum(replies) / len(replies) if replies else None)
        self.assertEqual(set(summary), set(hosts), fping.stderr)
        ours = {r["host"]: r for r in rows}
        with open(harness.artifacts_dir() / f"report-vs-fping-ipv{family}.txt", "w") as f:
            for host in hosts:
                f.write(f"{host}: tarnvik loss {ours[host]['loss_percent']} avg {ours[host]['avg_ms']}; "
                        f"fping loss {summary[host][0]:.2f} avg {summary[host][1]}\n")
        for host in hosts:
            with self.subTest(host):
                row = ours[host]
                self.assertEqual(int(row["sent"]), count)
                loss, average = summary[host]
                # Losses are random only at the lossy host (half of all requests): over 40
                # requests each count has a spread of about 8 points, their difference about 11.
                spread = 35.0 if host == lab["lossy"] else 0.0
                self.assertLessEqual(abs(float(row["loss_percent"]) - loss), spread)
                if average is None:
                    self.assertEqual(row["avg_ms"], "")
                else:
                    self.assertAlmostEqual(float(row["avg_ms"]), average, delta=1.0)
        self.assertTrue(40.0 <= float(ours[lab["slow"]]["avg_ms"]) <= 41.0, ours[lab["slow"]])

    def test_names_follow_the_family_chosen(self):
        # A name with only an IPv6 address, and one with both. Without a choice a name is pinged at
        # its first address in the system's order: glibc's stock table ranks IPv6 first, a
        # gai.conf that raises IPv4-mapped addresses (the line its comments offer for that) ranks
        # IPv4 first. The settings file chooses a family where the command line does not; -4
        # and -6 win.
        lab, lab6 = harness.lab_hosts(), harness.lab_hosts6()
        path = write(self.home / "names.txt", f"{lab6['answer_name']}\n{lab6['dual_name']}\n")
        prefer4 = write(self.home / "gai-prefer4.conf",
                        "precedence ::1/128 50\nprecedence ::/0 40\nprecedence 2002::/16 30\n"
                        "precedence ::/96 20\nprecedence ::ffff:0:0/96 100\n")
        settings = self.home / "tarnvik setting.ini"
        self.addCleanup(lambda: settings.unlink(missing_ok=True))
        v4, v6, only4 = [lab6["answer"], lab["answer"]], [lab6["answer"], lab6["answer"]], ["", lab["answer"]]
        cases = [
            ("the stock order", None, None, None, v6, 0),
            ("a gai.conf that ranks IPv4 first", None, prefer4, None, v4, 0),
            ("-6 whatever the order", "-6", prefer4, None, v6, 0),
            ("-4", "-4", None, None, only4, 1),
            ("the setting 6 whatever the order", None, prefer4, 6, v6, 0),
            ("the setting 4", None, None, 4, only4, 1),
            ("-4 over the setting 6", "-4", None, 6, only4, 1),
            ("-6 over the setting 4", "-6", prefer4, 4, v6, 0),
        ]
        for name, option, gai_conf, setting, expected, status in cases:
            with self.subTest(name):
                settings.unlink(missing_ok=True)
                if setting:
                    write(settings, f"[Ping setting]\r\naddressfamily={setting}\r\n")
                got, rows = self.report(path, 2, *([option] if option else []), gai_conf=gai_conf)
                self.assertEqual(got, status, rows)
                self.assertEqual([r["address"] for r in rows], expected)
                self.assertEqual([r["received"] for r in rows], ["2" if a else "0" for a in expected])
        settings.unlink(missing_ok=True)


class WindowArguments(harness.ProgramTestCase):
    """The window's own arguments: one existing file loads; arguments that name no file start an
    empty list and the status bar says why; --host adds hosts."""

    def test_arguments_that_name_no_file_start_an_empty_list(self):
        folder = Path(tempfile.mkdtemp(prefix="tarnvik-arguments-"))
        folder.chmod(0o755)
        self.addCleanup(shutil.rmtree, folder, True)
        hosts = write(folder / "ok.txt", "127.0.0.1\n")
        cases = [
            ("a path that does not exist", [str(folder / "missing.spl")], "is not a file"),
            ("a folder", [str(folder)], "is not a file"),
            ("two files", [hosts, hosts], "2 arguments given"),
            ("a file beside a host name", [hosts, "127.0.0.1"], "2 arguments given"),
            ("a host name as argument", ["127.0.0.1"], "is not a file"),
        ]
        for name, args, why in cases:
            with self.subTest(name):
                program = self.start(None, args=args)
                self.assertTrue(harness.wait_for(lambda: program.status() is not None and program.rows() is not None,
                                                 20), program.output())
                self.assertTrue(harness.wait_for(lambda: why in (program.status() or ""), 5), program.status())
                self.assertEqual(program.rows(), [])
                self.assertIsNone(program.process.poll(), "the window did not stay")
                program.stop()

    def test_hosts_come_with_the_host_option(self):
        program = self.start(None, args=["--host", "127.0.0.1", "--host", "127.0.0.2", "--interval", "1"])
        self.assertTrue(harness.wait_for(lambda: [r[0] for r in program.rows() or []] == ["127.0.0.1", "127.0.0.2"],
                                         20), program.rows())
        self.assertTrue(harness.wait_for(lambda: all(r[2].isdigit() for r in program.rows()), 20), program.rows())
        self.assertEqual(program.status().splitlines()[0] if program.status() else "", "")


if __name__ == "__main__":
    unittest.main()
