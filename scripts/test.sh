#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build with the windows, and the core
# again under AddressSanitizer and UndefinedBehaviorSanitizer. Needs root (packages, network
# namespaces for the test hosts).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARNVIK_SANITIZE=ON -DTARNVIK_GUI=OFF -DTARNVIK_BENCH=OFF
cmake --build build-asan -j "$jobs"

status=0
ctest --test-dir build --output-on-failure || status=1
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure || status=1
exit "$status"
