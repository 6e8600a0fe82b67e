#!/bin/sh
# Plays tests/tours/home.tour: tavi started without a scene against a tavi-service serving a
# tiny content build made by tavi-content (four words in two themes, plain SVG pictures), so
# the real home scene package is fetched, opened and followed into the reading screen.
#   home.sh TAVI TAVI_SERVICE TAVI_CONTENT TOUR OUT_DIR
set -eu
tavi=$1 service=$2 content=$3 tour=$4 out=$5
mkdir -p "$out"
tmp=$(mktemp -d)
svc_pid=
cleanup() {
  if [ -n "$svc_pid" ]; then kill "$svc_pid" 2>/dev/null || true; wait "$svc_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

mkdir -p "$tmp/art"
for pic in 1f408:#FFB74D 1f415:#8D6E63 1f34e:#E53935 1f350:#C0CA33; do
  name=${pic%%:*} colour=${pic#*:}
  printf '<svg xmlns="http://www.w3.org/2000/svg" width="36" height="36" viewBox="0 0 36 36"><circle cx="18" cy="18" r="16" fill="%s"/></svg>\n' \
    "$colour" >"$tmp/art/$name.svg"
done
printf 'id\ten\tzh\tlevel\tgroup_id\tgroup_name\tfolder\ttwemoji\n10\tcat\t猫\t1\t0\t动物\tcat\t1f408\n11\tdog\t狗\t1\t0\t动物\tdog\t1f415\n20\tapple\t苹果\t1\t1\t水果\tapple\t1f34e\n21\tpear\t梨\t1\t1\t水果\tpear\t1f350\n' \
  >"$tmp/words.tsv"
"$content" build --out "$tmp/content" --words "$tmp/words.tsv" --art "$tmp/art" --cache "$tmp/cache" --no-progress \
  >"$out/content.log" 2>&1

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$service" --port "$port" --data-dir "$tmp/svc" --content-dir "$tmp/content" 2>"$out/service.log" &
svc_pid=$!
i=0
until [ -f "$tmp/svc/tls/ca.pem" ] && python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1)" 2>/dev/null; do
  i=$((i + 1))
  if [ "$i" -gt 300 ]; then echo "tavi-service did not come up" >&2; exit 1; fi
  sleep 0.1
done

cd "$out"
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy TAVI_SERVICE_HOST="127.0.0.1:$port" TAVI_CA_FILE="$tmp/svc/tls/ca.pem" \
  "$tavi" --headless --data-dir "$tmp/data" --cache-dir "$tmp/cache-app" --script "$tour" 2>"$out/tavi.log"
