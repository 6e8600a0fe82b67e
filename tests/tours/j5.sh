#!/bin/sh
# Plays tests/tours/j5.tour against tavi-service serving a tiny content build, and plays the
# phone meanwhile (phone.sh): the QR code is read back from the tour's screenshot of the login
# panel and confirmed on the service's phone page.
#   j5.sh TAVI TAVI_SERVICE TAVI_CONTENT TOUR OUT_DIR
set -eu
tavi=$1 service=$2 content=$3 tour=$4 out=$5
mkdir -p "$out"
rm -f "$out/j5-qr.png"
tmp=$(mktemp -d)
. "$(dirname "$0")/service.sh"
. "$(dirname "$0")/tiny-content.sh"
. "$(dirname "$0")/phone.sh"
tavi_pid=
cleanup() {
  if [ -n "$tavi_pid" ]; then kill "$tavi_pid" 2>/dev/null || true; fi
  stop_service
  rm -rf "$tmp"
}
trap cleanup EXIT

make_tiny_content "$content" "$tmp" "$out/content.log"
start_service "$service" "$tmp/svc" "$tmp/content" "$out/service.log"

cd "$out"
play_tour "$tavi" "$tour" "$tmp/data" "$tmp/cache-app" "$out/tavi.log" &
tavi_pid=$!

confirm_login "$out/j5-qr.png" "$tavi_pid" "$svc_data/tls/ca.pem"

code=0
wait "$tavi_pid" || code=$?
tavi_pid=
exit "$code"
