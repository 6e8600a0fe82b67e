#!/bin/sh
# Soak: starts `tavi --headless` RUNS times (default 20), each on fresh data and cache folders,
# against one `tavi-service --fault-rate RATE` (default 0.3) serving a tiny content build, and
# counts the starts that reach today's cards. A start counts only when its tour got as far as
# the screenshot taken on the open reading screen, whatever tavi's exit code says.
#   bench/soak/soak.sh BUILD_DIR [RUNS] [RATE]      (BUILD_DIR e.g. build/default)
set -eu
build=$(cd "$1" && pwd)
runs=${2:-20}
rate=${3:-0.3}
here=$(cd "$(dirname "$0")" && pwd)
tours=$here/../../tests/tours
tmp=$(mktemp -d)
. "$tours/service.sh"
. "$tours/tiny-content.sh"
cleanup() {
  stop_service
  rm -rf "$tmp"
}
trap cleanup EXIT

make_tiny_content "$build/content/tavi-content" "$tmp/work" "$tmp/content.log"
start_service "$build/service/tavi-service" "$tmp/svc" "$tmp/work/content" "$tmp/service.log" --fault-rate "$rate"

reached=0
i=1
while [ "$i" -le "$runs" ]; do
  run=$tmp/run$i
  mkdir -p "$run"
  start=$(date +%s)
  code=0
  (cd "$run" && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy TAVI_SERVICE_HOST="127.0.0.1:$port" \
      TAVI_CA_FILE="$svc_data/tls/ca.pem" timeout 300 "$build/src/app/tavi" --headless --data-dir "$run/data" \
      --cache-dir "$run/cache" --script "$here/soak.tour" 2>"$run/tavi.log") || code=$?
  secs=$(( $(date +%s) - start ))
  if [ -f "$run/reached.png" ]; then
    reached=$((reached + 1))
    echo "start $i: reached today's cards (exit $code, ${secs}s)"
  else
    why=$(grep -E 'Quit|tour:|\[error\]' "$run/tavi.log" | grep -v 'session not resumed: no credential' | head -1 | cut -c1-160 || true)
    echo "start $i: did NOT reach today's cards (exit $code, ${secs}s): $why"
  fi
  i=$((i + 1))
done
echo "soak: $reached of $runs starts reached today's cards (fault rate $rate)"
