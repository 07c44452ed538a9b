#!/usr/bin/env bash
# Draws the program's icon, src/desktop/resources/app_icon.png: a 256 × 256 RGBA
# rounded square with four diagonal colour bands and a "K". Rerun only to change the
# artwork; the build embeds the committed file.
#   tools/make_app_icon.sh
set -euo pipefail
cd "$(dirname "$0")/.."
out=src/desktop/resources/app_icon.png
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The bands, cut to the rounded square by its mask.
convert -size 256x256 xc:none \
  -fill '#1b2130' -draw 'roundrectangle 8,8 247,247 44,44' "$tmp/base.png"
convert -size 256x256 xc:none \
  -fill '#e0362e' -draw 'polygon 120,256 156,256 256,156 256,120' \
  -fill '#f2a500' -draw 'polygon 156,256 192,256 256,192 256,156' \
  -fill '#2ec940' -draw 'polygon 192,256 228,256 256,228 256,192' \
  -fill '#22a7e0' -draw 'polygon 228,256 256,256 256,228' "$tmp/bands.png"
convert "$tmp/bands.png" "$tmp/base.png" -compose DstIn -composite "$tmp/bands_cut.png"
convert "$tmp/base.png" "$tmp/bands_cut.png" -compose Over -composite \
  -font "$font" -pointsize 150 -fill '#f2f2f2' -gravity NorthWest -annotate +40+20 'K' \
  -strip -define png:color-type=6 -define png:bit-depth=8 "PNG32:$out"
identify "$out"
