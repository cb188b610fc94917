#!/usr/bin/python3
"""Checks make-address-dat: exact file layout from small made-up sources, error handling, and a
full run on the installed tor-geoipdb data.

Run: /usr/bin/python3 -B tools/test_make_address_dat.py
"""

import ipaddress
import json
import os
import stat
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "make-address-dat")
SYSTEM_GEOIP = "/usr/share/tor/geoip"
SYSTEM_GEOIP6 = "/usr/share/tor/geoip6"
SYSTEM_ISO = "/usr/share/iso-codes/json/iso_3166-1.json"
HEADER = 194
RECORD = 110
RECORD6 = 34

COUNTRIES = [
    {"alpha_2": "AU", "alpha_3": "AUS", "name": "Australia", "numeric": "036"},
    # 31 characters: the stored text stops after 18 bytes.
    {"alpha_2": "BO", "alpha_3": "BOL", "name": "Bolivia, Plurinational State of", "numeric": "068"},
    # U+2019 is outside latin-1 and becomes '?'; the o with circumflex is in latin-1 (0xF4).
    {"alpha_2": "CI", "alpha_3": "CIV", "name": "C\u00f4te d\u2019Ivoire", "numeric": "384"},
    {"alpha_2": "AX", "alpha_3": "ALA", "name": "\u00c5land Islands", "numeric": "248"},
]

GEOIP = """\
# made-up ranges for the test
#
0,16777215,??
16777216,16777471,AU

16777472,16778239,BO
2130706432,2147483647,CI
3221225472,3221225727,A1
3232235520,3232301055,AX
4294967040,4294967295,EU
"""

# first, last, location field (18 bytes before padding), in file order
EXPECTED = [
    ("1.0.0.0", "1.0.0.255", b"Australia"),
    ("1.0.1.0", "1.0.3.255", b"Bolivia, Plurinati"),
    ("127.0.0.0", "127.255.255.255", b"C\xf4te d?Ivoire"),
    ("192.0.0.0", "192.0.0.255", b"A1"),
    ("192.168.0.0", "192.168.255.255", b"\xc5land Islands"),
    ("255.255.255.0", "255.255.255.255", b"EU"),
]


def run(*args):
    return subprocess.run([sys.executable, SCRIPT, *args], capture_output=True, text=True, check=False)


def count_ranges(path):
    with open(path, encoding="ascii") as f:
        # Ranges of no known country ("??") get no record.
        return sum(
            1
            for line in f
            if line.strip() and not line.lstrip().startswith("#") and not line.strip().endswith(",??")
        )


class Sources:
    """A temporary directory with a geoip file and an ISO country list."""

    def __init__(self, geoip_text=GEOIP, countries=COUNTRIES):
        self.dir = tempfile.TemporaryDirectory()
        self.geoip = os.path.join(self.dir.name, "geoip")
        self.iso = os.path.join(self.dir.name, "iso_3166-1.json")
        self.out = os.path.join(self.dir.name, "bin", "address.dat")
        os.mkdir(os.path.dirname(self.out))
        with open(self.geoip, "w", encoding="ascii") as f:
            f.write(geoip_text)
        with open(self.iso, "w", encoding="utf-8") as f:
            json.dump({"3166-1": countries}, f, ensure_ascii=False)

    def build(self):
        return run("--geoip", self.geoip, "--iso", self.iso, self.out)


class LayoutTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sources = Sources()
        cls.result = cls.sources.build()
        with open(cls.sources.out, "rb") as f:
            cls.data = f.read()

    @classmethod
    def tearDownClass(cls):
        cls.sources.dir.cleanup()

    def test_prints_record_count(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)
        self.assertEqual(self.result.stdout, f"{len(EXPECTED)}\n")

    def test_size_is_header_plus_records(self):
        self.assertEqual(len(self.data), HEADER + RECORD * len(EXPECTED))

    def test_header_text_and_zero_padding(self):
        text = (
            b"Tarnvik location table\r\n"
            b"source: tor-geoipdb IPv4 ranges, iso-codes country names\r\n"
            b"records: 6\r\n"
        )
        self.assertEqual(self.data[:HEADER], text + bytes(HEADER - len(text)))

    def test_records_field_by_field(self):
        for k, (first, last, location) in enumerate(EXPECTED):
            with self.subTest(record=k, first=first):
                record = self.data[HEADER + RECORD * k : HEADER + RECORD * (k + 1)]
                self.assertEqual(record[0:15], first.encode().ljust(15, b"\0"))
                self.assertEqual(record[15:16], b"\0")
                self.assertEqual(record[16:31], last.encode().ljust(15, b"\0"))
                self.assertEqual(record[31:49], location.ljust(18, b"\0"))
                self.assertEqual(record[49:110], bytes(61))

    def test_readable_by_everyone(self):
        mode = stat.S_IMODE(os.stat(self.sources.out).st_mode)
        self.assertEqual(mode & 0o444, 0o444, oct(mode))

    def test_no_temporary_file_left(self):
        self.assertEqual(os.listdir(os.path.dirname(self.sources.out)), ["address.dat"])


class InputErrorTest(unittest.TestCase):
    # name, geoip text, the line number the message must name (None: the file as a whole)
    CASES = [
        ("too few fields", "16777216,16777471,AU\n1,2\n", 2),
        ("low above high", "16777216,16777471,AU\n20,10,AU\n", 2),
        ("beyond 32 bits", "0,4294967296,AU\n", 1),
        ("not a number", "16777216,16777471,AU\n1x,2,AU\n", 2),
        ("empty code", "# comment\n1,2,\n", 2),
        ("no ranges at all", "# only a comment\n", None),
    ]

    def test_bad_geoip_fails_and_keeps_old_output(self):
        for name, text, line in self.CASES:
            with self.subTest(name):
                sources = Sources(geoip_text=text)
                with sources.dir:
                    with open(sources.out, "wb") as f:
                        f.write(b"previous table")
                    result = sources.build()
                    self.assertEqual(result.returncode, 1, result.stdout)
                    self.assertIn("make-address-dat:", result.stderr)
                    if line is not None:
                        self.assertIn(f"geoip:{line}:", result.stderr)
                    with open(sources.out, "rb") as f:
                        self.assertEqual(f.read(), b"previous table")
                    self.assertEqual(os.listdir(os.path.dirname(sources.out)), ["address.dat"])

    def test_missing_source_points_to_setup(self):
        sources = Sources()
        with sources.dir:
            for option, path in (("--geoip", sources.geoip), ("--iso", sources.iso)):
                with self.subTest(option):
                    args = {"--geoip": sources.geoip, "--iso": sources.iso}
                    args[option] = path + ".missing"
                    result = run("--geoip", args["--geoip"], "--iso", args["--iso"], sources.out)
                    self.assertEqual(result.returncode, 1)
                    self.assertIn("scripts/setup.sh", result.stderr)
                    self.assertFalse(os.path.exists(sources.out))


class InstalledDataTest(unittest.TestCase):
    def test_full_table_from_installed_sources(self):
        self.assertTrue(
            os.path.exists(SYSTEM_GEOIP) and os.path.exists(SYSTEM_ISO),
            "tor-geoipdb or iso-codes is not installed; run scripts/setup.sh",
        )
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "address.dat")
            result = run(out)
            self.assertEqual(result.returncode, 0, result.stderr)
            count = int(result.stdout)
            self.assertEqual(count, count_ranges(SYSTEM_GEOIP))
            self.assertEqual(os.path.getsize(out), HEADER + RECORD * count)
            with open(out, "rb") as f:
                head = f.read(HEADER)
            self.assertIn(f"records: {count}\r\n".encode(), head)


GEOIP6 = """\
# made-up IPv6 ranges
2001::,2001:0:ffff:ffff:ffff:ffff:ffff:ffff,??
2001:2::,2001:2:0:ffff:ffff:ffff:ffff:ffff,AU

2001:db8::,2001:db8:0:0:0:0:0:ff,BO
2001:db8::100,2001:db8::1ff,AU
ffff:ffff:ffff:ffff:ffff:ffff:ffff:0,ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff,EU
"""


def v6(text):
    return ipaddress.IPv6Address(text).packed


class Ipv6Test(unittest.TestCase):
    def build(self, text):
        sources = Sources(geoip_text=text)
        self.addCleanup(sources.dir.cleanup)
        out = os.path.join(os.path.dirname(sources.out), "address6.dat")
        result = run("--ipv6", "--geoip", sources.geoip, "--iso", sources.iso, out)
        return result, out

    def test_layout(self):
        result, out = self.build(GEOIP6)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "4\n")
        with open(out, "rb") as f:
            data = f.read()
        text = (b"Tarnvik IPv6 location table\r\n"
                b"source: tor-geoipdb IPv6 ranges, iso-codes country names\r\n"
                b"records: 4\r\nnames: 3\r\n")
        self.assertEqual(data[:HEADER], text + bytes(HEADER - len(text)))
        names = data[HEADER:HEADER + 3 * 18]
        self.assertEqual([names[i * 18:(i + 1) * 18] for i in range(3)],
                         [b"Australia".ljust(18, b"\0"), b"Bolivia, Plurinati", b"EU".ljust(18, b"\0")])
        records = data[HEADER + 3 * 18:]
        self.assertEqual(len(records), 4 * RECORD6)
        expected = [("2001:2::", "2001:2:0:ffff:ffff:ffff:ffff:ffff", 0), ("2001:db8::", "2001:db8::ff", 1),
                     ("2001:db8::100", "2001:db8::1ff", 0),
                     ("ffff:ffff:ffff:ffff:ffff:ffff:ffff:0", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 2)]
        for k, (first, last, place) in enumerate(expected):
            with self.subTest(record=k):
                self.assertEqual(records[k * RECORD6:(k + 1) * RECORD6], v6(first) + v6(last) + place.to_bytes(2, "big"))

    def test_bad_ranges_are_refused(self):
        for name, text, line in (("overlapping", "2001:db8::,2001:db8::ff,AU\n2001:db8::80,2001:db8::1ff,BO\n", 2),
                                 ("out of order", "2001:db8::100,2001:db8::1ff,AU\n2001:db8::,2001:db8::ff,BO\n", 2),
                                 ("low above high", "2001:db8::ff,2001:db8::,AU\n", 1),
                                 ("not an address", "2001:db8::,2001:db8::zz,AU\n", 1),
                                 ("IPv4", "1.2.3.4,1.2.3.5,AU\n", 1)):
            with self.subTest(name):
                result, out = self.build(text)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(f"geoip:{line}:", result.stderr)
                self.assertFalse(os.path.exists(out))

    def test_full_table_from_installed_sources(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "address6.dat")
            result = run("--ipv6", out)
            self.assertEqual(result.returncode, 0, result.stderr)
            count = int(result.stdout)
            self.assertEqual(count, count_ranges(SYSTEM_GEOIP6))
            with open(out, "rb") as f:
                head = f.read(HEADER)
            names = int(head.split(b"names: ")[1].split(b"\r\n")[0])
            self.assertEqual(os.path.getsize(out), HEADER + 18 * names + RECORD6 * count)


if __name__ == "__main__":
    unittest.main()
