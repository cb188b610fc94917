"""The probe under bad and hostile HTTP input: it keeps answering scrapes and pinging, serves at
most 64 connections at once, and its memory stays flat."""

import socket
import threading
import time
import unittest

import probelab
from probelab import HOSTS, Probe, fetch, value

HOST, PORT = "127.0.0.1", 9374


def exchange(data, timeout=8):
    """Sends `data` on a fresh connection; returns (status code or "", seconds to close)."""
    start = time.monotonic()
    with socket.create_connection((HOST, PORT), timeout=timeout) as s:
        try:
            s.sendall(data)
        except OSError:
            pass  # the server may close while a huge request is still being sent
        received = b""
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                received += chunk
        except (ConnectionResetError, socket.timeout):
            pass
    line = received.split(b"\r\n", 1)[0].decode(errors="replace")
    # The status code alone, or "" when the server closed without answering.
    return (line.split(" ")[1] if line.startswith("HTTP/1.1 ") else line), time.monotonic() - start


class BadInput(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = probelab.temp_folder()
        spl = probelab.address_file(cls.folder, [HOSTS["answer"][0], "127.0.0.1"])
        cls.probe = Probe(spl)
        cls.probe.wait_ready()

    @classmethod
    def tearDownClass(cls):
        cls.probe.close()
        probelab.remove(cls.folder)

    def requests_sent(self):
        return value(fetch(self.probe.url()), "tarnvik_requests_total", address="127.0.0.1")

    def assert_still_serving(self):
        start = time.monotonic()
        text = fetch(self.probe.url(), timeout=10)
        self.assertIn("tarnvik_up{", text)
        return time.monotonic() - start

    def test_malformed_and_oversized_requests(self):
        cases = [
            ("malformed request line", b"GARBAGE\r\n\r\n", ("400",)),
            ("unknown method", b"BREW /metrics HTTP/1.1\r\n\r\n", ("400",)),
            ("not HTTP", b"\x00\x01\x02\xff\r\n\r\n", ("400",)),
            ("other path", b"GET /secret HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", ("404",)),
            # one header line of 100 KiB: refused by the parser, the connection closed
            ("huge header line", b"GET /metrics HTTP/1.1\r\nX-Big: " + b"a" * 102400 + b"\r\n\r\n",
             ("431", "400", "")),
            # 200 short header lines, 12 KiB in all
            ("head over 8 KiB", b"GET /metrics HTTP/1.1\r\n" + b"".join(b"X-%03d: %s\r\n" % (i, b"b" * 50)
                                                                       for i in range(200)) + b"\r\n",
             ("431",)),
            ("body over 8 KiB", b"POST /metrics HTTP/1.1\r\nContent-Length: 20000\r\n\r\n" + b"c" * 20000,
             ("413", "400", "404", "")),
            ("long path", b"GET /" + b"p" * 20000 + b" HTTP/1.1\r\n\r\n", ("414", "400", "")),
        ]
        for name, data, expected in cases:
            with self.subTest(name):
                status, seconds = exchange(data)
                self.assertIn(status, expected)
                # answered and closed at once, not left open until a time-out
                self.assertLess(seconds, 2.0)
                self.assert_still_serving()

    def test_slow_client_is_closed(self):
        # Half a request line, then nothing: closed after the 5 s time-out.
        _, seconds = exchange(b"GET /metr", timeout=15)
        self.assertGreater(seconds, 4.5)
        self.assertLess(seconds, 7.5)
        # Nothing at all: the same.
        _, seconds = exchange(b"", timeout=15)
        self.assertLess(seconds, 7.5)
        self.assert_still_serving()

    def test_trickling_client_is_cut_off(self):
        """The 5 s and 8 KiB bound the whole request, however slowly its bytes come."""
        cases = [
            # (name, pieces sent one after another, gap in seconds, accepted answers, seconds
            # by which the connection must be closed)
            ("a byte of a header every half second", [b"GET /metrics HTTP/1.1\r\n"] + [b"X"] * 30, 0.5, ("",), 7.5),
            ("a body trickled a byte at a time",
             [b"POST /metrics HTTP/1.1\r\nContent-Length: 40\r\n\r\n"] + [b"c"] * 40, 0.5, ("", "400"), 7.5),
            # Short header lines, each well under the library's line limit, 8 KiB and more in
            # all: refused once the head passes 8 KiB, long before the time runs out.
            ("many short header lines", [b"GET /metrics HTTP/1.1\r\n"] +
             [b"X-%03d: %s\r\n" % (i, b"d" * 90) for i in range(200)], 0.01, ("431", ""), 4.5),
        ]
        for name, pieces, gap, expected, within in cases:
            with self.subTest(name):
                start = time.monotonic()
                received = b""
                with socket.create_connection((HOST, PORT), timeout=15) as s:
                    try:
                        for piece in pieces:
                            s.sendall(piece)
                            time.sleep(gap)
                    except OSError:
                        pass  # closed by the probe while still sending
                    try:
                        while chunk := s.recv(65536):
                            received += chunk
                    except (ConnectionResetError, socket.timeout):
                        pass
                seconds = time.monotonic() - start
                line = received.split(b"\r\n", 1)[0].decode(errors="replace")
                status = line.split(" ")[1] if line.startswith("HTTP/1.1 ") else line
                self.assertIn(status, expected)
                # Sending all pieces would take longer than the bound: the probe cut it off.
                self.assertLess(seconds, within)
                self.assert_still_serving()

    def flood(self, count=200, hold=8.0):
        """Opens `count` idle connections at once and scrapes during the flood; returns
        (connections made, most fds the probe held, seconds the scrape took)."""
        pid = self.probe.pid()
        release = threading.Event()
        made = []

        def idle_client():
            try:
                with socket.create_connection((HOST, PORT), timeout=10) as s:
                    made.append(1)
                    release.wait(hold + 2)
            except OSError:
                pass
        clients = [threading.Thread(target=idle_client) for _ in range(count)]
        for c in clients:
            c.start()
        scrape = {}

        def scrape_now():
            start = time.monotonic()
            try:
                fetch(self.probe.url(), timeout=30)
                scrape["seconds"] = time.monotonic() - start
            except OSError as error:
                scrape["error"] = str(error)
        time.sleep(1)
        worker = threading.Thread(target=scrape_now)
        worker.start()
        most_fds = 0
        end = time.monotonic() + hold
        while time.monotonic() < end:
            most_fds = max(most_fds, probelab.open_fds(pid))
            time.sleep(0.05)
        release.set()
        for c in clients:
            c.join()
        worker.join(40)
        self.assertNotIn("error", scrape, scrape)
        return len(made), most_fds, scrape["seconds"]

    def test_connection_flood(self):
        pid = self.probe.pid()
        base_fds = probelab.open_fds(pid)
        rss_start = probelab.rss_kib(pid)
        sent_before = self.requests_sent()
        t0 = time.monotonic()
        figures = []
        for _ in range(3):
            made, most_fds, scrape_seconds = self.flood()
            self.assertGreater(made, 64)
            # 64 served connections and the one the accepting thread holds while it waits.
            self.assertLessEqual(most_fds - base_fds, 66, f"{most_fds} fds against {base_fds} before")
            self.assertLess(scrape_seconds, 20)
            time.sleep(6)  # the last held connections time out
            figures.append((most_fds - base_fds, scrape_seconds, probelab.rss_kib(pid), made))
        elapsed = time.monotonic() - t0
        sent = self.requests_sent() - sent_before
        # Pinging went on at its pace: 5 rounds a second reach 127.0.0.1 five times a second.
        self.assertGreater(sent, 0.8 * 5 * elapsed)
        self.assertLess(self.assert_still_serving(), 1.0)
        rss = [f[2] for f in figures]
        # Flat: after the first flood has made its threads, more floods add nothing that lasts.
        self.assertLess(rss[2] - rss[0], 1024, f"RSS {rss_start} KiB before, {rss} KiB after each flood")
        print(f"\nflood of 200: connections made {[f[3] for f in figures]}, most extra fds {[f[0] for f in figures]}, scrape during flood "
              f"{[round(f[1], 2) for f in figures]} s, RSS {rss_start} KiB before, {rss} KiB after each; "
              f"{sent:.0f} requests in {elapsed:.0f} s")


if __name__ == "__main__":
    unittest.main()
