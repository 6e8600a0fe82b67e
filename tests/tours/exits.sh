#!/bin/sh
# How tavi's runs end, from the outside: exit statuses, refused tour lines, stop signals, and a
# start on a machine whose audio output cannot be opened.
#   exits.sh codes   TAVI TAVI_SERVICE OUT_DIR   exit statuses and refused tour lines
#   exits.sh signals TAVI OUT_DIR                SIGTERM and SIGINT end a headless run
#   exits.sh silent  TAVI TAVI_SERVICE TAVI_CONTENT OUT_DIR   no audio output: silent, cards reached
set -eu
mode=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
scene=$here/controls.scene.json
tmp=$(mktemp -d)
. "$here/service.sh"
cleanup() {
  stop_service
  rm -rf "$tmp"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# check NAME EXPECTED_STATUS ACTUAL_STATUS [FILE FRAGMENT]
check() {
  if [ "$3" != "$2" ]; then fail "$1: exit status $3, expected $2"; return; fi
  if [ $# -ge 5 ] && ! grep -qF -- "$5" "$4"; then fail "$1: \"$5\" not in $4"; return; fi
  echo "ok: $1 (exit $3)"
}
bare() {  # bare RUN_NAME ARGS... : the controls scene without the service node
  name=$1
  shift
  code=0
  SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "$tavi" --headless --bare --scene "$scene" \
    --data-dir "$tmp/$name/data" --cache-dir "$tmp/$name/cache" "$@" 2>"$tmp/$name.err" || code=$?
}

case "$mode" in
codes)
  tavi=$1 service=$2 out=$3
  mkdir -p "$out"
  cd "$out"
  # A tour that reaches its end, or its quit, ends normally.
  printf 'wait 0.2\nexpect-text Canvas/Status 等待点击 waiting\nquit\n' >"$tmp/good.tour"
  bare good --script "$tmp/good.tour"
  check "normal quit" 0 "$code"
  # Lines that cannot be read are refused before anything runs, naming their line.
  for bad in 'wait nan' 'wait -1' 'wait inf' 'press NoSuchKey' 'hold Down nan' 'jump 3'; do
    printf '# refused\n%s\nquit\n' "$bad" >"$tmp/bad.tour"
    bare bad --script "$tmp/bad.tour"
    check "refused '$bad'" 1 "$code" "$tmp/bad.err" "bad.tour:2: "
  done
  # A data folder that is not the user's alone is refused before anything is written there
  # (not even the log), as ssh treats its folder: one others may write, one another user made.
  mkdir -p "$tmp/open/data"
  chmod 0777 "$tmp/open/data"
  bare open --frames 2
  check "a data folder others may write" 2 "$code" "$tmp/open.err" "is open to other users (mode 0777)"
  [ ! -e "$tmp/open/data/tavi.log" ] || fail "tavi wrote its log into the folder it refused"
  if [ "$(id -u)" = 0 ]; then
    mkdir -p "$tmp/theirs/data"
    chown 65534:65534 "$tmp/theirs/data"
    bare theirs --frames 2
    check "a data folder another user made" 2 "$code" "$tmp/theirs.err" "belongs to another user (uid 65534)"
  else
    echo "skip: a data folder another user made (not root: no folder can be handed to another user)"
  fi
  # The cache folder holds the packages the app shows; others who may write it could put their
  # own there (with the note that vouches for them offline), so it is refused the same way.
  mkdir -p "$tmp/opencache/cache"
  chmod 0777 "$tmp/opencache/cache"
  bare opencache --frames 2
  check "a cache folder others may write" 2 "$code" "$tmp/opencache.err" "the cache folder $tmp/opencache/cache is open to other users (mode 0777)"
  grep -qF -- "--cache-dir" "$tmp/opencache.err" || fail "the refusal of the cache folder does not name --cache-dir"
  # A service with nothing to serve: the essential download fails, the error notice shows and
  # the run ends on an error, with or without a tour; a tour cut short says where it stopped.
  mkdir -p "$tmp/empty"
  printf '{"assets": []}\n' >"$tmp/empty/catalog.json"
  start_service "$service" "$tmp/svc" "$tmp/empty" "$out/service.log"
  printf 'wait 60\nexpect-active Home/Title\nquit\n' >"$tmp/long.tour"
  code=0
  play_tour "$tavi" "$tmp/long.tour" "$tmp/t1/data" "$tmp/t1/cache" "$out/unfinished.log" || code=$?
  check "tour left unfinished by the error notice" 1 "$code" "$out/unfinished.log" "long.tour: the app ended at line 1, before the tour's last line"
  grep -q "No Net Quit" "$out/unfinished.log" || fail "no \"No Net Quit\" in unfinished.log"
  code=0
  SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy TAVI_SERVICE_HOST="127.0.0.1:$port" TAVI_CA_FILE="$svc_data/tls/ca.pem" \
    "$tavi" --headless --frames 100000 --data-dir "$tmp/t2/data" --cache-dir "$tmp/t2/cache" 2>"$out/error-quit.log" || code=$?
  check "error notice then quit, no tour" 1 "$code" "$out/error-quit.log" "No Net Quit"
  ;;
signals)
  tavi=$1 out=$2
  mkdir -p "$out"
  for sig in TERM INT; do
    SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "$tavi" --headless --bare --scene "$scene" \
      --data-dir "$tmp/$sig/data" --cache-dir "$tmp/$sig/cache" 2>"$out/$sig.log" &
    pid=$!
    sleep 2
    kill -0 "$pid" 2>/dev/null || fail "SIG$sig: tavi had already ended"
    kill -"$sig" "$pid"
    # Promptly: within two seconds.
    i=0
    while kill -0 "$pid" 2>/dev/null && [ "$i" -lt 20 ]; do sleep 0.1; i=$((i + 1)); done
    if kill -0 "$pid" 2>/dev/null; then
      fail "SIG$sig: still running two seconds later"
      kill -KILL "$pid"
    fi
    code=0
    wait "$pid" || code=$?
    number=15
    [ "$sig" = INT ] && number=2
    check "SIG$sig ends the run" $((128 + number)) "$code" "$out/$sig.log" "tavi: ended by signal $number"
  done
  ;;
silent)
  tavi=$1 service=$2 content=$3 out=$4
  mkdir -p "$out"
  . "$here/tiny-content.sh"
  make_tiny_content "$content" "$tmp" "$out/content.log"
  start_service "$service" "$tmp/svc" "$tmp/content" "$out/service.log"
  printf 'wait-for RootScene/subviews/读卡界面/RightWindow/right_kapian/slot1/en 60\nexpect-active RootScene/subviews/读卡界面\nexpect-active RootScene/subviews/读卡界面/RightWindow/right_kapian/slot1/en\nquit\n' \
    >"$tmp/cards.tour"
  code=0
  (cd "$out" && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=no-such-driver TAVI_SERVICE_HOST="127.0.0.1:$port" \
     TAVI_CA_FILE="$svc_data/tls/ca.pem" "$tavi" --headless --data-dir "$tmp/data" --cache-dir "$tmp/cache" \
     --script "$tmp/cards.tour" 2>"$out/silent.log") || code=$?
  check "today's cards without an audio output" 0 "$code" "$out/silent.log" "running silently"
  warnings=$(grep -c "running silently" "$out/silent.log" || true)
  [ "$warnings" = 1 ] || fail "the silent run warned $warnings times"
  ! grep -q "audio output is not open" "$out/silent.log" || fail "a clip was refused for want of an output"
  ;;
*)
  echo "exits.sh: unknown mode $mode" >&2
  exit 2
  ;;
esac
[ "$failures" = 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
