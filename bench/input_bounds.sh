#!/usr/bin/env bash
# Peak memory of reading oversized input: a 1 GB address file and a 30 MB settings file of blank
# lines (both refused), beside files just under the bounds (read). Prints the program's answer and
# its maximum resident set size for each.
#
#     bash bench/input_bounds.sh [build folder]
set -eu
build=${1:-build}
tool=$build/bin/tarnvik_input_bounds
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT

# 1 GB of real lines (not sparse), as a user's runaway log would be.
yes '127.0.0.1_   TTL 64 Timeout 1  return data length:   32  ' | head -c 1000000000 >"$folder/huge.spl"
yes '127.0.0.1_' | head -c $((64 * 1024 * 1024 - 16)) >"$folder/under.spl"
head -c 30000000 /dev/zero | tr '\0' '\n' >"$folder/huge.ini"
{ printf '[Ping setting]\ninterval=7\n'; head -c $((1024 * 1024 - 64)) /dev/zero | tr '\0' '\n'; } >"$folder/under.ini"

for run in "address huge.spl" "address under.spl" "settings huge.ini" "settings under.ini"; do
    set -- $run
    size=$(stat -c %s "$folder/$2")
    answer=$(/usr/bin/time -v -o "$folder/time" "$tool" "$1" "$folder/$2")
    peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$folder/time")
    printf '%-9s %-10s %11d bytes  peak %7d KiB  %s\n' "$1" "$2" "$size" "$peak" "$answer"
done
