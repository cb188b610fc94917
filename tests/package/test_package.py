"""The Debian package as a user meets it.

Builds tarnvik_<version>_<arch>.deb with scripts/package.sh, checks it with lintian, installs
it with apt-get, starts /usr/bin/tarnvik through its menu entry (gio launch) as the
unprivileged user nobody under Xvfb in the test lab, saves a setting through the settings
dialog, reads the manual page, and purges the package again: afterwards no file it brought
or made may remain. Needs root and the test network (testnet.sh up).
"""

import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))
import harness  # noqa: E402

ROOT = harness.ROOT
ENTRY = Path("/usr/share/applications/tarnvik.desktop")
PROGRAM = Path("/usr/bin/tarnvik")
REPLY_BYTES = "return data length:   32"
NOBODY = 65534
# Where installing and purging may leave files behind; dpkg's and apt's own records and the
# test network's name-space files excepted.
WATCHED = ["/usr", "/etc", "/opt", "/var/lib"]
UNWATCHED = ["/var/lib/dpkg", "/var/lib/apt", "/etc/netns"]

# Places in the main window and the settings dialog (window coordinates), as laid out with the
# fonts scripts/setup.sh installs: the "Setting" item of the menu bar, the "Advanced Setting"
# tab, its "Data length" field and the dialog's OK button.
SETTING_MENU = (141, 8)
ADVANCED_TAB = (174, 17)
DATA_LENGTH_FIELD = (156, 64)
OK_BUTTON = (169, 332)


def file_list():
    command = ["find", *WATCHED]
    for path in UNWATCHED:
        command += ["-path", path, "-prune", "-o"]
    command += ["-print"]
    listed = subprocess.run(command, capture_output=True, text=True, check=False).stdout
    return set(listed.splitlines())


def owned_by_a_package(path):
    """True when an installed package lists `path`: something installed meanwhile brought it."""
    return subprocess.run(["dpkg", "-S", path], capture_output=True, check=False).returncode == 0


def installed(package):
    status = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], capture_output=True, text=True,
                            check=False)
    return "install ok installed" in status.stdout


def apt_env():
    return dict(os.environ, DEBIAN_FRONTEND="noninteractive")


@unittest.skipUnless(os.geteuid() == 0, "installing a package needs root")
class PackageTest(unittest.TestCase):
    def setUp(self):
        if installed("tarnvik"):
            self.skipTest("tarnvik is installed already; this test installs and purges its own build")
        self.work = Path(tempfile.mkdtemp(prefix="tarnvik-package-test-"))
        self.work.chmod(0o755)
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.timings = {}

    def timed(self, name, command, **options):
        started = time.monotonic()
        result = subprocess.run(command, **options)
        self.timings[name] = time.monotonic() - started
        return result

    def test_build_install_run_as_user_and_purge(self):
        out = self.work / "out"
        built = self.timed("build", ["bash", str(ROOT / "scripts" / "package.sh"), str(out)], capture_output=True,
                           text=True, check=False)
        log = harness.artifacts_dir() / "package-build.log"
        log.write_text(built.stdout + built.stderr)
        self.assertEqual(built.returncode, 0, f"the package did not build; see {log}")
        print(f"package built in {self.timings['build']:.1f} s")
        debs = sorted(out.glob("tarnvik_*_*.deb"))
        self.assertEqual(len(debs), 1, debs)
        deb = debs[0]

        # No error and no warning; the informational tags are kept for the record.
        lint = self.timed("lintian", ["lintian", "--fail-on", "error,warning", "--display-info", "--pedantic", str(deb)],
                          capture_output=True, text=True, check=False)
        (harness.artifacts_dir() / "lintian.txt").write_text(lint.stdout + lint.stderr)
        tags = [line for line in lint.stdout.splitlines() if line[:2] in ("E:", "W:", "I:", "P:")]
        print("lintian:\n  " + "\n  ".join(tags))
        self.assertEqual(lint.returncode, 0, lint.stdout + lint.stderr)
        self.assertFalse([t for t in tags if t[:2] in ("E:", "W:")], tags)

        before = file_list()
        self.addCleanup(self.purge_if_installed)
        install = self.timed("install", ["apt-get", "install", "-y", "-q", f"./{deb.name}"], cwd=out, env=apt_env(),
                             capture_output=True, text=True, check=False)
        self.assertEqual(install.returncode, 0, install.stdout + install.stderr)
        files = subprocess.run(["dpkg", "-L", "tarnvik"], capture_output=True, text=True, check=True).stdout.split()
        for path in [str(PROGRAM), str(ENTRY), "/usr/share/tarnvik/address.dat", "/usr/share/tarnvik/address6.dat",
                     "/usr/share/tarnvik/help.html",
                     "/usr/share/tarnvik/About.txt", "/usr/share/mime/packages/tarnvik-spl.xml",
                     "/usr/share/icons/hicolor/scalable/apps/tarnvik.svg",
                     "/usr/share/icons/hicolor/48x48/apps/tarnvik.png",
                     "/usr/share/icons/hicolor/256x256/apps/tarnvik.png",
                     "/usr/share/metainfo/org.example.tarnvik.metainfo.xml", "/usr/share/man/man1/tarnvik.1.gz"]:
            self.assertIn(path, files)
        # No capability is granted: unprivileged ping is the route.
        caps = subprocess.run(["getcap", str(PROGRAM)], capture_output=True, text=True, check=False).stdout
        self.assertEqual(caps.strip(), "")
        for check in (["desktop-file-validate", str(ENTRY)],
                      ["appstreamcli", "validate", "--no-net", "/usr/share/metainfo/org.example.tarnvik.metainfo.xml"]):
            result = subprocess.run(check, capture_output=True, text=True, check=False)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        # The shared-mime-info trigger made the type known, with the menu entry as its handler.
        mime = subprocess.run(["gio", "mime", "application/x-tarnvik-spl"], capture_output=True, text=True,
                              check=False)
        self.assertIn("tarnvik.desktop", mime.stdout)

        self.run_as_user()
        self.closed_ping_range_names_both_remedies()
        self.manual_page_renders()

        purge = self.timed("purge", ["apt-get", "purge", "-y", "-q", "tarnvik"], env=apt_env(), capture_output=True,
                           text=True, check=False)
        self.assertEqual(purge.returncode, 0, purge.stdout + purge.stderr)
        left = sorted(path for path in file_list() - before if not owned_by_a_package(path))
        self.assertEqual(left, [], "files left behind after purge")
        # dpkg -L also names the folders the package shares with others ("/.", "/usr", ...).
        self.assertFalse([f for f in files if os.path.lexists(f) and not os.path.isdir(f)])
        summary = ", ".join(f"{name} {seconds:.1f} s" for name, seconds in self.timings.items())
        print(f"package step: {summary}")
        (harness.artifacts_dir() / "package-timing.txt").write_text(summary + "\n")

    def purge_if_installed(self):
        if installed("tarnvik"):
            subprocess.run(["apt-get", "purge", "-y", "-q", "tarnvik"], env=apt_env(), capture_output=True,
                           check=False)

    def start_user_program(self, display, home, command, ping_range):
        env = display.env()
        env.update({
            "HOME": str(home),
            "XDG_RUNTIME_DIR": str(home),
            "TARNVIK_PROBE_DIR": str(home / "probe"),
            "QT_QPA_PLATFORM": "xcb",
            "LC_ALL": "C.UTF-8",
        })
        for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS"):
            env.pop(name, None)
        log = open(harness.artifacts_dir() / "package-program-output.log", "a")
        self.addCleanup(log.close)
        process = subprocess.Popen([str(harness.IN_LAB), "--user", "nobody", "--ping-range", ping_range, "--",
                                    *command], env=env, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)

        def stop():
            if process.poll() is None:
                try:
                    os.killpg(process.pid, 9)
                except ProcessLookupError:
                    pass
                process.wait()

        self.addCleanup(stop)
        return process, stop

    def make_home(self):
        # nobody's own home is /nonexistent: it gets a temporary one.
        home = Path(tempfile.mkdtemp(prefix="tarnvik-package-home-"))
        self.addCleanup(shutil.rmtree, home, ignore_errors=True)
        (home / "probe").mkdir()
        for path in (home, home / "probe"):
            os.chown(path, NOBODY, NOBODY)
            path.chmod(0o700)
        return home

    def run_as_user(self):
        hosts = harness.lab_hosts()
        entries = [hosts["answer"], hosts["silent"]]
        display = harness.Display()
        self.addCleanup(display.close)
        home = self.make_home()
        spl = harness.address_file(home / "hosts.spl", entries)
        beside_before = sorted(os.listdir("/usr/bin")), sorted(os.listdir("/usr/share/tarnvik"))
        # The menu entry starts the program; the shell around it keeps the lab's ping range open
        # for as long as the program runs.
        process, stop = self.start_user_program(
            display, home, ["sh", "-c", f'gio launch {ENTRY} "$1" && exec sleep 600', "sh", str(spl)], "open")

        def pid():
            found = subprocess.run(["pgrep", "-s", str(process.pid), "-x", "tarnvik"], capture_output=True,
                                   text=True, check=False).stdout.split()
            return int(found[0]) if found else None

        program = harness.wait_for(pid, 20)
        self.assertIsNotNone(program, "gio launch started no program")
        self.assertEqual(os.readlink(f"/proc/{program}/exe"), str(PROGRAM))
        self.assertEqual(os.stat(f"/proc/{program}").st_uid, NOBODY)

        reader = harness.Program.__new__(harness.Program)
        reader.probe = home / "probe"

        def settled():
            rows = {r[0]: r for r in reader.rows() or []}
            if set(rows) != set(entries):
                return None
            if rows[hosts["answer"]][3] != REPLY_BYTES or rows[hosts["silent"]][2] != "TimeOut":
                return None
            return rows

        rows = harness.wait_for(settled, 45)
        self.assertIsNotNone(rows, f"rows never settled: {reader.rows()}")
        caption, ttl, time_cell, size = rows[hosts["answer"]]
        self.assertEqual(ttl, "64")
        self.assertRegex(time_cell, r"^\d+$")
        self.assertEqual(rows[hosts["silent"]][1:], ("", "TimeOut", ""))
        self.assertEqual(reader.status(), "")

        # Installed, the program leaves the type and the menu entry to the package and only
        # makes itself the default for address files.
        self.assertFalse((home / ".local/share/applications/tarnvik.desktop").exists())
        self.assertFalse((home / ".local/share/mime/packages/tarnvik-spl.xml").exists())
        self.assertIn("application/x-tarnvik-spl=tarnvik.desktop;", (home / ".config/mimeapps.list").read_text())

        # A setting saved through the dialog lands in the user's configuration folder.
        xenv = {"DISPLAY": display.name, "PATH": os.environ["PATH"]}

        def xdo(*args):
            return subprocess.run(["xdotool", *args], env=xenv, capture_output=True, text=True, check=False).stdout

        def window(title):
            return harness.wait_for(lambda: xdo("search", "--onlyvisible", "--name", f"^{title}$").split(), 10)

        main = window("Tarnvik")
        self.assertTrue(main, "no main window")
        xdo("mousemove", "--window", main[0], *map(str, SETTING_MENU), "click", "1")
        dialog = window("Settings")
        if not dialog:
            self.fail(f"no settings dialog; see {display.screenshot('package-no-settings.png')}")
        for place in (ADVANCED_TAB, DATA_LENGTH_FIELD):
            xdo("mousemove", "--window", dialog[0], *map(str, place), "click", "1")
            time.sleep(0.3)
        xdo("key", "ctrl+a")
        xdo("type", "24")
        shot = display.screenshot("package-settings-advanced.png")
        xdo("mousemove", "--window", dialog[0], *map(str, OK_BUTTON), "click", "1")
        settings = home / ".config" / "tarnvik" / "tarnvik setting.ini"
        self.assertTrue(harness.wait_for(settings.exists, 10), f"no settings file; see {shot}")
        self.assertIn("datalength=24", settings.read_text())
        self.assertEqual(settings.stat().st_uid, NOBODY)
        self.assertEqual((sorted(os.listdir("/usr/bin")), sorted(os.listdir("/usr/share/tarnvik"))), beside_before)
        print(f"screenshot: {display.screenshot('package-main-window.png')}")
        os.kill(program, 9)
        stop()
        self.assertTrue(harness.wait_for(lambda: not os.path.exists(f"/proc/{program}"), 5))

    def closed_ping_range_names_both_remedies(self):
        display = harness.Display()
        self.addCleanup(display.close)
        home = self.make_home()
        spl = harness.address_file(home / "hosts.spl", ["127.0.0.1"])
        process, stop = self.start_user_program(display, home, [str(PROGRAM), str(spl)], "closed")
        reader = harness.Program.__new__(harness.Program)
        reader.probe = home / "probe"
        status = harness.wait_for(reader.status, 20)
        self.assertIsNotNone(status)
        self.assertIn(f"sudo setcap cap_net_raw+ep {PROGRAM}", status)
        self.assertIn('sudo sysctl -w net.ipv4.ping_group_range="0 2147483647"', status)
        print(f"status with the ping range closed: {status}")
        stop()

    def manual_page_renders(self):
        # A width other than 80 keeps man from reading (or writing) its cache of formatted pages,
        # which may hold a page from an earlier install.
        env = dict(os.environ, MANPAGER="cat", PAGER="cat", MANWIDTH="100", LC_ALL="C.UTF-8")
        page = subprocess.run(["man", "tarnvik"], env=env, capture_output=True, text=True, check=False)
        self.assertEqual(page.returncode, 0, page.stderr)
        text = " ".join(page.stdout.split())
        for expected in ("tarnvik - watch whether a list of hosts answers ping", "SYNOPSIS tarnvik [--interval T]",
                         "PERMISSIONS", "net.ipv4.ping_group_range", "setcap cap_net_raw+ep /usr/bin/tarnvik",
                         "~/.config/tarnvik/tarnvik setting.ini", "/usr/share/tarnvik/address.dat"):
            self.assertIn(expected, text)
        warnings = subprocess.run(["man", "--warnings", "-l", "/usr/share/man/man1/tarnvik.1.gz"], env=env,
                                  capture_output=True, text=True, check=False)
        self.assertEqual(warnings.stderr.strip(), "", "the manual page has formatting warnings")


if __name__ == "__main__":
    unittest.main(verbosity=2)
