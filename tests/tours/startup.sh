#!/bin/sh
# Plays tests/tours/startup.tour: tavi started without a scene against a tavi-service on a free
# loopback port that serves the two essential packages slowly (so the loading view shows, even on
# a loaded machine whose frames are slow: each answer takes 4 s of real time), the
# home one holding a minimal "RootScene".
#   startup.sh TAVI TAVI_SERVICE TOUR OUT_DIR
set -eu
tavi=$1 service=$2 tour=$3 out=$4
mkdir -p "$out"
tmp=$(mktemp -d)
. "$(dirname "$0")/service.sh"
cleanup() {
  stop_service
  rm -rf "$tmp"
}
trap cleanup EXIT

python3 - "$tmp/content" <<'PY'
import hashlib, io, json, os, sys, zipfile
root = sys.argv[1]
def package(entries):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name, text in entries.items():
            z.writestr(name, text)
    return buf.getvalue()
home = {"nodes": [{"name": "Home", "anchorMin": [0, 0], "anchorMax": [1, 1], "size": [0, 0],
                   "components": [{"component": "Canvas"}],
                   "children": [{"name": "Title", "size": [1200, 200],
                                 "components": [{"component": "Text", "text": "主页", "fontSize": 120}]}]}]}
files = {"TAVI/v1.0.4/RootScene.scene": package({"RootScene.scene.json": json.dumps(home, ensure_ascii=False)}),
         "TAVI/v1.0.1/words/contents.ab": package({"words/contents/contents.json": "{}"})}
assets = []
for path, data in files.items():
    os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
    open(os.path.join(root, path), "wb").write(data)
    assets.append({"path": path, "size": len(data), "md5": hashlib.md5(data).hexdigest()})
json.dump({"assets": assets}, open(os.path.join(root, "catalog.json"), "w"))
PY

start_service "$service" "$tmp/svc" "$tmp/content" "$out/service.log" --latency 4000

cd "$out"
play_tour "$tavi" "$tour" "$tmp/data" "$tmp/cache" "$out/tavi.log"
