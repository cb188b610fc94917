#!/usr/bin/env bash
# Sets up, builds and starts Tarnvik on an address file (by default the loopback example).
set -euo pipefail
cd "$(dirname "$0")/.."

list=${1:-examples/loopback.spl}
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "tarnvik: no display (DISPLAY is not set); start it from a desktop session or under Xvfb." >&2
    exit 2
fi

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target tarnvik tarnvik-address-dat
exec build/bin/tarnvik "$(realpath "$list")"
