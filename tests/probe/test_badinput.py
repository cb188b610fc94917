"""The probe under bad and hostile HTTP input: it keeps answering scrapes and pinging, serves at
most 64 connections at once and 16 from one address, answers a scrape among hundreds of slow
clients, its memory stays flat, and its signals act at once whatever the name server does."""

import random
import selectors
import socket
import threading
import time
import unittest

import probelab
from probelab import HOSTS, Probe, fetch, value

HOST, PORT = "127.0.0.1", 9374


def exchange(data, timeout=8, port=PORT, answer=None):
    """Sends `data` on a fresh connection; returns (status code or "", seconds to close). The
    bytes received go into the list `answer` when one is given."""
    start = time.monotonic()
    with socket.create_connection((HOST, port), timeout=timeout) as s:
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
    if answer is not None:
        answer.append(received)
    line = received.split(b"\r\n", 1)[0].decode(errors="replace")
    # The status code alone, or "" when the server closed without answering.
    return (line.split(" ")[1] if line.startswith("HTTP/1.1 ") else line), time.monotonic() - start


def split_answer(received):
    """(head lines in lower case, body) of an HTTP answer."""
    head, _, body = received.partition(b"\r\n\r\n")
    return [line.decode(errors="replace").lower() for line in head.split(b"\r\n")], body


def ranges(count, each=b"0-"):
    return b"bytes=" + b",".join([each] * count)


class SlowClients:
    """`count` clients from `sources` loopback addresses (127.0.0.2 on) that each trickle a
    request head a byte a second and connect again whenever the probe closes them."""

    def __init__(self, count, sources, port=PORT):
        self.count, self.sources, self.port = count, sources, port
        self.stopping = threading.Event()
        self.connections = 0
        self.thread = threading.Thread(target=self.run)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *_):
        self.stopping.set()
        self.thread.join()

    def connect(self, selector, index):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        s.bind((f"127.0.0.{2 + index % self.sources}", 0))
        s.connect_ex((HOST, self.port))
        self.connections += 1
        selector.register(s, selectors.EVENT_READ, index)
        # [socket, bytes sent, when the next byte goes]: each on a second of its own, so that
        # the bytes and the connections come evenly spread, not in bursts.
        return [s, 0, time.monotonic() + random.random()]

    def run(self):
        head = b"GET /metrics HTTP/1.1\r\nHost: x\r\n" + b"X-Slow: " + b"s" * 4000
        selector = selectors.DefaultSelector()
        clients = [self.connect(selector, i) for i in range(self.count)]
        while not self.stopping.is_set():
            for key, _ in selector.select(timeout=0.01):
                # Readable: an answer or the close; either way this one starts again.
                client = clients[key.data]
                selector.unregister(client[0])
                client[0].close()
                clients[key.data] = self.connect(selector, key.data)
            now = time.monotonic()
            for client in clients:
                if now < client[2]:
                    continue
                client[2] += 1
                try:
                    client[0].send(head[client[1]:client[1] + 1])
                    client[1] += 1
                except OSError:
                    pass  # not connected yet
        for client in clients:
            client[0].close()
        selector.close()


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

    def test_signals_act_at_once_whatever_the_name_server_does(self):
        # Names are looked up in the background: a name server that drops every query, or none
        # at all, holds neither the start, nor a reread on SIGHUP, nor the stop on SIGTERM.
        def dropping():
            server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            server.bind(("127.0.0.1", 53))
            return server

        names = [f"host{i}.nowhere.test" for i in range(10)]
        spl = probelab.address_file(self.folder, names + ["127.0.0.1"])
        for case, server in (("a name server that drops every query", dropping), ("no name server", None)):
            with self.subTest(case):
                held = server() if server else None
                try:
                    probe = Probe(spl, listen="127.0.0.1:9389", interval="0.1s")
                    started = time.monotonic()
                    probe.wait_ready(timeout=5)
                    self.assertLess(time.monotonic() - started, 2.0, "it waited for the names before listening")
                    before = probe.output()
                    probe.process.send_signal(__import__("signal").SIGHUP)
                    self.assertTrue(probelab.wait_for(lambda: "reread" in probe.output()[len(before):], 1.0),
                                    probe.output())
                    self.assertLess(probe.stop(), 1.0, probe.output())
                    self.assertEqual(probe.process.returncode, 0)
                    probe.close()
                finally:
                    if held:
                        held.close()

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
            # Lengths that are no number or more than a request may hold: answered at once,
            # not after waiting for a body that never comes.
            ("negative length", b"POST /metrics HTTP/1.1\r\nContent-Length: -1\r\n\r\n", ("400",)),
            ("huge length", b"POST /metrics HTTP/1.1\r\nContent-Length: 18446744073709551616\r\n\r\n", ("413",)),
            ("length past the room", b"PUT / HTTP/1.1\r\nContent-Length: 9000\r\n\r\n", ("413",)),
            ("length not a number", b"POST /metrics HTTP/1.1\r\nContent-Length: 12abc\r\n\r\n", ("400",)),
            ("two lengths that differ",
             b"POST /metrics HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nabcdef", ("400",)),
            ("length and chunks together",
             b"POST /metrics HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", ("400",)),
            ("unknown transfer coding", b"POST /metrics HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", ("400",)),
            ("huge chunk size", b"POST /metrics HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFF\r\n",
             ("400",)),
            ("chunk size past the room after small chunks",
             b"POST /metrics HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n2000\r\n", ("400",)),
            ("chunk size not hex", b"POST /metrics HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", ("400",)),
            # A body without a length is no body: the request is answered, not held open.
            ("body without a length", b"POST /metrics HTTP/1.1\r\nHost: x\r\n\r\n", ("404",)),
            ("small chunked body", b"POST /metrics HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
             b"4\r\nabcd\r\n0\r\n\r\n", ("404",)),
        ]
        for name, data, expected in cases:
            with self.subTest(name):
                status, seconds = exchange(data)
                self.assertIn(status, expected)
                # answered and closed at once, not left open until a time-out
                self.assertLess(seconds, 2.0)
                self.assert_still_serving()

    def test_ranges_are_ignored(self):
        """Every answer is whole, whatever Range asks: no part of it, no multipart copies."""
        whole = fetch(self.probe.url()).encode()
        cases = [
            # (name, path, Range value, status)
            ("one range", b"/metrics", b"bytes=0-10", "200"),
            ("forty whole copies", b"/metrics", ranges(40), "200"),
            ("2000 suffix ranges", b"/metrics", ranges(2000, b"-9"), "200"),
            ("beyond the end", b"/metrics", b"bytes=999999999-", "200"),
            ("malformed", b"/metrics", b"bytes=5-1", "200"),
            ("not bytes", b"/metrics", b"lines=0-10", "200"),
            ("the page", b"/", ranges(40), "200"),
            ("a refusal", b"/nothing", ranges(40), "404"),
        ]
        for name, path, value, expected in cases:
            with self.subTest(name):
                answer = []
                status, seconds = exchange(b"GET " + path + b" HTTP/1.1\r\nHost: x\r\nRange: " + value + b"\r\n"
                                           b"Connection: close\r\n\r\n", answer=answer)
                self.assertEqual(status, expected)
                self.assertLess(seconds, 2.0)
                head, body = split_answer(answer[0])
                self.assertFalse([line for line in head if "multipart" in line or "content-range" in line], head)
                self.assertIn(f"content-length: {len(body)}", head)
                if path == b"/metrics":
                    # The whole exposition: every line there, only the figures may have moved.
                    def comments(text):
                        return [line for line in text.split(b"\n") if line.startswith(b"#")]
                    self.assertEqual(body.count(b"\n"), whole.count(b"\n"))
                    self.assertEqual(comments(body), comments(whole))

    def test_range_attack_memory(self):
        """Requests of many ranges cost no more memory than plain scrapes."""
        folder = probelab.temp_folder()
        self.addCleanup(probelab.remove, folder)
        cases = [
            # (name, hosts, requests at once, Range value, bound on the growth of peak memory in KiB)
            ("40 ranges at 1000 hosts", [f"127.0.{i // 250}.{1 + i % 250}" for i in range(1000)], 1, ranges(40),
             64 * 1024),
            ("16 requests of 2600 ranges at 2 hosts", ["127.0.0.1", "127.0.0.2"], 16, ranges(2600, b"-1"),
             32 * 1024),
        ]
        for name, hosts, parallel, value, bound in cases:
            with self.subTest(name):
                probe = Probe(probelab.address_file(folder, hosts), listen="127.0.0.1:9375", interval="2s")
                try:
                    self.range_attack(probe, parallel, value, bound, name)
                finally:
                    probe.close()

    def range_attack(self, probe, parallel, value, bound, name):
        probe.wait_ready()
        pid = probe.pid()
        # one plain scrape first, so that its cost is not counted against the ranges
        body_bytes = len(fetch(probe.url()))
        time.sleep(0.5)
        before = probelab.rss_kib(pid)
        probelab.reset_peak(pid)
        request = (b"GET /metrics HTTP/1.1\r\nHost: x\r\nRange: " + value + b"\r\n\r\n")
        self.assertLess(len(request), 8192)
        sizes = []

        def attack():
            answer = []
            exchange(request, timeout=30, port=9375, answer=answer)
            sizes.append(len(answer[0]))
        attackers = [threading.Thread(target=attack) for _ in range(parallel)]
        for a in attackers:
            a.start()
        for a in attackers:
            a.join()
        peak = probelab.peak_rss_kib(pid)
        time.sleep(0.5)
        after = probelab.rss_kib(pid)
        self.assertEqual(len(sizes), parallel)
        # each answer the body and a head, not a multipart of many copies
        self.assertLess(max(sizes), body_bytes * 1.2 + 1024, sizes)
        self.assertLess(peak - before, bound, f"peak {peak} KiB against {before} KiB before")
        print(f"\n{name}: body {body_bytes} bytes, answers up to {max(sizes)} bytes, resident "
              f"{before} KiB before, peak {peak} KiB, {after} KiB after")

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
        """Opens `count` idle connections at once from 127.0.0.2 and scrapes during the flood;
        returns (connections made, fds the probe held once the flood had settled, seconds the
        scrape took)."""
        pid = self.probe.pid()
        release = threading.Event()
        made = []

        def idle_client():
            try:
                with socket.create_connection((HOST, PORT), timeout=10, source_address=("127.0.0.2", 0)) as s:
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
        time.sleep(1)
        most_fds = 0
        end = time.monotonic() + hold - 2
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
            # 16 connections from one address are served; the others were refused at once (a
            # few more may be in hand while being refused).
            self.assertLessEqual(most_fds - base_fds, 16 + 8, f"{most_fds} fds against {base_fds} before")
            self.assertLess(scrape_seconds, 4)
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
        print(f"\nflood of 200 from one address: connections made {[f[3] for f in figures]}, most extra fds {[f[0] for f in figures]}, scrape during flood "
              f"{[round(f[1], 2) for f in figures]} s, RSS {rss_start} KiB before, {rss} KiB after each; "
              f"{sent:.0f} requests in {elapsed:.0f} s")

    def test_scrapes_among_slow_clients(self):
        """Hundreds of clients that trickle their heads from many addresses, connecting again as
        soon as they are cut off, do not keep a scrape out: six scrapes in a row, each allowed
        10 s as Prometheus allows them, all get through."""
        cases = [
            # (clients, source addresses)
            (300, 100),
            (600, 200),
            (1000, 250),
            # one address: all but 16 of its connections are refused at once
            (300, 1),
        ]
        for count, sources in cases:
            with self.subTest(clients=count, sources=sources):
                durations = []
                failures = []
                with SlowClients(count, sources) as clients:
                    time.sleep(3)
                    for _ in range(6):
                        start = time.monotonic()
                        try:
                            text = fetch(self.probe.url(), timeout=10)
                            self.assertIn("tarnvik_up{", text)
                            durations.append(time.monotonic() - start)
                            if durations[-1] > 10:
                                failures.append(f"took {durations[-1]:.1f} s")
                        except OSError as error:
                            failures.append(str(error))
                        time.sleep(1)
                    connections = clients.connections
                print(f"\n{count} slow clients from {sources} addresses ({connections} connections): "
                      f"{len(durations)} of 6 scrapes, seconds {[round(d, 2) for d in durations]}")
                self.assertEqual(failures, [])
                # the attack was real: the probe cut the clients off and they came again
                self.assertGreater(connections, count)
                time.sleep(2)
                self.assertLess(self.assert_still_serving(), 1.0)


if __name__ == "__main__":
    unittest.main()
