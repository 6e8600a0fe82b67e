# Sourced by tour scripts: the learner's phone. Waits for the tour's screenshot of the login
# panel, reads the QR code back from it with zbarimg, checks that it is the phone page of the
# service on $port, opens it and presses its confirm button: a form post to the page + "/confirm"
# with the page's token, the cookie the page set and the page's own origin, as a browser sends it.
#   confirm_login PNG TAVI_PID CA_FILE   (needs $port from start_service)
confirm_login() {
  png=$1 pid=$2 ca=$3
  command -v zbarimg >/dev/null || { echo "phone: zbarimg is missing (scripts/setup installs zbar-tools)" >&2; return 1; }
  # The tour's pictures appear whole (written under another name, then renamed).
  poll_until 120 "$pid" test -s "$png" || { echo "phone: the login panel was never photographed" >&2; return 1; }
  url=$(zbarimg --quiet --raw "$png" | head -1)
  echo "phone: the code reads $url"
  confirm_url "$url" "$ca"
}

# Opens the phone page URL and confirms it.
#   confirm_url URL CA_FILE   (needs $port from start_service)
confirm_url() {
  url=$1 ca=$2
  case "$url" in
    "https://127.0.0.1:$port/ott/scan/"?*) ;;
    *) echo "phone: the code is not this service's phone page: '$url'" >&2; return 1 ;;
  esac
  jar=$(mktemp) html=$(mktemp)
  page=$(curl -sS --cacert "$ca" -c "$jar" -o "$html" -w '%{http_code}' "$url")
  [ "$page" = 200 ] || { echo "phone: the phone page answers $page" >&2; rm -f "$jar" "$html"; return 1; }
  token=$(sed -n 's/.*name="form_token" value="\([^"]*\)".*/\1/p' "$html" | head -1)
  [ -n "$token" ] || { echo "phone: the phone page has no confirm form" >&2; rm -f "$jar" "$html"; return 1; }
  confirm=$(curl -sS --cacert "$ca" -b "$jar" -c "$jar" -o /dev/null -w '%{http_code}' -H "Origin: https://127.0.0.1:$port" \
    -H 'Sec-Fetch-Site: same-origin' --data "form_token=$token" "$url/confirm")
  # The phone keeps its cookies when asked to (the report reads them later).
  if [ -n "${phone_jar:-}" ]; then cp "$jar" "$phone_jar"; fi
  rm -f "$jar" "$html"
  [ "$confirm" = 200 ] || { echo "phone: confirming answers $confirm" >&2; return 1; }
}

# Logs the TV's data folder in before tavi starts, through tavi-cli's QR login (the URL it
# prints confirmed here), so tavi resumes that login as after an earlier run.
#   login_by_cli TAVI_CLI DATA_DIR CA_FILE LOG   (needs $port) -> sets $account
login_by_cli() {
  cli=$1 data=$2 ca=$3 log=$4
  TAVI_SERVICE_HOST="127.0.0.1:$port" TAVI_CA_FILE="$ca" "$cli" login-qr --data-dir "$data" >"$log" 2>&1 &
  cli_pid=$!
  poll_until 30 "$cli_pid" grep -q '^Scan the code with a phone, or open: ' "$log" ||
    { echo "phone: tavi-cli login-qr showed no code ($log)" >&2; return 1; }
  url=$(sed -n 's/^Scan the code with a phone, or open: //p' "$log")
  confirm_url "$url" "$ca" || return 1
  wait "$cli_pid" || { echo "phone: tavi-cli login-qr failed ($log)" >&2; return 1; }
  account=$(sed -n 's/^Logged in: account //p' "$log")
  [ -n "$account" ] || { echo "phone: no account in $log" >&2; return 1; }
}
