#!/bin/sh
# Plays tests/tours/j5.tour against tavi-service serving a tiny content build, and plays the
# phone meanwhile: once the tour's screenshot of the login panel exists, the QR code is read
# back from it with zbarimg, must be this service's phone page, and is confirmed by a POST to
# that page's "/confirm", as the page's button does.
#   j5.sh TAVI TAVI_SERVICE TAVI_CONTENT TOUR OUT_DIR
set -eu
tavi=$1 service=$2 content=$3 tour=$4 out=$5
mkdir -p "$out"
rm -f "$out/j5-qr.png"
tmp=$(mktemp -d)
. "$(dirname "$0")/service.sh"
. "$(dirname "$0")/tiny-content.sh"
tavi_pid=
cleanup() {
  if [ -n "$tavi_pid" ]; then kill "$tavi_pid" 2>/dev/null || true; fi
  stop_service
  rm -rf "$tmp"
}
trap cleanup EXIT

command -v zbarimg >/dev/null || { echo "j5: zbarimg is missing (scripts/setup installs zbar-tools)" >&2; exit 1; }
make_tiny_content "$content" "$tmp" "$out/content.log"
start_service "$service" "$tmp/svc" "$tmp/content" "$out/service.log"

cd "$out"
play_tour "$tavi" "$tour" "$tmp/data" "$tmp/cache-app" "$out/tavi.log" &
tavi_pid=$!

i=0
until [ -s "$out/j5-qr.png" ]; do
  i=$((i + 1))
  if [ "$i" -gt 1200 ] || ! kill -0 "$tavi_pid" 2>/dev/null; then
    echo "j5: the login panel was never photographed" >&2
    exit 1
  fi
  sleep 0.1
done
sleep 0.5  # the file is complete
url=$(zbarimg --quiet --raw "$out/j5-qr.png" | head -1)
echo "j5: the code reads $url"
case "$url" in
  "https://127.0.0.1:$port/ott/scan/"?*) ;;
  *) echo "j5: the code is not this service's phone page: '$url'" >&2; exit 1 ;;
esac
page=$(curl -sS --cacert "$svc_data/tls/ca.pem" -o /dev/null -w '%{http_code}' "$url")
[ "$page" = 200 ] || { echo "j5: the phone page answers $page" >&2; exit 1; }
confirm=$(curl -sS --cacert "$svc_data/tls/ca.pem" -o "$tmp/confirm.html" -w '%{http_code}' -X POST "$url/confirm")
[ "$confirm" = 200 ] || { echo "j5: confirming answers $confirm" >&2; exit 1; }

code=0
wait "$tavi_pid" || code=$?
tavi_pid=
exit "$code"
