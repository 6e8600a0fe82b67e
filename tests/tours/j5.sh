#!/bin/sh
# Plays tests/tours/j5.tour against tavi-service serving a tiny content build, and plays the
# phone meanwhile (phone.sh): the QR code is read back from the tour's screenshot of the login
# panel and confirmed on the service's phone page; afterwards the settings' QR code of the report
# is read back the same way and opened with the phone's cookies, and without them.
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

phone_jar=$tmp/phone-cookies
confirm_login "$out/j5-qr.png" "$tavi_pid" "$svc_data/tls/ca.pem"

code=0
wait "$tavi_pid" || code=$?
tavi_pid=
[ "$code" = 0 ] || exit "$code"

# The settings' code opens the report on the phone that logged the learner in, and on no other.
report=$(zbarimg --quiet --raw "$out/j5-settings.png" | head -1)
echo "phone: the settings' code reads $report"
[ "$report" = "https://127.0.0.1:$port/ott/scan/report?learner=1" ] || { echo "phone: not the report of learner 1" >&2; exit 1; }
own=$(curl -sS --cacert "$svc_data/tls/ca.pem" -b "$phone_jar" -o "$tmp/report.html" -w '%{http_code}' "$report")
grep -q '学习者 1' "$tmp/report.html" || own="$own without the learner"
other=$(curl -sS --cacert "$svc_data/tls/ca.pem" -o /dev/null -w '%{http_code}' "$report")
echo "phone: the report answers $own to the phone, $other to another"
[ "$own" = 200 ] && [ "$other" = 403 ]
