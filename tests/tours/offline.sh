#!/bin/sh
# The offline start. Run 1 (offline-online.tour) is online: it fills the cache and logs in.
# Then the service is stopped and run 2 (offline.tour) starts without it; once that run has
# saved a study value, the service comes back on the same port with the same data, and the
# value must reach it while the TV shows the account again; then the TV is stopped as a TV
# box stops it (SIGTERM: exit status 143).
#   offline.sh TAVI TAVI_SERVICE TAVI_CONTENT TOURS_DIR OUT_DIR
set -eu
tavi=$1 service=$2 content=$3 tours=$4 out=$5
mkdir -p "$out"
rm -f "$out"/offline-*.png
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
fail() {
  echo "offline: $*" >&2
  exit 1
}

make_tiny_content "$content" "$tmp" "$out/content.log"
start_service "$service" "$tmp/svc" "$tmp/content" "$out/service-1.log"
cd "$out"

# Run 1, online.
play_tour "$tavi" "$tours/offline-online.tour" "$tmp/data" "$tmp/cache" "$out/tavi-1.log" &
tavi_pid=$!
confirm_login "$out/offline-qr.png" "$tavi_pid" "$svc_data/tls/ca.pem"
wait "$tavi_pid" || fail "the online run failed (tavi-1.log)"
tavi_pid=
ls "$tmp/cache"/TAVI/v1.0.1/words/*.ab.verified >/dev/null 2>&1 || fail "no verified word package in the cache"

# Run 2, with the service stopped.
stop_service
svc_pid=
# tavi itself (exec), not a shell around it, is the process the stop signal goes to.
(SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy TAVI_SERVICE_HOST="127.0.0.1:$port" TAVI_CA_FILE="$svc_data/tls/ca.pem" \
   exec "$tavi" --headless --data-dir "$tmp/data" --cache-dir "$tmp/cache" --script "$tours/offline.tour" \
   2>"$out/tavi-2.log") &
tavi_pid=$!
if ! poll_until 120 "$tavi_pid" test -s "$out/offline-saved.png"; then
  wait "$tavi_pid" || true
  tavi_pid=
  fail "the offline run never reached its save (tavi-2.log)"
fi
# Nothing reached a service meanwhile; the value waits on the TV.
local_value=$(sqlite3 "$tmp/data/settings.db" "SELECT value FROM settings WHERE key = 'key_data:card_old_list'")
[ -n "$local_value" ] || fail "the offline run saved no seen cards"
echo "offline: saved while offline: card_old_list = $local_value"

# The service comes back on the same port with the same data.
"$service" --port "$port" --data-dir "$svc_data" --content-dir "$tmp/content" 2>"$out/service-2.log" &
svc_pid=$!
stored() { sqlite3 "$svc_data/tavi-service.db" "SELECT value FROM key_data WHERE account_id = 1 AND key = 'card_old_list'" 2>/dev/null; }
arrived() { [ "$(stored)" = "$local_value" ]; }
reached_end() { test -s "$out/offline-online-again.png"; }
# While the TV runs: the stop signal sends what is still unsent, which must not be what
# brought the value here.
poll_until 120 "$tavi_pid" reached_end || fail "the offline run never showed the account again (tavi-2.log)"
poll_until 60 "$tavi_pid" arrived || fail "the value never reached the returned service while the TV ran (tavi-2.log)"
kill -TERM "$tavi_pid"
code=0
wait "$tavi_pid" || code=$?
tavi_pid=
[ "$code" = 143 ] || fail "the offline run failed with $code (tavi-2.log)"
grep -q "tavi: ended by signal 15" "$out/tavi-2.log" || fail "no \"ended by signal 15\" in tavi-2.log"
grep -q "POST /ott/v1/set_key_data 200" "$out/service-2.log" || fail "no key write reached the returned service"
stored=$(stored)
[ "$stored" = "$local_value" ] || fail "the service holds card_old_list = '$stored', the TV saved '$local_value'"
echo "offline: the service now holds card_old_list = $stored"
