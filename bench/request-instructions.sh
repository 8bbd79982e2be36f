#!/usr/bin/env bash
# User-space instructions per request, the relay program beside nginx, counted by valgrind's callgrind.
#
# The machine's load moves requests/s and CPU time; an instruction count does not. KIVRelay (RelWithDebInfo, built
# into build/bench/ unless KIV_BENCH_BUILD names a build directory) on a KIV_ROOT made as bench/relay-static.sh
# makes it, and nginx (one worker, master process off, sendfile, the same web root), each run under callgrind in
# turn: its counters zeroed once it answers, then `wrk -t1 -c8 -dDURATION` kept-alive GETs of the 1 KiB file, then
# a dump; over HTTP, then over TLS (the same certificate for both), where the instructions of the eight handshakes
# (everything below SSL_do_handshake) are left out so that the figure is a kept-alive request's. Printed: each
# server's instructions per request (all its threads, user space only) and the ratio relay/nginx. valgrind does
# not implement openat2, so under it the relay opens files by its fallback road (a path stat, then a readlink check
# of the opened file): the count is a little above what the relay spends on a kernel with openat2. valgrind,
# nginx-light and wrk are installed with apt-get when missing.
#
# Usage: bench/request-instructions.sh [DURATION]   (default 8 s)
set -euo pipefail

DURATION=${1:-8}
. "$(dirname "$0")/lib.sh"
BUILD=${KIV_BENCH_BUILD:-"$REPO/build/bench"}
bench_raise_fd_limit
bench_require nginx:nginx-light wrk:wrk valgrind:valgrind callgrind_annotate:valgrind
bench_build "$BUILD" "${KIV_BENCH_BUILD_TYPE:-RelWithDebInfo}" KIVRelay

PORT=$(free_port)
NGINX_PORT=$(free_port "$PORT")
NGINX_TLS_PORT=$(free_port "$PORT" "$NGINX_PORT")
ROOT=$(mktemp -d "${TMPDIR:-/tmp}/kivinstructions.XXXXXX")
SERVER_PID=""
cleanup() {
  [ -z "$SERVER_PID" ] || { kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; }
  SERVER_PID=""
  rm -rf "$ROOT"
}
trap cleanup EXIT
trap 'cleanup; exit 130' INT TERM

bench_static_relay_root "$ROOT" "$PORT"
relay=$ROOT/var/opt/KIVRelay
mkdir -p "$ROOT/nginx"
bench_static_nginx_conf "$ROOT" "$NGINX_PORT" "$NGINX_TLS_PORT" 1024 |
  sed 's/^daemon off;/daemon off;\nmaster_process off;/' > "$ROOT/nginx/nginx.conf"

# count NAME URL COMMAND...: runs COMMAND under callgrind, GETs URL under wrk, prints "NAME INSTRUCTIONS REQUESTS"
# (the instructions without the TLS handshakes').
count() {
  local name=$1 url=$2 out=$ROOT/$1.callgrind i requests total handshakes
  shift 2
  valgrind --tool=callgrind --callgrind-out-file="$out" "$@" >"$ROOT/$name.out" 2>&1 &
  SERVER_PID=$!
  i=0
  rm -f "$out" "$out".*
  until curl -sk -o /dev/null "$url"; do
    i=$((i + 1))
    if [ $i -gt 600 ] || ! kill -0 "$SERVER_PID" 2>/dev/null; then
      echo "no answer from $name at $url" >&2
      tail -n 20 "$ROOT/$name.out" >&2
      kill "$SERVER_PID" 2>/dev/null || true
      exit 1
    fi
    sleep 0.2
  done
  callgrind_control -z "$SERVER_PID" >/dev/null 2>&1
  requests=$(wrk -t1 -c8 -d"${DURATION}s" "$url" | awk '/requests in/ { print $1 }')
  callgrind_control -d "$SERVER_PID" >/dev/null 2>&1
  i=0
  until [ -s "$out.1" ] || [ $i -gt 100 ]; do i=$((i + 1)); sleep 0.2; done
  sleep 0.5
  total=$(callgrind_annotate "$out.1" 2>/dev/null | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }')
  handshakes=$(callgrind_annotate --inclusive=yes "$out.1" 2>/dev/null |
    awk '/:SSL_do_handshake / { gsub(",", "", $1); print $1; exit }')
  total=$((total - ${handshakes:-0}))
  kill "$SERVER_PID" 2>/dev/null || true
  wait "$SERVER_PID" 2>/dev/null || true
  SERVER_PID=""
  echo "$name $total $requests"
}

# measure SCHEME RELAY_PORT NGINX_PORT: both servers' lines and their ratio over SCHEME.
measure() {
  local relay_line nginx_line
  relay_line=$(LANG=C.UTF-8 KIV_ROOT=$ROOT KIV_LIBPATH=$BUILD/lib KIVClientActionMastheadPath=$relay/actionsite.afxm \
    count relay "$1://127.0.0.1:$2/1k.bin" "$BUILD/KIVRelay" -noservice)
  nginx_line=$(count nginx "$1://127.0.0.1:$3/1k.bin" \
    "$(command -v nginx || echo /usr/sbin/nginx)" -p "$ROOT/nginx" -c "$ROOT/nginx/nginx.conf")
  printf '%s\n%s\n' "$relay_line" "$nginx_line" | awk -v scheme="$1" '
    { per[$1] = $2 / $3; printf "%s, %s: %.0f instructions per request (%d requests)\n", scheme, $1, $2 / $3, $3 }
    END { printf "%s, relay/nginx: %.2f\n", scheme, per["relay"] / per["nginx"] }'
}

measure http "$PORT" "$NGINX_PORT"
measure https "$PORT" "$NGINX_TLS_PORT"
