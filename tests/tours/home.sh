#!/bin/sh
# Plays tests/tours/home.tour: tavi started without a scene against a tavi-service serving a
# tiny content build made by tavi-content (four words in two themes, plain SVG pictures), so
# the real home scene package is fetched, opened and followed into the reading screen.
#   home.sh TAVI TAVI_SERVICE TAVI_CONTENT TOUR OUT_DIR
set -eu
tavi=$1 service=$2 content=$3 tour=$4 out=$5
mkdir -p "$out"
tmp=$(mktemp -d)
. "$(dirname "$0")/service.sh"
cleanup() {
  stop_service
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

start_service "$service" "$tmp/svc" "$tmp/content" "$out/service.log"

cd "$out"
play_tour "$tavi" "$tour" "$tmp/data" "$tmp/cache-app" "$out/tavi.log"
