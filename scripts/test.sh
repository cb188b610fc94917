#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build with the windows, and the core
# again under AddressSanitizer and UndefinedBehaviorSanitizer. Needs root (packages, network
# namespaces for the test hosts).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

# Some tests run as the unprivileged user nobody and read the tree (test programs, scripts,
# the location table). A checkout that user cannot read, such as one under /root, is tested
# from a copy in a folder it can.
if ! setpriv --reuid=65534 --regid=65534 --clear-groups test -r "$PWD/README.md" 2>/dev/null; then
    copy=$(mktemp -d /tmp/tarnvik-test.XXXXXX)
    chmod 755 "$copy"
    tar --exclude='./build*' -cf - . | tar -xf - -C "$copy"
    chmod -R a+rX "$copy"
    echo "test.sh: nobody cannot read $PWD; testing a copy in $copy"
    cd "$copy"
fi

jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNVIK_WERROR=ON
cmake --build build -j "$jobs"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARNVIK_SANITIZE=ON -DTARNVIK_GUI=OFF -DTARNVIK_BENCH=OFF
cmake --build build-asan -j "$jobs"

# The thread-heavy suites again under ThreadSanitizer: the core (workers, gates, the receive
# hand-over), the run control, the hand-off to the window thread and the detail windows.
# The test hosts' responder and the location table are what the core suite's lab run needs.
tsan_targets=(tarnvik_core_tests tarnvik_monitor_runcontrol_test tarnvik_monitor_handoff_test tarnvik_detail_gui_tests
    tarnvik-icmp-responder tarnvik-address-dat)
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNVIK_TSAN=ON
cmake --build build-tsan -j "$jobs" --target "${tsan_targets[@]}"

# The parsers' fuzz targets (clang, libFuzzer), each run for a bounded time.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DTARNVIK_FUZZ=ON
cmake --build build-fuzz -j "$jobs"

status=0
# The layers and the format: includes against the README's table, no system header outside
# platform/, every C++ file as clang-format writes it.
/usr/bin/python3 tools/check-tree.py || status=1
# One test at a time. The suite also runs two lab tests at once (`ctest -j2`, each in its own
# copy of the test network, tests/CMakeLists.txt), but in two of three such runs a window of
# e2e_columns did not end within 20 s of its close while another test ran beside it, which a
# run alone never showed; until that is understood the test command keeps to one at a time.
ctest --test-dir build --output-on-failure || status=1
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure || status=1
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp \
    ctest --test-dir build-tsan -R '^(core_root|monitor_runcontrol|monitor_handoff|tarnvik_detail_gui_tests)$' \
    --output-on-failure || status=1
ctest --test-dir build-fuzz -j "$jobs" --output-on-failure || status=1
# The Windows console build, cross-built and run under Wine, its --report beside this build's.
bash scripts/windows.sh build || status=1
exit "$status"
