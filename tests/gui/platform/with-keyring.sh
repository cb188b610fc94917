#!/bin/bash
# Runs a command on a private session bus with a Secret Service in the state given:
#
#   with-keyring.sh [--user nobody] unlocked|locked|nocollection|nobus -- COMMAND ARGS...
#
#   unlocked      gnome-keyring with its login collection made and unlocked (a password on stdin)
#   locked        the same, the collection locked again before COMMAND runs
#   nocollection  gnome-keyring without any collection: every write is refused
#   nobus         no session bus at all (an address that leads nowhere)
#
# The bus has no service files, so nothing is started behind the test's back. HOME and
# XDG_RUNTIME_DIR are fresh folders, removed afterwards with the daemons. TARNVIK_KEYRING tells
# COMMAND which state it runs in. With --user nobody everything runs as that user.
set -euo pipefail

if [[ ${1:-} == --user ]]; then
    [[ ${2:-} == nobody ]] || { echo "with-keyring: --user takes nobody" >&2; exit 2; }
    shift 2
    here=$(cd "$(dirname "$0")" && pwd)
    exec setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all --ambient-caps=-all -- \
        env -u DBUS_SESSION_BUS_ADDRESS bash "$here/with-keyring.sh" "$@"
fi
state=${1:-}
[[ ${2:-} == -- ]] || { echo "usage: with-keyring.sh [--user nobody] STATE -- COMMAND..." >&2; exit 2; }
shift 2

scratch=$(mktemp -d)
pids=()
finish() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$scratch"
}
trap finish EXIT
export HOME=$scratch/home XDG_RUNTIME_DIR=$scratch/run XDG_DATA_HOME=$scratch/home/.local/share
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export TARNVIK_KEYRING=$state

if [[ $state == nobus ]]; then
    export DBUS_SESSION_BUS_ADDRESS=unix:path=$scratch/no-bus-here
    "$@"
    exit $?
fi

cat > "$scratch/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$scratch</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
exec {busout}< <(dbus-daemon --config-file="$scratch/bus.conf" --nofork --print-address=1 --print-pid=1)
read -r -u "$busout" address
read -r -u "$busout" buspid
pids+=("$buspid")
export DBUS_SESSION_BUS_ADDRESS=$address

case $state in
unlocked | locked)
    # The login collection is made and unlocked with the password read from standard input.
    printf 'keyring-test' | gnome-keyring-daemon --foreground --unlock --components=secrets \
        >"$scratch/keyring.log" 2>&1 &
    ;;
nocollection)
    gnome-keyring-daemon --foreground --components=secrets </dev/null >"$scratch/keyring.log" 2>&1 &
    ;;
*)
    echo "with-keyring: unknown state $state" >&2
    exit 2
    ;;
esac
pids+=($!)

ready=
for _ in $(seq 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
        string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
        ready=1
        break
    fi
    sleep 0.1
done
[[ -n $ready ]] || { echo "with-keyring: the Secret Service did not start" >&2; cat "$scratch/keyring.log" >&2; exit 1; }

if [[ $state == unlocked || $state == locked ]]; then
    collection=/org/freedesktop/secrets/collection/login
    for _ in $(seq 100); do
        if dbus-send --session --print-reply --dest=org.freedesktop.secrets "$collection" \
            org.freedesktop.DBus.Properties.Get string:org.freedesktop.Secret.Collection string:Locked \
            >/dev/null 2>&1; then
            break
        fi
        sleep 0.1
    done
fi
if [[ $state == locked ]]; then
    dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
        org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login >/dev/null
fi

"$@"
