#!/usr/bin/env bash
# The Windows console build: cross-builds the display-free core and tarnvik.exe with MinGW-w64
# into build-windows/, runs their tests under Wine, and runs `tarnvik.exe --report` against
# 127.0.0.1, comparing its CSV and exit statuses with the Linux program's.
#
#   bash scripts/windows.sh [LINUX_BUILD]     (as root; LINUX_BUILD defaults to build)
#
# The Linux program is LINUX_BUILD/bin/tarnvik, as scripts/test.sh builds it. Installs its own
# packages (Debian's MinGW-w64, Wine and GoogleTest's sources).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
linux_build=${1:-build}
out=build-windows

packages=(g++-mingw-w64-x86-64-posix wine64 googletest cmake ninja-build)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# -O2 as the Linux builds: at -O3 GCC 12 warns of a memcpy inside std::string that cannot happen.
cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DTARNVIK_WERROR=ON -DCMAKE_TOOLCHAIN_FILE="$root/platform/mingw-w64.cmake"
cmake --build "$out" -j "$(nproc)"

# Wine in a prefix of its own, without a display and without its add-ons' installers.
export WINEPREFIX=$root/$out/wine WINEDEBUG=-all DISPLAY= WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
[ -d "$WINEPREFIX" ] || "$wine" wineboot --init >/dev/null 2>&1

status=0
echo "windows.sh: the Windows back end's tests"
"$wine" "$out/bin/tarnvik_platform_win_tests.exe" || status=1

# Three unit tests check what only Linux has: interface 1 named "lo", /bin/sh, and a TZ in the
# tz database's names (the Windows C runtime reads TZ as "XXX-1"). The Windows back end's tests
# above check the same for Windows: interface names, programs, the zone's offset.
linux_only=IpAddress.ZonesAndByteOrder:AlertSettings.ACommandMustBeAProgramGivenByItsFullPath
linux_only+=:HostCsv.AwkwardNamesQuotedAndTimesWithOffset
echo "windows.sh: the core's unit tests"
"$wine" "$out/bin/tarnvik_units_tests.exe" --gtest_brief=1 --gtest_filter="-$linux_only" || status=1
# The core suites that need no test network; two make a named pipe with Linux's mkfifo. The
# location table is the Linux build's address.dat, when it was built.
echo "windows.sh: the core's suites without the test network"
[ -f "$linux_build/bin/address.dat" ] && export TARNVIK_ADDRESS_DAT="Z:$(realpath "$linux_build/bin/address.dat")"
"$wine" "$out/bin/tarnvik_core_tests.exe" --gtest_brief=1 \
    --gtest_filter=-MappedFileTest.WhatCannotBeMappedIsNotOpen:LocationFile.PipeGivesTheSameTableAsAFile || status=1

echo "windows.sh: --report against 127.0.0.1, beside the Linux program"
linux=$linux_build/bin/tarnvik
if [ ! -x "$linux" ]; then
    echo "windows.sh: $linux is missing; build the Linux program first (scripts/test.sh does)" >&2
    exit 1
fi
printf '# loopback only\n127.0.0.1\n' >"$out/loopback.txt"
: >"$out/empty.txt"
run_both() { # NAME EXPECTED-STATUS ARGUMENTS... (%DIR% stands for build-windows)
    local name=$1 expected=$2
    shift 2
    local linux_args=() windows_args=()
    for a in "$@"; do
        linux_args+=("${a//%DIR%/$root/$out}")
        windows_args+=("${a//%DIR%/Z:$root/$out}")
    done
    local linux_status=0 windows_status=0
    "$linux" "${linux_args[@]}" >"$out/$name.linux.csv" 2>"$out/$name.linux.err" || linux_status=$?
    "$wine" "$out/bin/tarnvik.exe" "${windows_args[@]}" >"$out/$name.windows.csv" 2>"$out/$name.windows.err" ||
        windows_status=$?
    echo "  $name: Linux exit $linux_status, Windows exit $windows_status (expected $expected)"
    if [ "$linux_status" != "$expected" ] || [ "$windows_status" != "$expected" ]; then
        sed 's/^/    linux: /' "$out/$name.linux.err"
        sed 's/^/    windows: /' "$out/$name.windows.err"
        status=1
    fi
}
# The address from the file, and a name given with --host that the system's resolver answers.
run_both report 0 --report %DIR%/loopback.txt --count 5 --interval 2 --size 32 --host localhost
run_both missing 2 --report %DIR%/no-such-list.txt --count 1
run_both empty 2 --report %DIR%/empty.txt --count 1
run_both badsize 2 --report %DIR%/loopback.txt --size 5000
/usr/bin/python3 -B scripts/compare-report.py "$out/report.linux.csv" "$out/report.windows.csv" 5 || status=1
exit "$status"
