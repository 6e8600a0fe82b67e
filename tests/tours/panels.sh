#!/bin/sh
# Panels that must never trap the child, played by tour against tavi-service serving a tiny
# content build:
#   slow      logged in (tavi-cli's QR login, confirmed as the phone would), every answer of the
#             service 1.5 s late: Back right after the reading screen opens (slow-back.tour)
#   unreadable  the word catalog in the content package is cut short (unreadable.tour)
#   panels.sh CASE TAVI TAVI_SERVICE TAVI_CONTENT TAVI_CLI TOUR OUT_DIR
set -eu
case=$1 tavi=$2 service=$3 content=$4 cli=$5 tour=$6 out=$7
rm -rf "$out"
mkdir -p "$out"
tmp=$(mktemp -d)
. "$(dirname "$0")/service.sh"
. "$(dirname "$0")/tiny-content.sh"
. "$(dirname "$0")/phone.sh"
login_pid=
cleanup() {
  if [ -n "$login_pid" ]; then kill "$login_pid" 2>/dev/null || true; fi
  stop_service
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "panels: $*" >&2
  exit 1
}

make_tiny_content "$content" "$tmp" "$out/content.log"

case "$case" in
  slow)
    start_service "$service" "$tmp/svc" "$tmp/content" "$out/service.log" --latency 1500
    # The TV's own login, made beforehand in its data folder: tavi-cli names the phone page,
    # and the phone opens it and confirms it.
    login_by_cli "$cli" "$tmp/data" "$svc_data/tls/ca.pem" "$out/login.log" || fail "the TV's login did not complete"
    ;;
  unreadable)
    # The catalog cut in the middle of a record; the package itself is whole and its size and
    # digest are published, so it downloads and verifies like any other.
    python3 - "$tmp/content" <<'PY'
import hashlib, io, json, os, sys, zipfile
root = sys.argv[1]
path = "TAVI/v1.0.1/words/contents.ab"
with zipfile.ZipFile(os.path.join(root, path)) as z:
    files = {n: z.read(n) for n in z.namelist()}
files["contents.json"] = files["contents.json"][: len(files["contents.json"]) // 2]
buf = io.BytesIO()
with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
    for name, data in files.items():
        z.writestr(name, data)
data = buf.getvalue()
open(os.path.join(root, path), "wb").write(data)
catalog = json.load(open(os.path.join(root, "catalog.json")))
for asset in catalog["assets"]:
    if asset["path"] == path:
        asset["size"], asset["md5"] = len(data), hashlib.md5(data).hexdigest()
json.dump(catalog, open(os.path.join(root, "catalog.json"), "w"))
PY
    start_service "$service" "$tmp/svc" "$tmp/content" "$out/service.log"
    ;;
  *) fail "unknown case $case" ;;
esac

cd "$out"
play_tour "$tavi" "$tour" "$tmp/data" "$tmp/cache-app" "$out/tavi.log"
