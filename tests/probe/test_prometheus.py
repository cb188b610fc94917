"""Two probes at two vantage points scraped by the real Prometheus server."""

import json
import signal
import subprocess
import time
import unittest
import urllib.parse
from pathlib import Path

import probelab
from probelab import HOSTS, Probe, fetch, wait_for

PROMETHEUS_LISTEN = "127.0.0.1:9390"


def query(expr):
    url = f"http://{PROMETHEUS_LISTEN}/api/v1/query?" + urllib.parse.urlencode({"query": expr})
    answer = json.loads(fetch(url))
    if answer.get("status") != "success":
        raise AssertionError(f"query {expr}: {answer}")
    return {r["metric"].get("instance", ""): float(r["value"][1]) for r in answer["data"]["result"]}


class PrometheusScrape(unittest.TestCase):
    def test_two_vantage_points(self):
        folder = probelab.temp_folder()
        self.addCleanup(probelab.remove, folder)
        entries = [HOSTS[k][0] for k in ("answer", "silent", "slow", "lossy")]
        # Names that never resolve and differ only in bytes that are not UTF-8, beside one with
        # a real U+FFFD and one with the text "\xff": each must stay a series of its own.
        odd = [b"odd\xff.invalid", b"odd\xfe.invalid", "odd\ufffd.invalid".encode(), b"odd\\xff.invalid"]
        spl = probelab.address_file(folder, entries + odd)
        with probelab.vantage_point() as vantage:
            # One probe in the lab as root (raw sockets) on the default address; one in the
            # vantage point as nobody (datagram sockets), listening on its lab-facing address.
            here = Probe(spl)
            self.addCleanup(here.close)
            there_listen = f"{probelab.VANTAGE_ADDRESS}:9374"
            there = Probe(spl, listen=there_listen, namespace=vantage, nobody=True)
            self.addCleanup(there.close)
            here.wait_ready()
            there.wait_ready()

            # What a plain curl gets passes promtool's checks (it reads the 0.0.4 text format),
            # and so does what a client gets that asks for that format.
            for probe in (here, there):
                for headers in ([], ["-H", "Accept: text/plain;version=0.0.4"]):
                    with self.subTest(probe=probe.listen, headers=headers):
                        got = subprocess.run(["curl", "-sS", "-D", "-", "--max-time", "10"] + headers + [probe.url()],
                                             capture_output=True, check=True)
                        head, _, text = got.stdout.partition(b"\r\n\r\n")
                        self.assertIn(b"content-type: text/plain; version=0.0.4", head.lower())
                        check = subprocess.run(["promtool", "check", "metrics"], input=text, capture_output=True)
                        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)

            data = Path(folder) / "prometheus-data"
            config = Path(folder) / "prometheus.yml"
            config.write_text(
                "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                "scrape_configs:\n  - job_name: tarnvik\n    static_configs:\n"
                f"      - targets: ['127.0.0.1:9374', '{there_listen}']\n")
            prometheus_log = open(Path(folder) / "prometheus.log", "w")
            self.addCleanup(prometheus_log.close)
            prometheus = subprocess.Popen(
                ["prometheus", f"--config.file={config}", f"--storage.tsdb.path={data}",
                 f"--web.listen-address={PROMETHEUS_LISTEN}", "--log.level=warn"],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=prometheus_log)

            def stop_prometheus():
                prometheus.terminate()
                try:
                    prometheus.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    prometheus.kill()
            self.addCleanup(stop_prometheus)

            def ready():
                try:
                    return fetch(f"http://{PROMETHEUS_LISTEN}/-/ready", timeout=1)
                except OSError:
                    return None
            self.assertTrue(wait_for(ready, 30), "prometheus did not become ready")

            # Both targets scraped in the OpenMetrics format Prometheus asks for.
            self.assertTrue(wait_for(lambda: len([v for v in query("up{job='tarnvik'}").values() if v == 1]) == 2,
                                     15), query("up"))
            # 25 s of scrapes: enough for the rates below.
            time.sleep(25)
            answer, silent, slow, lossy = (HOSTS[k][0] for k in ("answer", "silent", "slow", "lossy"))
            instances = {"127.0.0.1:9374", there_listen}

            up = query(f'tarnvik_up{{address="{answer}"}}')
            self.assertEqual(set(up), instances)
            self.assertTrue(all(v == 1 for v in up.values()), up)

            down = query(f'tarnvik_up{{address="{silent}"}}')
            self.assertEqual(set(down), instances)
            self.assertTrue(all(v == 0 for v in down.values()), down)
            self.assertEqual(set(query(f'tarnvik_state{{address="{silent}",state="down"}} == 1')), instances)

            median = query(f'histogram_quantile(0.5, rate(tarnvik_rtt_seconds_bucket{{address="{slow}"}}[20s]))')
            self.assertEqual(set(median), instances)
            for instance, seconds in median.items():
                self.assertTrue(0.040 <= seconds <= 0.045, f"{instance}: median {seconds * 1000:.2f} ms")

            loss = query(f'1 - increase(tarnvik_replies_total{{address="{lossy}"}}[20s]) / '
                         f'increase(tarnvik_requests_total{{address="{lossy}"}}[20s])')
            self.assertEqual(set(loss), instances)
            for instance, ratio in loss.items():
                self.assertTrue(0.35 <= ratio <= 0.65, f"{instance}: loss ratio {ratio:.3f}")

            # Every entry is a series of its own, the odd ones too, as text a reader can tell apart.
            for instance in instances:
                url = f"http://{PROMETHEUS_LISTEN}/api/v1/query?" + urllib.parse.urlencode(
                    {"query": f'tarnvik_up{{instance="{instance}"}}'})
                hosts = sorted(r["metric"]["host"] for r in json.loads(fetch(url))["data"]["result"])
                self.assertEqual(hosts, sorted(entries + ["odd\\xff.invalid", "odd\\xfe.invalid", "odd\ufffd.invalid",
                                                          "odd\\\\xff.invalid"]), instance)

            build = query("tarnvik_build_info")
            self.assertEqual(set(build), instances)
            self.assertTrue(query("process_resident_memory_bytes > 0"))
            print(f"\nmedian of the 40 ms host: "
                  + ", ".join(f"{i} {v * 1000:.2f} ms" for i, v in sorted(median.items()))
                  + "; loss of the lossy host: "
                  + ", ".join(f"{i} {v:.3f}" for i, v in sorted(loss.items())))

            # Both stop promptly on SIGTERM and SIGINT.
            self.assertLess(here.stop(), 1.0, here.output())
            self.assertLess(there.stop(signal.SIGINT), 1.0, there.output())


if __name__ == "__main__":
    unittest.main()
