#!/usr/bin/env bash
# Draws the program's pictures with ImageMagick's convert (installed by scripts/setup.sh).
# The PNG files it writes beside it are committed and compiled in through tarnvik.qrc;
# run it again only after changing a picture here.
set -euo pipefail
cd "$(dirname "$0")"

font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
# No time stamps in the files, so a run that changes nothing leaves them byte for byte.
png=(-strip -define png:exclude-chunks=date,time)

# One 16 x 16 picture on a transparent ground, drawn by the given -draw primitives.
icon16() {
    local out=$1
    shift
    convert -size 16x16 xc:none "$@" "${png[@]}" "PNG32:$out"
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# 0 import: a yellow folder with a green arrow going in.
icon16 "$tmp/0.png" \
    -fill '#e8b83a' -stroke '#8a6414' -draw 'polygon 1,4 6,4 7,5 14,5 14,14 1,14' \
    -fill '#1f9d3a' -stroke '#0d5a1e' -draw 'polygon 6,7 10,7 10,5 14,9 10,13 10,11 6,11'
# 1 save: a blue disk with a white label and a dark shutter.
icon16 "$tmp/1.png" \
    -fill '#2f5fb3' -stroke '#14306a' -draw 'polygon 1,1 13,1 15,3 15,15 1,15' \
    -fill white -stroke none -draw 'rectangle 4,9 12,14' \
    -fill '#14306a' -draw 'rectangle 4,2 11,6' -fill '#c8d4ea' -draw 'rectangle 9,3 10,5'
# 2 add one: a single green plus.
icon16 "$tmp/2.png" \
    -fill '#1f9d3a' -stroke '#0d5a1e' -draw 'polygon 6,1 10,1 10,6 15,6 15,10 10,10 10,15 6,15 6,10 1,10 1,6 6,6'
# 3 add a group: three rows with a green plus.
icon16 "$tmp/3.png" \
    -fill '#5a6b7d' -stroke none -draw 'rectangle 1,2 9,3' -draw 'rectangle 1,6 9,7' -draw 'rectangle 1,10 9,11' \
    -fill '#1f9d3a' -stroke '#0d5a1e' -draw 'polygon 11,6 13,6 13,9 15,9 15,11 13,11 13,14 11,14 11,11 9,11 9,9 11,9'
# 4 delete one: a single red minus.
icon16 "$tmp/4.png" \
    -fill '#d22b2b' -stroke '#7a1010' -draw 'rectangle 1,6 14,9'
# 5 delete all: a red cross.
icon16 "$tmp/5.png" \
    -stroke '#7a1010' -strokewidth 4 -draw 'line 3,3 12,12' -draw 'line 12,3 3,12' \
    -stroke '#d22b2b' -strokewidth 2 -draw 'line 3,3 12,12' -draw 'line 12,3 3,12'
# 6 help: a blue disc with a white question mark.
icon16 "$tmp/6.png" \
    -fill '#2f5fb3' -stroke '#14306a' -draw 'circle 7.5,7.5 7.5,0.5' \
    -stroke none -fill white -font "$font" -pointsize 12 -gravity center -annotate +0+0 '?'

# TOOLBARBMP: the seven pictures side by side, 112 x 16, in the order of the tool bar.
convert "$tmp"/{0,1,2,3,4,5,6}.png +append -background none "${png[@]}" PNG32:toolbar.png

# GREENICO, AMBERICO, REDICO: the tray's state as a 32 x 32 lamp.
lamp32() {
    convert -size 32x32 xc:none -fill "$2" -stroke "$3" -strokewidth 2 -draw 'circle 15.5,15.5 15.5,2' \
        -stroke none -fill '#ffffffa0' -draw 'ellipse 11,10 5,3 0,360' "${png[@]}" "PNG32:$1"
}
lamp32 greenico.png '#22c33c' '#0d5a1e'
lamp32 amberico.png '#f0a000' '#7a4a00'
lamp32 redico.png '#e02828' '#7a1010'

# MAINICON: the program's icon, 48 x 48: a dark screen with a lime echo trace.
convert -size 48x48 xc:none \
    -fill '#101418' -stroke '#5a6b7d' -strokewidth 2 -draw 'roundrectangle 2,4 45,43 5,5' \
    -fill none -stroke '#32cd32' -strokewidth 3 -draw 'polyline 6,28 16,28 20,14 26,38 30,22 34,28 42,28' \
    "${png[@]}" PNG32:mainicon.png

# GREENBMP, REDBMP: the tool bar's 33 x 22 status picture, a lamp on a grey plate.
status() {
    convert -size 33x22 xc:'#d4d0c8' -fill '#808080' -stroke none -draw 'rectangle 0,21 32,21' -draw 'rectangle 32,0 32,21' \
        -fill white -draw 'rectangle 0,0 32,0' -draw 'rectangle 0,0 0,21' \
        -fill "$2" -stroke "$3" -strokewidth 1 -draw 'circle 16,10.5 16,3' \
        -stroke none -fill '#ffffffa0' -draw 'ellipse 14,8 3,2 0,360' "${png[@]}" "PNG32:$1"
}
status greenbmp.png '#22c33c' '#0d5a1e'
status redbmp.png '#e02828' '#7a1010'

# T1BMP: the mini window's and the About box's 32 x 32 picture, a small screen with a lime echo
# trace on a magenta ground; the ground (the bottom-left pixel's colour) is drawn transparent.
convert -size 32x32 xc:'#ff00ff' +antialias \
    -fill '#101418' -stroke '#5a6b7d' -strokewidth 1 -draw 'roundrectangle 1,3 30,28 3,3' \
    -fill none -stroke '#32cd32' -strokewidth 2 -draw 'polyline 4,18 10,18 13,9 17,25 20,14 23,18 28,18' \
    "${png[@]}" PNG24:t1bmp.png
