#!/usr/bin/env bash
# Runs one fuzz target over its seed corpus for a bounded time. New inputs go to a temporary
# folder, never into the tree; a crash leaves its input there and fails the run.
#
#   run.sh TARGET CORPUS SECONDS      e.g. run.sh build-fuzz/bin/tarnvik_fuzz_decode tests/fuzz/corpus/decode 600
set -euo pipefail
target=$1 corpus=$2 seconds=$3
work=$(mktemp -d /tmp/tarnvik-fuzz.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/new" "$work/crashes"
if ! "$target" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/crashes/" "$work/new" "$corpus"; then
    echo "fuzz: $(basename "$target") found a failing input:" >&2
    for f in "$work"/crashes/*; do
        [ -e "$f" ] || continue
        echo "$f" >&2
        od -An -tx1 "$f" | head -20 >&2
    done
    exit 1
fi
