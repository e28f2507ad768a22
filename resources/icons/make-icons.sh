#!/usr/bin/env bash
# Draws the application icon, a white "Z" on a rounded square of Zentik violet, in the six sizes
# the program and its installers use, as 32-bit RGBA PNGs next to this script. The PNGs are
# committed source assets; run this again only to change the design.
#
#   resources/icons/make-icons.sh    (needs ImageMagick's convert)
set -euo pipefail
cd "$(dirname "$0")"

colour='#5B3DF5'
master=$(mktemp --suffix=.png)
trap 'rm -f "$master"' EXIT

# A 1024-pixel master: the square fills the canvas with rounded corners; the "Z" is one polygon
# (top bar, diagonal, bottom bar), so no font is involved and every machine draws the same mark.
convert -size 1024x1024 xc:none \
  -fill "$colour" -draw 'roundrectangle 0,0 1023,1023 224,224' \
  -fill white -draw 'polygon 256,232 768,232 768,344 420,680 768,680 768,792 256,792 256,680 604,344 256,344' \
  "PNG32:$master"

for size in 16 24 32 48 64 256; do
  # Strip dates and other metadata so that a rerun without changes gives the same bytes.
  convert "$master" -filter Lanczos -resize "${size}x${size}" -strip \
    -define png:exclude-chunks=date,time "PNG32:${size}x${size}.png"
done
