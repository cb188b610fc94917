#!/usr/bin/env python3
"""Compares two `--report` outputs of the same list: the Linux program's and the Windows one's.

  compare-report.py LINUX.csv WINDOWS.csv COUNT

The header must be the same, byte for byte, and every line must end in CR LF. Row by row the
hosts, addresses and the counts (sent, received, loss, over the whole run and the recent
window) must be equal, every request answered (COUNT sent and received), the round-trip
figures present with min <= avg <= max, and last_change an ISO 8601 time with its offset.
The times themselves differ between the systems and are printed side by side.
Exits 1 on the first difference, listing every one found.
"""
import csv
import io
import re
import sys

COUNTS = ('host', 'address', 'sent', 'received', 'loss_percent', 'recent_sent', 'recent_received',
          'recent_loss_percent')
TIMES = ('min_ms', 'avg_ms', 'max_ms', 'stddev_ms', 'jitter_ms')
ISO = re.compile(r'^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$')


def read(path):
    data = open(path, 'rb').read()
    lines = data.split(b'\r\n')
    problems = []
    if not data.endswith(b'\r\n') or any(b'\n' in line for line in lines):
        problems.append(f'{path}: a line does not end in CR LF')
    rows = list(csv.reader(io.StringIO(data.decode('utf-8'), newline='')))
    return data.split(b'\r\n', 1)[0], rows, problems


def main():
    linux_path, windows_path, count = sys.argv[1], sys.argv[2], sys.argv[3]
    linux_header, linux_rows, problems = read(linux_path)
    windows_header, windows_rows, more = read(windows_path)
    problems += more
    if linux_header != windows_header:
        problems.append(f'headers differ:\n  linux:   {linux_header!r}\n  windows: {windows_header!r}')
    if len(linux_rows) < 2 or len(linux_rows) != len(windows_rows):
        problems.append(f'{len(linux_rows) - 1} hosts on Linux, {len(windows_rows) - 1} on Windows')
    columns = linux_rows[0] if linux_rows else []
    for linux, windows in zip(linux_rows[1:], windows_rows[1:]):
        a, b = dict(zip(columns, linux)), dict(zip(columns, windows))
        for name in COUNTS:
            if a.get(name) != b.get(name):
                problems.append(f'{a.get("host")}: {name} is {a.get(name)} on Linux, {b.get(name)} on Windows')
        for side, row in (('Linux', a), ('Windows', b)):
            if row.get('sent') != count or row.get('received') != count:
                problems.append(f'{side}: {row.get("host")} sent {row.get("sent")}, received {row.get("received")}'
                                f' of {count}')
            try:
                low, mean, high = (float(row[name]) for name in ('min_ms', 'avg_ms', 'max_ms'))
                if not 0 < low <= mean <= high:
                    problems.append(f'{side}: {row["host"]}: min {low}, avg {mean}, max {high} out of order')
            except (KeyError, ValueError):
                problems.append(f'{side}: {row.get("host")}: round-trip figures missing')
            if not ISO.match(row.get('last_change', '')):
                problems.append(f'{side}: {row.get("host")}: last_change {row.get("last_change")!r}')
        print(f'  {a.get("host")}: sent {a.get("sent")}/{b.get("sent")}, received '
              f'{a.get("received")}/{b.get("received")}, ' +
              ', '.join(f'{name} {a.get(name)}/{b.get(name)}' for name in TIMES) + ' (Linux/Windows)')
    if problems:
        print('compare-report: the reports differ:\n' + '\n'.join(problems), file=sys.stderr)
        return 1
    print(f'compare-report: same header, {len(linux_rows) - 1} hosts with the same counts')
    return 0


if __name__ == '__main__':
    sys.exit(main())
