#!/bin/sh
# Plays one journey tour: tavi headless with no --scene, on fresh data and cache folders,
# against a tavi-service serving a content build of real words from the word list (the whole
# first theme, which has more than two rows of cards, and the first words of the next two) with
# their Twemoji pictures and recordings, and the full home scene. Screenshots and logs land in
# OUT_DIR.
#   journey.sh TAVI TAVI_SERVICE TAVI_CONTENT TOUR OUT_DIR
set -eu
tavi=$1 service=$2 content=$3 tour=$4 out=$5
rm -rf "$out"
mkdir -p "$out"
tmp=$(mktemp -d)
. "$(dirname "$0")/service.sh"
. "$(dirname "$0")/journey-content.sh"
cleanup() {
  stop_service
  rm -rf "$tmp"
}
trap cleanup EXIT

make_journey_content "$content" "$tmp" "$out"

start_service "$service" "$tmp/svc" "$tmp/content" "$out/service.log"
cd "$out"
play_tour "$tavi" "$tour" "$tmp/data" "$tmp/cache-app" "$out/tavi.log"
# Closing a panel that is not open means the screens and the panel stack disagree.
if grep -q "Popup not found" "$out/tavi.log"; then
  echo "journey: \"Popup not found\" in $out/tavi.log" >&2
  exit 1
fi
