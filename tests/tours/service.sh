# Sourced by the tour scripts: runs tavi-service on a free loopback port for the length of the
# script and plays a tour against it.
#   start_service SERVICE DATA_DIR CONTENT_DIR LOG [EXTRA_ARGS...]  -> sets $port and $svc_pid
#   play_tour TAVI TOUR DATA_DIR CACHE_DIR LOG                      -> tavi headless, trusting the CA
#   poll_until SECONDS PID CMD...                                   -> CMD's success, polled against a deadline
svc_pid=
svc_data=
# Runs CMD every 50 ms until it succeeds; fails once SECONDS of real time have passed, or as
# soon as process PID has ended (PID "-": no process to watch).
poll_until() {
  deadline=$(($(date +%s%N) / 1000000 + $1 * 1000)) watched=$2
  shift 2
  until "$@"; do
    if [ "$watched" != - ] && ! kill -0 "$watched" 2>/dev/null; then return 1; fi
    [ $(($(date +%s%N) / 1000000)) -lt "$deadline" ] || return 1
    sleep 0.05
  done
}
service_up() {
  [ -f "$svc_data/tls/ca.pem" ] && python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1)" 2>/dev/null
}
stop_service() {
  if [ -n "$svc_pid" ]; then kill "$svc_pid" 2>/dev/null || true; wait "$svc_pid" 2>/dev/null || true; fi
}

start_service() {
  service=$1 svc_data=$2 content_dir=$3 log=$4
  shift 4
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  "$service" --port "$port" --data-dir "$svc_data" --content-dir "$content_dir" "$@" 2>"$log" &
  svc_pid=$!
  poll_until 30 "$svc_pid" service_up || { echo "tavi-service did not come up" >&2; exit 1; }
}

play_tour() {
  SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy TAVI_SERVICE_HOST="127.0.0.1:$port" TAVI_CA_FILE="$svc_data/tls/ca.pem" \
    "$1" --headless --data-dir "$3" --cache-dir "$4" --script "$2" 2>"$5"
}
