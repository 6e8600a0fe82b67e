#!/bin/sh
# Idle cost: the CPU that tavi uses while the reading screen stands still, read from
# /proc/PID/stat (user + system time) over SECONDS, as a share of one core.
#   bench/idle/idle.sh BUILD_DIR [headless|gl] [SECONDS]      (BUILD_DIR e.g. build/default)
# gl runs the real window under Xvfb (OpenGL through Mesa's llvmpipe); headless uses the
# software renderer without a window. The service and a small content build are started here.
set -eu
build=$(cd "$1" && pwd)
mode=${2:-headless}
secs=${3:-30}
here=$(cd "$(dirname "$0")" && pwd)
tours=$here/../../tests/tours
tmp=$(mktemp -d)
. "$tours/service.sh"
. "$tours/tiny-content.sh"
xvfb_pid=
cleanup() {
  [ -n "${tavi_pid:-}" ] && kill "$tavi_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  stop_service
  rm -rf "$tmp"
}
trap cleanup EXIT

make_tiny_content "$build/content/tavi-content" "$tmp/work" "$tmp/content.log"
start_service "$build/service/tavi-service" "$tmp/svc" "$tmp/work/content" "$tmp/service.log"

cd "$tmp"
if [ "$mode" = gl ]; then
  display=:$(( 90 + $$ % 100 ))
  Xvfb "$display" -screen 0 1920x1080x24 >/dev/null 2>&1 &
  xvfb_pid=$!
  sleep 1
  DISPLAY=$display SDL_AUDIODRIVER=dummy TAVI_SERVICE_HOST="127.0.0.1:$port" TAVI_CA_FILE="$svc_data/tls/ca.pem" \
    "$build/src/app/tavi" --data-dir "$tmp/data" --cache-dir "$tmp/cache" --script "$here/idle.tour" 2>"$tmp/tavi.log" &
else
  SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy TAVI_SERVICE_HOST="127.0.0.1:$port" TAVI_CA_FILE="$svc_data/tls/ca.pem" \
    "$build/src/app/tavi" --headless --data-dir "$tmp/data" --cache-dir "$tmp/cache" --script "$here/idle.tour" 2>"$tmp/tavi.log" &
fi
tavi_pid=$!
i=0
until [ -f "$tmp/still.png" ]; do
  i=$((i + 1))
  if [ "$i" -gt 1800 ] || ! kill -0 "$tavi_pid" 2>/dev/null; then
    echo "idle: the reading screen did not open; log:" >&2
    tail -20 "$tmp/tavi.log" >&2
    exit 1
  fi
  sleep 0.1
done
sleep 1
ticks() { awk '{ print $14 + $15 }' "/proc/$tavi_pid/stat"; }
hz=$(getconf CLK_TCK)
t0=$(ticks)
s0=$(date +%s.%N)
sleep "$secs"
t1=$(ticks)
s1=$(date +%s.%N)
awk -v a="$t0" -v b="$t1" -v hz="$hz" -v s0="$s0" -v s1="$s1" -v mode="$mode" \
  'BEGIN { cpu = (b - a) / hz; wall = s1 - s0; printf "idle (%s): %.2f s of CPU in %.1f s on a still reading screen: %.1f %% of one core\n", mode, cpu, wall, 100 * cpu / wall }'
