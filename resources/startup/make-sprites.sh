#!/bin/sh
# Renders the startup scene's sprites from their SVG sources (run from this folder), each at the
# size the scene draws it: a picture drawn at another size is stretched on the main thread, the
# startup's first frame included.
set -e
cd "$(dirname "$0")"
rsvg-convert -w 1350 -h 630 logo.svg -o logo.png
rsvg-convert channel.svg -o channel.png
for f in gushi0 gushi1 gushi2; do rsvg-convert -w 960 -h 630 "$f.svg" -o "$f.png"; done
