#!/bin/sh
# Speaking practice through the real input path: logged in, the reading screen opens on the
# day's cards; the voice key (M) listens, and SDL's disk capture driver plays a recording of the
# first card's word (made with flite) into the microphone each time it is opened. On the first
# card the word is right: the star shows. On the second card the same recording is another word:
# the word's recording plays again and the notice asks for another try. Afterwards the service
# holds both attempts' traces and the parent's report lists the word said right today.
# Then, with no capture device (the driver's input file missing), the voice key gives a short
# notice and nothing fails (speech-nomic.tour beside TOUR).
#   speech.sh TAVI TAVI_SERVICE TAVI_CONTENT TAVI_CLI TOUR OUT_DIR
set -eu
tavi=$1 service=$2 content=$3 cli=$4 tour=$5 out=$6
rm -rf "$out"
mkdir -p "$out"
tmp=$(mktemp -d)
. "$(dirname "$0")/service.sh"
. "$(dirname "$0")/journey-content.sh"
. "$(dirname "$0")/phone.sh"
cleanup() {
  stop_service
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "speech: $*" >&2
  exit 1
}

make_journey_content "$content" "$tmp" "$out"
start_service "$service" "$tmp/svc" "$tmp/content" "$out/service.log"
ca="$svc_data/tls/ca.pem"
phone_jar="$tmp/phone.jar"
login_by_cli "$cli" "$tmp/data" "$ca" "$out/login.log" || fail "the TV's login did not complete"
# The first-run guide is not this journey's.
TAVI_SERVICE_HOST="127.0.0.1:$port" TAVI_CA_FILE="$ca" "$cli" kv set first_day 1 --data-dir "$tmp/data" >/dev/null

# Day 0's first card: the first index of the day's list, through the study order.
first=$("$cli" schedule 0 | sed -n 's/^0: \([0-9]*\).*/\1/p')
order=$(unzip -p "$tmp/content/TAVI/v1.0.1/words/contents.ab" list1.json)
word=$(unzip -p "$tmp/content/TAVI/v1.0.1/words/contents.ab" contents.json |
  python3 -c 'import json, sys
order = json.loads(sys.argv[1]); catalog = json.load(sys.stdin)
print(catalog[str(order[int(sys.argv[2]) % len(order)])]["en"])' "$order" "$first")
[ -n "$word" ] || fail "no first card"
echo "speech: the first card is '$word'"
# What the microphone hears: half a second of room, the word, then silence (the disk driver gives
# silence after the end of its file), 16 kHz mono as the app opens the device.
flite -voice rms -t "$word" -o "$tmp/word.wav"
python3 - "$tmp/word.wav" "$tmp/mic.raw" <<'PY'
import sys, wave
w = wave.open(sys.argv[1])
assert (w.getnchannels(), w.getframerate(), w.getsampwidth()) == (1, 16000, 2), "flite's rms voice is 16 kHz mono"
open(sys.argv[2], "wb").write(b"\0\0" * 8000 + w.readframes(w.getnframes()) + b"\0\0" * 16000)
PY

cd "$out"
# play MICROPHONE_FILE TOUR LOG
play() {
  SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILEIN="$1" SDL_DISKAUDIOFILE=/dev/null \
    TAVI_SERVICE_HOST="127.0.0.1:$port" TAVI_CA_FILE="$ca" \
    "$tavi" --headless --data-dir "$tmp/data" --cache-dir "$tmp/cache-app" --script "$2" 2>"$3"
}
play "$tmp/mic.raw" "$tour" "$out/tavi.log" || fail "the tour failed (tavi.log)"

grep -q "ShuoYiShuo: playing audio/shuo_tishi" tavi.log || fail "the prompt did not play the first time (tavi.log)"
grep -q "ShuoYiShuo: word [0-9]* '$word': right" tavi.log || fail "the first card was not judged right (tavi.log)"
grep -q "ShuoYiShuo: playing audio/shuo_dui" tavi.log || fail "no cheer (tavi.log)"
grep -q "ShuoYiShuo: word [0-9]* '[^']*': not right (heard '$word')" tavi.log || fail "the second card was not judged not right"
grep -q "ShuoYiShuo: playing the word again" tavi.log || fail "the word was not played again"
# The microphone was opened for each attempt and closed before its answer; once the second
# card's three tries were used, the voice key no longer opened it.
[ "$(grep -c 'ShuoYiShuo: listening for word' tavi.log)" = 4 ] || fail "not four listenings (tavi.log)"
[ "$(grep -c 'ShuoYiShuo: listening stopped, the microphone closed' tavi.log)" = 4 ] || fail "the microphone stayed open"
grep -q "ShuoYiShuo: playing the word again (try 3 of 3)" tavi.log || fail "no third try (tavi.log)"
! grep -q "ShuoYiShuo: playing the word again (try 4" tavi.log || fail "a fourth try on a card whose tries were used (tavi.log)"

# The attempts reached the service as traces of the learner.
"$service" traces --last 200 --data-dir "$svc_data" >"$out/traces.txt"
grep 'speak_word' "$out/traces.txt" | grep -q '\\"result\\":\\"right\\"\|"result":"right"' || fail "no trace of the right answer (traces.txt)"
grep 'speak_word' "$out/traces.txt" | grep -q 'not right' || fail "no trace of the wrong answer (traces.txt)"

# The parent's report, opened with the phone's learner cookie, names the word said right today.
status=$(curl -sS --cacert "$ca" -b "$phone_jar" -o "$out/report.html" -w '%{http_code}' \
  "https://127.0.0.1:$port/ott/scan/report?learner=$account")
[ "$status" = 200 ] || fail "the report answers $status"
grep -q 'id="said-today">1<' "$out/report.html" || fail "the report has no word said right today (report.html)"
sed -n '/id="said"/,/<\/section>/p' "$out/report.html" | grep -q "<span class=\"en\">$word</span>" ||
  fail "the report's speaking line does not name '$word'"

play "$tmp/no-such-microphone.raw" "$(dirname "$tour")/speech-nomic.tour" "$out/tavi-nomic.log" ||
  fail "without a microphone the tour failed (tavi-nomic.log)"
! grep -q "ShuoYiShuo: playing audio/shuo_tishi" "$out/tavi-nomic.log" ||
  fail "without a microphone the prompt asked the child to speak (tavi-nomic.log)"
echo "speech: '$word' right on its card, not right on the next; traced and in the report; no microphone, a notice"
