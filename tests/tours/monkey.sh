#!/bin/sh
# The monkey journey: random remote keys (taps, holds, Back storms, OK mashing) for SECONDS of
# app time, from SEED, against a slow and failing tavi-service (300 ms a request, a fifth of the
# requests answered 500) serving the journey content, starting once the home scene is up. The
# monkey checks what must hold whatever the keys (src/app/Monkey.h) and the summary
# ("monkey: keys N checks M failures F", then each failure with its time and last keys) is
# printed at the end; the exit code is tavi's (1 when a check failed or the app ended early).
#   monkey.sh TAVI TAVI_SERVICE TAVI_CONTENT SECONDS SEED OUT_DIR
set -eu
tavi=$(realpath "$1") service=$(realpath "$2") content=$(realpath "$3") seconds=$4 seed=$5 out=$6
rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)
tmp=$(mktemp -d)
. "$(dirname "$0")/service.sh"
. "$(dirname "$0")/journey-content.sh"
cleanup() {
  stop_service
  rm -rf "$tmp"
}
trap cleanup EXIT

make_journey_content "$content" "$tmp" "$out"
start_service "$service" "$tmp/svc" "$tmp/content" "$out/service.log" --latency 300 --fault-rate 0.2
cat >"$out/monkey.tour" <<TOUR
# The home scene is up (the loading panel may still be over it): the monkey starts there.
wait-for RootScene/subviews/selection 120
monkey $seconds $seed
TOUR
cd "$out"
code=0
play_tour "$tavi" "$out/monkey.tour" "$tmp/data" "$tmp/cache-app" "$out/tavi.log" || code=$?
grep -E 'monkey: (keys|failure) ' "$out/tavi.log" | sed 's/^\[[a-z]*\] //' || true
grep -E 'tour: |tavi: tour failed' "$out/tavi.log" | head -3 || true
if ! grep -qE 'monkey: keys ' "$out/tavi.log"; then
  echo "monkey: never started (exit $code); the end of tavi.log:"
  tail -5 "$out/tavi.log"
fi
exit "$code"
