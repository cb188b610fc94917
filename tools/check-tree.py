#!/usr/bin/env python3
"""Checks that the tree keeps its layers and its format.

- No file outside platform/ includes an operating-system header (POSIX, Linux, X11, xcb, Windows):
  every system call lives in platform/, so another operating system needs only new files there.
- Each folder includes only the folders that the layering table of README.md allows it
  (the table under "## Layers": a folder, then the folders it may include).
- No file outside platform/ calls the operating system by name (`::close(`, `::socket(`, ...) or
  opens files with Qt's file classes (QFile, QSaveFile, QTemporaryFile, QLockFile; QFile's
  name conversions excepted): every file is read and written through platform/ (one atomic
  writer). The few uses that a folder may keep are listed in ALLOWED_NAMES with their reason.
- Every `catch (...)` block logs what it caught through tlog (platform/log.h), rethrows, or
  keeps the exception (std::current_exception) for a caller: a failure is never swallowed
  without a trace.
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

# Operating-system calls named with the global scope, as the code outside platform/ would write them.
SYSTEM_CALL = re.compile(
    r'(?<![\w:>.])::(close|open|openat|read|write|pread|pwrite|socket|sendto|sendmsg|recvfrom|recvmsg|poll|'
    r'select|ioctl|fcntl|fork|execv\w*|execl\w*|kill|unlink|rename|mkdir|rmdir|stat|fstat|lstat|mmap|munmap|'
    r'setsockopt|getsockopt|bind|connect|listen|accept|pipe|dup|dup2|chmod|fchmod|chown|fsync|fdatasync|'
    r'usleep|nanosleep|sigaction|signal|getpid|getuid|geteuid|setuid|mount|umount2|unshare|'
    r'CreateFile\w*|ReadFile|WriteFile|CloseHandle|MoveFileEx\w*|DeleteFile\w*|IcmpSendEcho\w*)\s*\(')
# Qt's classes that open files; QFile::encodeName and QFile::decodeName only convert names.
QT_FILE = re.compile(r'\b(QSaveFile|QTemporaryFile|QLockFile|QFile(?!::(?:en|de)codeName\b))\b')

# Uses a file may keep, with the reason: {path: {name, ...}}.
ALLOWED_NAMES = {
    # Reads the pictures compiled into the program (":/..."), which are no files on a disk.
    'monitor/resourcereader.cpp': {'QFile'},
}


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


def strip_comments(text):
    """The code without comments, string literals' contents and include lines."""
    text = re.sub(r'/\*.*?\*/', lambda m: '\n' * m.group(0).count('\n'), text, flags=re.S)
    text = re.sub(r'"(?:\\.|[^"\\\n])*"', '""', text)
    text = re.sub(r'//[^\n]*', '', text)
    # Includes name headers, not calls (their folders are checked above).
    return re.sub(r'^[ \t]*#[ \t]*include[^\n]*', '', text, flags=re.M)


def check_names(layers):
    findings = []
    for path in product_files(sorted(layers)):
        if path.split(os.sep)[0] == 'platform':
            continue
        code = strip_comments(open(os.path.join(ROOT, path), encoding='utf-8', errors='replace').read())
        allowed = ALLOWED_NAMES.get(path.replace(os.sep, '/'), set())
        for pattern, what in ((SYSTEM_CALL, 'operating-system call'), (QT_FILE, "Qt's file class")):
            for match in pattern.finditer(code):
                name = match.group(1)
                if name in allowed:
                    continue
                line = code.count('\n', 0, match.start()) + 1
                findings.append(f'{path}:{line}: {what} {name} outside platform/')
    return findings


CATCH_ALL = re.compile(r'\bcatch\s*\(\s*\.\.\.\s*\)\s*\{')
# Blocks that may catch everything without logging, with the reason: {path: count}.
ALLOWED_CATCHES = {
    # The logger's own: it names the exception it was asked to log.
    'platform/log.cpp': 1,
}


def block_at(code, start):
    """The text of the brace block opening at code[start], without its braces."""
    depth = 0
    for index in range(start, len(code)):
        if code[index] == '{':
            depth += 1
        elif code[index] == '}':
            depth -= 1
            if depth == 0:
                return code[start + 1:index]
    return code[start + 1:]


def check_catches(layers):
    findings = []
    for path in product_files(sorted(layers)):
        code = strip_comments(open(os.path.join(ROOT, path), encoding='utf-8', errors='replace').read())
        allowed = ALLOWED_CATCHES.get(path.replace(os.sep, '/'), 0)
        silent = []
        for match in CATCH_ALL.finditer(code):
            body = block_at(code, match.end() - 1)
            if not re.search(r'\btlog::\w+\s*\(|\bthrow\b|\bcurrent_exception\s*\(', body):
                silent.append(code.count('\n', 0, match.start()) + 1)
        for line in silent[allowed:] if len(silent) > allowed else []:
            findings.append(f'{path}:{line}: catch (...) neither logs through tlog, rethrows nor keeps the exception')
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
    findings = check_includes(layers) + check_names(layers) + check_catches(layers)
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
