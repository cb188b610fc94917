#!/usr/bin/env python3
"""The main window opening on long lists: time from the program's start to the first paint of
the list with its rows, at 1 000, 10 000 and 100 000 entries (goal: 100 000 within 2 s), and
then a sort by a column, "problems first", the list's order back and a filter, each repainted.

Each size runs in a process and settings folders of its own, a few times; the list is a plain
host list of loopback addresses (127.0.0.0/8: the run starts and pings only those). Runs with
Qt's offscreen platform, or under Xvfb with --xvfb.

    python3 bench/window_load.py [--build build] [--runs 3] [--xvfb] [SIZE ...]
    python3 bench/window_load.py --run 5 1000     # then 1000 hosts in turn at interval 1 for 5 s
    sudo python3 bench/window_load.py --run 30 --interval 10 --runs 1 10000   # 10 000 a second

With --run SECONDS the run goes on, every host in turn at --interval (1 by default: 10 000
requests a second for 1 000 hosts, all to loopback), and the repaints of rows a second are
counted, with the most the event loop ran a 10 ms timer late and the share of the requests
asked for that left. As root it runs in a network namespace of its own (only its loopback),
so that the requests are counted on the wire without anyone else's.
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile


def write_list(path, count):
    with open(path, 'w', encoding='ascii') as out:
        out.write('# %d loopback hosts\n' % count)
        for i in range(count):
            out.write('127.%d.%d.%d\n' % (1 + i // 62500, (i // 250) % 250, i % 250 + 1))


def run_once(program, path, xvfb, folder, run_seconds=0, interval=1):
    env = dict(os.environ)
    for name in ('XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_STATE_HOME', 'XDG_CACHE_HOME'):
        env[name] = os.path.join(folder, name.lower())
        os.makedirs(env[name], exist_ok=True)
    env['HOME'] = folder
    command = [program, path]
    if run_seconds:
        command += [str(run_seconds), '--every-in-turn', '--interval', str(interval)]
    if xvfb:
        command = ['xvfb-run', '-a', '-s', '-screen 0 1280x900x24'] + command
        env.pop('QT_QPA_PLATFORM', None)
    else:
        env['QT_QPA_PLATFORM'] = 'offscreen'
    if run_seconds and os.geteuid() == 0:
        # Its own network namespace: the loopback requests are counted on the wire alone.
        command = ['unshare', '--net', 'sh', '-c', 'ip link set lo up && exec "$0" "$@"'] + command
    done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=300)
    line = next((l for l in done.stdout.splitlines() if l.startswith('rows=')), None)
    if done.returncode != 0 or not line:
        sys.exit('window_load: the run failed (%d): %s %s' % (done.returncode, done.stdout, done.stderr[-2000:]))
    return {k: float(v) for k, v in re.findall(r'(\w+)=([-\d.]+)', line)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--build', default='build')
    parser.add_argument('--runs', type=int, default=3)
    parser.add_argument('--xvfb', action='store_true')
    parser.add_argument('--run', type=float, default=0, metavar='SECONDS')
    parser.add_argument('--interval', type=int, default=1, help='the run\'s interval, in 100 ms steps')
    parser.add_argument('sizes', nargs='*', type=int, default=[1000, 10000, 100000])
    args = parser.parse_args()
    program = os.path.join(args.build, 'bin', 'tarnvik_window_load_bench')
    if not os.access(program, os.X_OK):
        sys.exit('window_load: build %s first' % program)
    print('%-8s %-5s %12s %16s %11s %10s %9s %14s %11s %10s' % (
        'entries', 'runs', 'window (ms)', 'first rows (ms)', 'worst (ms)', 'on screen', 'sort (ms)',
        'problems (ms)', 'back (ms)', 'filter (ms)'))
    for size in args.sizes:
        with tempfile.TemporaryDirectory(prefix='tarnvik-load-') as folder:
            path = os.path.join(folder, 'hosts.txt')
            write_list(path, size)
            results = [run_once(program, path, args.xvfb, os.path.join(folder, 'run%d' % n), args.run,
                                args.interval) for n in range(args.runs)]
        for r in results:
            if int(r['rows']) != size:
                sys.exit('window_load: %d rows loaded of %d' % (r['rows'], size))
        painted = [r['first_rows_painted_ms'] for r in results]
        built = [r['window_built_ms'] for r in results]
        median = lambda key: statistics.median(r[key] for r in results)  # noqa: E731
        print('%-8d %-5d %12.1f %16.1f %11.1f %10d %9.1f %14.1f %11.1f %10.1f' % (
            size, args.runs, statistics.median(built), statistics.median(painted), max(painted),
            int(results[0]['rows_on_screen']), median('sort_ms'), median('problems_first_ms'),
            median('list_order_ms'), median('filter_ms')))
        if args.run:
            print('         run %.0f s in turn at interval %d: %.1f repaints a second, %.1f changes a second '
                  'covering %.0f rows a second' % (args.run, args.interval, median('repaints_per_s'),
                                                  median('changes_per_s'), median('rows_changed_per_s')))
            asked = size * args.run / (args.interval / 10.0)
            for r in results:
                sent = int(r['requests_sent'])
                share = '%.1f %% of the %d asked for' % (100.0 * sent / asked, asked) if sent >= 0 else 'not counted'
                print('         event loop late by at most %.1f ms; requests sent %s' % (r['loop_late_max_ms'], share))


if __name__ == '__main__':
    main()
