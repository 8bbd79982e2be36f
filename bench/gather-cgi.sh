#!/usr/bin/env bash
# Directory answers of the gather CGI under load: a KIVRelay (RelWithDebInfo, build/bench/) gathers a signed site of
# FILES files from a loopback parent (kiv_site_gather_bench serving version 1 and answering the relay's version
# questions with it), then wrk -t2 -c64 asks it for the site's directory, once as a child that is up to date
# ("content-length: 0", no body) and once as a child without the site (the whole compressed list), beside nginx
# serving the same list file as a static file. Each case runs ROUNDS rounds of DURATION seconds alternating with
# nginx; the best round counts.
# nginx-light and wrk are installed with apt-get when missing.
#
# Usage: bench/gather-cgi.sh [DURATION [ROUNDS [FILES]]]
set -euo pipefail

DURATION=${1:-10}
ROUNDS=${2:-2}
FILES=${3:-1000}
. "$(dirname "$0")/lib.sh"
BUILD=${KIV_BENCH_BUILD:-"$REPO/build/bench"}
bench_raise_fd_limit

bench_require nginx:nginx-light wrk:wrk
bench_build "$BUILD" "${KIV_BENCH_BUILD_TYPE:-RelWithDebInfo}" KIVRelay kiv_site_gather_bench

ROOT=$(mktemp -d "${TMPDIR:-/tmp}/kivgathercgibench.XXXXXX")
RELAY_PID="" NGINX_PID="" PARENT_PID=""
cleanup() {
  for pid in $RELAY_PID $NGINX_PID $PARENT_PID; do kill "$pid" 2>/dev/null || true; done
  for pid in $RELAY_PID $NGINX_PID $PARENT_PID; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$ROOT"
}
trap cleanup EXIT
trap 'cleanup; exit 130' INT TERM

PORT=$(free_port)
PARENT_PORT=$(free_port)
NGINX_PORT=$(free_port)
relay=$ROOT/var/opt/KIVRelay
client=$ROOT/var/opt/KIVClient
mkdir -p "$relay/wwwrootkiv" "$client" "$ROOT/var/log" "$ROOT/parent" "$ROOT/nginx/root"
chmod 755 "$ROOT" "$ROOT/nginx" "$ROOT/nginx/root"  # the nginx worker runs as an unprivileged user
setting() { printf '[Software\\Tavrix\\TrennavarClient\\Settings\\Client\\%s]\nvalue = %s\n\n' "$1" "$2"; }
{
  printf '[Software\\Tavrix\\Trennavar Server\\GlobalOptions]\nStoragePath = %s\n\n' "$relay"
  printf '[Software\\Tavrix\\TrennavarClient\\GlobalOptions]\nStoragePath = %s\n\n' "$client"
  setting _KIVRelay_HTTPServer_PortNumber "$PORT"
  setting _KIVRelay_HTTPServer_BindAddressList 127.0.0.1
  setting __Relay_Control_Server1 "http://127.0.0.1:$PARENT_PORT"
  setting _KIVGather_Comm_ParentRelayURL "http://127.0.0.1:$PARENT_PORT/cgi-bin/kivgather.exe"
} > "$relay/kivrelay.config"
: > "$client/kivclient.config"

# The masthead's owner signs the site; its certificates come out of the masthead.
"$REPO/tools/pki/make-dev-masthead.sh" "$relay/actionsite.afxm" >/dev/null 2>&1
openssl smime -pk7out -in "$relay/actionsite.afxm" | openssl pkcs7 -print_certs -out "$ROOT/certs.pem"
awk -v dir="$ROOT" '/BEGIN CERT/{n++} {print > (dir "/cert" n ".pem")}' "$ROOT/certs.pem"
owner=$(for c in "$ROOT"/cert[0-9].pem; do
  openssl x509 -in "$c" -noout -subject | grep -q "Site Owner" && echo "$c"; done | head -n 1)
site=http://relay.example.test:52311/cgi-bin/kivgather.exe/opsite1

export LANG=C.UTF-8 KIV_ROOT=$ROOT KIV_LIBPATH=$BUILD/lib KIVClientActionMastheadPath=$relay/actionsite.afxm
KIV_BENCH_SERVE_ONLY=1 "$BUILD/kiv_site_gather_bench" "$ROOT/parent" "$FILES" $((FILES * 1024)) "$owner" \
  "$REPO/tools/pki/dev/owner.key.pem" "$ROOT/certs.pem" "$site" "$PARENT_PORT" > "$ROOT/parent.out" &
PARENT_PID=$!
for _ in $(seq 600); do grep -q serving "$ROOT/parent.out" 2>/dev/null && break; sleep 0.1; done
"$BUILD/KIVRelay" -noservice >/dev/null 2>&1 &
RELAY_PID=$!

cgi="http://127.0.0.1:$PORT/cgi-bin/qvtrennavar/KIVGatherMirror.exe?url=$site"
status() { curl -s -o /dev/null -D - -A "Tavrix KIVGather" "$cgi" | tr -d '\r' | awk -F': ' 'tolower($1) == "x-kiv-gather-mirror-status" { print $2 }'; }
for i in $(seq 1200); do
  [ "$(status 2>/dev/null)" = "1,1" ] && break
  [ "$i" -eq 1200 ] && { echo "the relay did not gather the site" >&2; tail -n 20 "$ROOT/var/log/KIVRelay.log" >&2; exit 1; }
  sleep 0.1
done
folder=$(ls -d "$relay"/wwwrootkiv/qvmirror/qvsites/trennavarmirror_*_1)
cp "$folder/__sdirlistc" "$ROOT/nginx/root/list"
echo "gather CGI: $FILES files, list $(stat -c %s "$folder/__sdirlistc") bytes"

{
  bench_nginx_conf "$ROOT/nginx" 4096
  cat <<CONF
    sendfile on;
    server { listen 127.0.0.1:$NGINX_PORT; root $ROOT/nginx/root; }
}
CONF
} > "$ROOT/nginx/nginx.conf"
bench_nginx_start "$ROOT/nginx"
NGINX_PID=$!
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$NGINX_PORT/list" && break; sleep 0.1; done

to_us() {
  echo "$1" | awk '{ v = $1 + 0; u = $1; gsub(/[0-9.]/, "", u);
    m = 1; if (u == "ms") m = 1000; else if (u == "s") m = 1000000; printf "%.0f", v * m }'
}
# run URL [HEADER...]: sets RPS and P99 (microseconds). wrk's non-2xx answers and socket errors are shown: a
# connection the relay did not keep is counted as a read error.
run() {
  local url=$1; shift
  local args=()
  for h in "$@"; do args+=(-H "$h"); done
  out=$(timeout $((DURATION + 30)) wrk -t2 -c64 -d"${DURATION}s" --latency "${args[@]}" "$url")
  RPS=$(echo "$out" | awk '/^Requests\/sec:/ { print $2 }')
  P99=$(to_us "$(echo "$out" | awk '$1 == "99%" { print $2 }')")
  errors=$(echo "$out" | awk '/Non-2xx|Socket errors/ { print }')
  [ -n "$errors" ] && echo "  $errors" >&2
  return 0
}
printf '%-12s %-9s %12s %10s\n' answer server "requests/s" "p99 (us)"
compare() { # NAME HEADER...
  local name=$1; shift
  K_RPS=0; N_RPS=0
  for _ in $(seq "$ROUNDS"); do
    run "$cgi" "User-Agent: Tavrix KIVGather" "$@"
    if awk -v a="$RPS" -v b="$K_RPS" 'BEGIN { exit !(a > b) }'; then K_RPS=$RPS; K_P99=$P99; fi
    run "http://127.0.0.1:$NGINX_PORT/list"
    if awk -v a="$RPS" -v b="$N_RPS" 'BEGIN { exit !(a > b) }'; then N_RPS=$RPS; N_P99=$P99; fi
  done
  printf '%-12s %-9s %12s %10s\n' "$name" KIVRelay "$K_RPS" "$K_P99"
  printf '%-12s %-9s %12s %10s\n' "$name" nginx "$N_RPS" "$N_P99"
  awk -v kr="$K_RPS" -v nr="$N_RPS" -v kp="$K_P99" -v np="$N_P99" -v n="$name" \
    'BEGIN { printf "%-12s %-9s %12.3f %10.3f\n", n, "ratio", kr / nr, kp / np }'
}
# KIV_BENCH_PROBE=command: run it (with CGI_URL and RELAY_PID set) in place of the comparison, to profile.
if [ -n "${KIV_BENCH_PROBE:-}" ]; then CGI_URL=$cgi RELAY_PID=$RELAY_PID bash -c "$KIV_BENCH_PROBE"; exit 0; fi
compare up-to-date "x-tavrix-client-valid: true" "x_tavrix_client_site_version: 1"
compare full-list "x_tavrix_directory: signed" "x_tavrix_client_site_version: 0"
