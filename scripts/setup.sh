#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking Tarnvik needs.
# Safe to run again: packages already present are left as they are.
set -euo pipefail

packages=(
    # build
    cmake ninja-build g++ pkg-config clang-format
    qt6-base-dev qt6-base-dev-tools libgl-dev
    libcurl4-openssl-dev libxcb1-dev libx11-dev
    # days of history on disk
    libsqlite3-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    # the headless probe's HTTP server
    libcpp-httplib-dev
    # fuzzing the parsers (libFuzzer)
    clang libclang-rt-14-dev
    # location table sources
    tor-geoipdb iso-codes
    # test hosts, unprivileged runs, wire checks
    iproute2 util-linux procps tcpdump fping
    # a real display, tray, keys and screenshots
    xvfb xauth x11-utils xdotool imagemagick trayer
    # desktop integration (gio: GLib's reader of MIME data and desktop entries, used by xdg-mime)
    xdg-utils shared-mime-info desktop-file-utils libglib2.0-bin
    # desktop notifications on a private session bus
    dbus-daemon
    # the SMTP password in the desktop's secret store (QtKeychain, which loads libsecret), tested
    # against gnome-keyring's Secret Service on a private session bus
    qtkeychain-qt6-dev libsecret-1-0 gnome-keyring
    # route tracing in a terminal
    traceroute xterm
    # the probe scraped by a real Prometheus (promtool included); fping to compare costs with
    prometheus fping
    # a real SMTP server for mail tests, with a certificate the tests make for STARTTLS
    python3 python3-aiosmtpd python3-xlib openssl
    # fonts so windows and screenshots show text
    fonts-dejavu-core
    # the Debian package: building, checking, installing and reading it (icons re-drawn with
    # rsvg-convert from librsvg2-bin)
    dpkg-dev debhelper fakeroot lintian appstream libcap2-bin man-db groff-base librsvg2-bin
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "setup: these packages are missing and installing them needs root: ${missing[*]}" >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
