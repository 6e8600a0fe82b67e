#!/bin/sh
# Renders the startup scene's sprites from their SVG sources (run from this folder).
set -e
cd "$(dirname "$0")"
for f in logo channel gushi0 gushi1 gushi2; do rsvg-convert "$f.svg" -o "$f.png"; done
