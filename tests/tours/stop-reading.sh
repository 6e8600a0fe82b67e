#!/bin/sh
# A stop signal while reading keeps the seen cards. Logged in against tavi-service with the
# journeys' content, tavi reads the day's cards up to 6/9 by remote (stop-reading.tour) and gets
# SIGTERM, as a TV box sends when the learner switches apps or the box goes to sleep.
#   answered    the service answers: when tavi has ended (143, promptly) the service holds the
#               six seen cards and the study index 6, and the next start shows 6/9.
#   unanswered  the service is frozen (SIGSTOP) just before the signal, so nothing is answered:
#               tavi still ends promptly with 143, the values wait on the TV as unsent writes, and
#               the next start, with the service back, sends them and shows 6/9.
#   closed      as answered, but tavi runs in a window (on Xvfb) and the window is closed
#               instead of a signal: the run ends the same orderly way (exit status 1 only
#               because the tour was left before its last line).
#   stop-reading.sh MODE TAVI TAVI_SERVICE TAVI_CONTENT TAVI_CLI TOURS_DIR OUT_DIR
set -eu
mode=$1 tavi=$2 service=$3 content=$4 cli=$5 tours=$6 out=$7
case "$mode" in answered | unanswered | closed) ;; *) echo "stop-reading.sh: unknown mode $mode" >&2; exit 2 ;; esac
rm -rf "$out"
mkdir -p "$out"
tmp=$(mktemp -d)
. "$(dirname "$0")/service.sh"
. "$(dirname "$0")/journey-content.sh"
. "$(dirname "$0")/phone.sh"
tavi_pid=
xvfb_pid=
cleanup() {
  if [ -n "$tavi_pid" ]; then kill -KILL "$tavi_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  if [ -n "$svc_pid" ]; then kill -CONT "$svc_pid" 2>/dev/null || true; fi
  stop_service
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "stop-reading ($mode): $*" >&2
  exit 1
}
# What the service holds for the learner under KEY.
stored() { sqlite3 "$svc_data/tavi-service.db" "SELECT value FROM key_data WHERE account_id = $account AND key = '$1'"; }
# The TV's unsent writes: "KEY=VALUE" lines.
unsent() {
  sqlite3 "$tmp/data/settings.db" "SELECT value FROM settings WHERE key = 'key_data_pending'" |
    python3 -c 'import json, sys
text = sys.stdin.read().strip()
for w in json.loads(text) if text else []: print(w["key"] + "=" + w["data"])'
}
# How many distinct ids a stored seen list holds.
ids() { echo "$1" | tr -d '[]' | tr ',' '\n' | grep -c . || true; }

make_journey_content "$content" "$tmp" "$out"
start_service "$service" "$tmp/svc" "$tmp/content" "$out/service.log"
login_by_cli "$cli" "$tmp/data" "$svc_data/tls/ca.pem" "$out/login.log" || fail "the login failed"
echo "stop-reading: logged in as account $account"

# Run 1: reading, then the signal (or the window closed).
if [ "$mode" = closed ]; then
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$tmp/display" 2>"$out/xvfb.log" &
  xvfb_pid=$!
  poll_until 10 "$xvfb_pid" test -s "$tmp/display" || fail "Xvfb did not start (xvfb.log)"
  export DISPLAY=":$(cat "$tmp/display")"
  (cd "$out" && SDL_AUDIODRIVER=dummy TAVI_SERVICE_HOST="127.0.0.1:$port" TAVI_CA_FILE="$svc_data/tls/ca.pem" \
     exec "$tavi" --data-dir "$tmp/data" --cache-dir "$tmp/cache" --script "$tours/stop-reading.tour" \
     2>"$out/tavi-1.log") &
else
  (cd "$out" && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy TAVI_SERVICE_HOST="127.0.0.1:$port" \
     TAVI_CA_FILE="$svc_data/tls/ca.pem" exec "$tavi" --headless --data-dir "$tmp/data" --cache-dir "$tmp/cache" \
     --script "$tours/stop-reading.tour" 2>"$out/tavi-1.log") &
fi
tavi_pid=$!
poll_until 180 "$tavi_pid" test -s "$out/stop-reading-6.png" || fail "the tour never reached 6/9 (tavi-1.log)"
sleep 0.5  # the frame after the screenshot has run
before_list=$(stored card_old_list)
before_index=$(stored study_index)
echo "stop-reading: before the signal the service holds card_old_list = $before_list, study_index = $before_index"
[ "$before_index" != 6 ] || fail "the study index was already 6 before the signal"
if [ "$mode" = unanswered ]; then kill -STOP "$svc_pid"; fi
start=$(date +%s%N)
if [ "$mode" = closed ]; then
  how="the window closed" expected=1
  python3 "$tours/close-window.py" >/dev/null || fail "the window could not be asked to close"
else
  how=SIGTERM expected=143
  kill -TERM "$tavi_pid"
fi
ended() { ! kill -0 "$tavi_pid" 2>/dev/null; }
poll_until 5 - ended || fail "tavi was still running 5 s after $how"
took=$((($(date +%s%N) - start) / 1000000))
code=0
wait "$tavi_pid" || code=$?
tavi_pid=
echo "stop-reading: tavi ended $took ms after $how with $code"
[ "$code" = "$expected" ] || fail "exit status $code after $how, expected $expected (tavi-1.log)"
[ "$took" -le 2500 ] || fail "tavi took $took ms to end after $how"
if [ "$mode" = closed ]; then
  grep -q "before the tour's last line" "$out/tavi-1.log" || fail "tavi-1.log does not say the tour was left"
else
  grep -q "tavi: ended by signal 15" "$out/tavi-1.log" || fail "no \"ended by signal 15\" in tavi-1.log"
fi

if [ "$mode" != unanswered ]; then
  list=$(stored card_old_list)
  index=$(stored study_index)
  echo "stop-reading: after the signal the service holds card_old_list = $list, study_index = $index"
  [ "$index" = 6 ] || fail "the service holds study_index = '$index', expected 6"
  [ "$(ids "$list")" = 6 ] || fail "the service holds card_old_list = '$list', expected six cards"
  [ -z "$(unsent)" ] || fail "values were left unsent although the service answered: $(unsent)"
  # The record of how far the day got, made as the screen heard of the stop, went out before the end.
  "$service" traces --last 20 --data-dir "$svc_data" | grep -q '"tags":"study_progress"' ||
    fail "the service holds no study_progress record after the signal"
else
  list=$(unsent | sed -n 's/^card_old_list=//p')
  index=$(unsent | sed -n 's/^study_index=//p')
  echo "stop-reading: left as unsent writes: $(unsent | tr '\n' ' ')"
  [ "$index" = 6 ] || fail "the unsent study_index is '$index', expected 6"
  [ "$(ids "$list")" = 6 ] || fail "the unsent card_old_list is '$list', expected six cards"
  [ "$(stored study_index)" = "$before_index" ] || fail "the frozen service changed study_index"
  kill -CONT "$svc_pid"
fi

# Run 2: the next start shows the same counter; what waited on the TV has reached the service.
cd "$out"
play_tour "$tavi" "$tours/stop-reading-next.tour" "$tmp/data" "$tmp/cache" "$out/tavi-2.log" ||
  fail "the next start did not show 6/9 (tavi-2.log)"
[ "$(stored study_index)" = 6 ] || fail "after the next start the service holds study_index = '$(stored study_index)'"
[ "$(stored card_old_list)" = "$list" ] ||
  fail "after the next start the service holds card_old_list = '$(stored card_old_list)', expected '$list'"
[ -z "$(unsent)" ] || fail "values still unsent after the next start: $(unsent)"
echo "stop-reading: the next start shows 6/9; the service holds card_old_list = $list, study_index = 6"
