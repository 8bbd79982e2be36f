#!/usr/bin/env bash
# Churn from 241 addresses beside new clients from another: the relay beside nginx.
#
# KIVRelay (Release, into build-bench/ unless KIV_BENCH_BUILD names a build directory) with its defaults for the
# table (MaxConnections 2048, MaxConnectionsPerAddress 256) and a head time-out of an hour, and nginx
# (nginx-light, one worker, 2048 connections, "limit_conn 256" per client address), both on core SERVER_CORE
# (default 0, taskset). The load on LOAD_CORES (default 1-3): 3,000 idle connections from 127.0.0.2-242, each
# opened again as soon as it is closed, no byte sent (kiv_hostile_clients churn, bench/HostileClientsMain.cpp);
# after a second NEWCOMERS (default 100) plain clients from 127.0.0.250 one after another, within DURATION
# seconds; then the same over TLS, with curl from 127.0.0.250 beside a churn without newcomers. Printed: the
# churn's connections a second and the newcomers answered, for each server.
#
# Usage: bench/churn.sh [DURATION [NEWCOMERS]]
set -euo pipefail

DURATION=${1:-30}
NEWCOMERS=${2:-100}
SERVER_CORE=${SERVER_CORE:-0}
LOAD_CORES=${LOAD_CORES:-1-3}
. "$(dirname "$0")/lib.sh"
BUILD=${KIV_BENCH_BUILD:-"$REPO/build-bench"}
bench_raise_fd_limit
bench_require nginx:nginx-light
bench_build "$BUILD" "${KIV_BENCH_BUILD_TYPE:-Release}" KIVRelay kiv_hostile_clients

PORT=$(free_port)
NGINX_PORT=$(free_port "$PORT")
NGINX_TLS_PORT=$(free_port "$PORT" "$NGINX_PORT")
ROOT=$(mktemp -d "${TMPDIR:-/tmp}/kivrelaychurn.XXXXXX")
bench_trap_pair_cleanup

bench_static_relay_root "$ROOT" "$PORT"
relay=$ROOT/var/opt/KIVRelay
bench_relay_table_defaults "$relay/kivrelay.config"
bench_relay_setting HTTPServer_ReadTimeOut 3600 >> "$relay/kivrelay.config"
mkdir -p "$ROOT/nginx"
bench_nginx_limit_conn_conf "$ROOT/nginx" 2048 "$relay" "$NGINX_PORT" "$NGINX_TLS_PORT" \
  "    client_header_timeout 3600s;"

bench_start_pinned_pair "$BUILD" "$SERVER_CORE" "$PORT" "$NGINX_PORT"

plain() {
  taskset -c "$LOAD_CORES" "$BUILD/kiv_hostile_clients" churn "$2" "$DURATION" "$NEWCOMERS" |
    awk -v name="$1" '$1 == "churn" { c = $2 } $1 == "newcomers" { a = $2; n = $3 }
      END { printf "%s plain: churn %s connections/s, %s of %s new clients answered\n", name, c, a, n }'
}
tls() {
  local churnPort=$2 url=$3 answered=0 i
  taskset -c "$LOAD_CORES" "$BUILD/kiv_hostile_clients" churn "$churnPort" $((DURATION + 5)) 0 > /dev/null &
  local load=$!
  sleep 1.5
  for i in $(seq 1 "$NEWCOMERS"); do
    code=$(taskset -c "$LOAD_CORES" curl -sk --max-time 30 --interface 127.0.0.250 -o /dev/null -w '%{http_code}' \
      "$url" || true)
    [ "$code" = 200 ] && answered=$((answered + 1))
  done
  kill "$load" 2>/dev/null || true
  wait "$load" 2>/dev/null || true
  echo "$1 TLS: $answered of $NEWCOMERS new clients answered"
}
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg); server core $SERVER_CORE, load cores $LOAD_CORES"
plain relay "$PORT"
plain nginx "$NGINX_PORT"
tls relay "$PORT" "https://127.0.0.1:$PORT/1k.bin"
tls nginx "$NGINX_TLS_PORT" "https://127.0.0.1:$NGINX_TLS_PORT/1k.bin"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
