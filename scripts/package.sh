#!/usr/bin/env bash
# Builds the Debian package tarnvik_<version>_<arch>.deb from this checkout into the given
# folder (default: the current one). The tree is copied first, so the checkout stays clean.
# Needs the build dependencies of debian/control (scripts/setup.sh installs them).
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-.}")
mkdir -p "$out"

work=$(mktemp -d /tmp/tarnvik-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tarnvik"
tar -C "$source" --exclude='./build*' --exclude='./.git' --exclude='./obj-*' --exclude='./artifacts' \
    --exclude='__pycache__' -cf - . | tar -C "$work/tarnvik" -xf -

cd "$work/tarnvik"
# dh builds with one job unless told otherwise.
export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-parallel=$(nproc)}"
dpkg-buildpackage -b -us -uc
cp "$work"/*.deb "$out"/
ls "$out"/tarnvik_*.deb
