#!/usr/bin/env python3
"""Checks that the tree keeps its layers and its format.

- No file outside platform/ includes an operating-system header (POSIX, Linux, X11, xcb, Windows):
  every system call lives in platform/, so another operating system needs only new files there.
- Each folder includes only the folders that the layering table of README.md allows it
  (the table under "## Layers": a folder, then the folders it may include).
- Every C++ file is formatted as .clang-format says (skipped with --no-format).

Exits 1 and lists every finding when one is found, 0 otherwise.
"""
import argparse
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE_SUFFIXES = ('.cpp', '.h')

SYSTEM_HEADER = re.compile(
    r'^(unistd|fcntl|netdb|poll|pthread|semaphore|dirent|pwd|grp|termios|spawn|sched|ifaddrs|dlfcn|'
    r'syslog|signal|wordexp|glob|fnmatch|utime|sys/.*|netinet/.*|arpa/.*|net/.*|linux/.*|X11/.*|xcb/.*|'
    r'windows|winsock2|ws2tcpip|winternl|iphlpapi|ipexport|icmpapi|psapi|shlobj|shellapi|objbase|io)\.h$')
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def read_layers(readme):
    """The README's table: | `folder/` | `a/`, `b/` | ... -> {folder: {a, b}}."""
    layers = {}
    text = open(readme, encoding='utf-8').read()
    section = re.search(r'^## Layers\n(.*?)(?=^## |\Z)', text, re.M | re.S)
    if not section:
        sys.exit('check-tree: README.md has no "## Layers" table')
    for line in section.group(1).splitlines():
        cells = [c.strip() for c in line.strip().strip('|').split('|')]
        if len(cells) < 2 or not cells[0].startswith('`'):
            continue
        folder = cells[0].strip('`/ ')
        allowed = set(re.findall(r'`([a-z]+)/`', cells[1]))
        layers[folder] = allowed | {folder}
    return layers


def product_files(folders):
    for folder in folders:
        base = os.path.join(ROOT, folder)
        for dirpath, _, files in os.walk(base):
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(dirpath, name), ROOT)


def check_includes(layers):
    findings = []
    for path in product_files(sorted(layers)):
        folder = path.split(os.sep)[0]
        text = open(os.path.join(ROOT, path), encoding='utf-8', errors='replace').read()
        for match in INCLUDE.finditer(text):
            kind, name = match.groups()
            line = text.count('\n', 0, match.start()) + 1
            if kind == '<' and folder != 'platform' and SYSTEM_HEADER.match(name):
                findings.append(f'{path}:{line}: system header <{name}> outside platform/')
            if kind == '"' and '/' in name:
                target = name.split('/')[0]
                if target in layers and target not in layers[folder]:
                    findings.append(f'{path}:{line}: {folder}/ may not include {target}/ ("{name}")')
    return findings


def check_format():
    files = subprocess.run(['git', '-C', ROOT, 'ls-files', '*.cpp', '*.h'], capture_output=True, text=True,
                           check=True).stdout.split()
    files = [f for f in files if os.path.exists(os.path.join(ROOT, f))]
    if not files:
        return []
    result = subprocess.run(['clang-format', '--dry-run', '-Werror', *files], cwd=ROOT, capture_output=True,
                            text=True)
    if result.returncode == 0:
        return []
    unformatted = sorted(set(re.findall(r'^(\S+?):\d+:\d+: error', result.stderr, re.M)))
    return [f'{f}: not formatted as .clang-format says (run clang-format -i)' for f in unformatted] or [
        result.stderr.strip()]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--no-format', action='store_true', help='skip the clang-format check')
    args = parser.parse_args()
    layers = read_layers(os.path.join(ROOT, 'README.md'))
    findings = check_includes(layers)
    if not args.no_format:
        findings += check_format()
    for finding in findings:
        print(finding)
    if findings:
        print(f'check-tree: {len(findings)} finding(s)', file=sys.stderr)
        return 1
    print('check-tree: layers and format kept')
    return 0


if __name__ == '__main__':
    sys.exit(main())
