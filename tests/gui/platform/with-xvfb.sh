#!/usr/bin/env bash
# Runs a command against a private Xvfb display that this script starts and stops. Xvfb picks
# a free display number itself (-displayfd), so parallel runs do not collide.
set -uo pipefail

dir=$(mktemp -d)
# -noreset: no reset when the last client leaves, so that a client connecting then is let in.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$dir"' EXIT

for _ in $(seq 300); do
    [ -s "$dir/display" ] && break
    if ! kill -0 "$xvfb" 2>/dev/null; then
        echo "with-xvfb: Xvfb ended:" >&2
        cat "$dir/xvfb.log" >&2
        exit 1
    fi
    sleep 0.1
done
if [ ! -s "$dir/display" ]; then
    echo "with-xvfb: Xvfb did not report a display" >&2
    exit 1
fi

export DISPLAY=":$(head -n 1 "$dir/display")"
export QT_QPA_PLATFORM=xcb
"$@"
exit $?
