#!/usr/bin/env bash
# Renders the scalable icons into the PNG sizes installed into the hicolor theme, with
# rsvg-convert (Debian package librsvg2-bin). The PNG files are committed; run this again only
# after changing an SVG here.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 22 24 32 48 64 128 256; do
    mkdir -p "$size"
    rsvg-convert -w "$size" -h "$size" tarnvik.svg -o "$size/tarnvik.png"
    rsvg-convert -w "$size" -h "$size" application-x-tarnvik-spl.svg -o "$size/application-x-tarnvik-spl.png"
done
