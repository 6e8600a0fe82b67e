#!/bin/sh
# Plays tests/tours/home.tour: tavi started without a scene against a tavi-service serving a
# tiny content build made by tavi-content (four words in two themes, plain SVG pictures), so
# the real home scene package is fetched, opened and followed into the reading screen.
#   home.sh TAVI TAVI_SERVICE TAVI_CONTENT TOUR OUT_DIR
set -eu
tavi=$1 service=$2 content=$3 tour=$4 out=$5
mkdir -p "$out"
tmp=$(mktemp -d)
. "$(dirname "$0")/service.sh"
cleanup() {
  stop_service
  rm -rf "$tmp"
}
trap cleanup EXIT

. "$(dirname "$0")/tiny-content.sh"
make_tiny_content "$content" "$tmp" "$out/content.log"

start_service "$service" "$tmp/svc" "$tmp/content" "$out/service.log"

cd "$out"
play_tour "$tavi" "$tour" "$tmp/data" "$tmp/cache-app" "$out/tavi.log"
