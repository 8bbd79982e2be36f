#!/usr/bin/env bash
# One address that reconnects at once beside another's kept-alive clients: the relay beside nginx.
#
# KIVRelay (Release, into build-bench/ unless KIV_BENCH_BUILD names a build directory) with its defaults for the
# table (MaxConnections 2048, MaxConnectionsPerAddress 256), and nginx (nginx-light, one worker) with
# "limit_conn 256" per client address, serve the same 1 KiB file on plain HTTP. Each server runs alone on core
# SERVER_CORE (default 0, taskset); the load (kiv_hostile_clients flood, bench/HostileClientsMain.cpp) on
# LOAD_CORES (default 1-3). The load: 64 kept-alive connections from 127.0.0.3 for DURATION seconds alone, then
# beside 1,000 connections from 127.0.0.2 that reconnect as soon as they are closed, reset or refused; then one
# new client from 127.0.0.4. Printed for each server: the 64's requests alone and flooded, what they kept
# (flooded/alone; their share of the table is 64/(64+256) = 0.20), their p99.9 in both, the flood's requests and
# connections, the new client's status and time; then the relay's kept over nginx's. PAIRS rounds (default 3).
#
# Usage: bench/flood-reconnects.sh [DURATION [PAIRS]]
set -euo pipefail

DURATION=${1:-10}
PAIRS=${2:-3}
SERVER_CORE=${SERVER_CORE:-0}
LOAD_CORES=${LOAD_CORES:-1-3}
. "$(dirname "$0")/lib.sh"
BUILD=${KIV_BENCH_BUILD:-"$REPO/build-bench"}
bench_raise_fd_limit
bench_require nginx:nginx-light
bench_build "$BUILD" "${KIV_BENCH_BUILD_TYPE:-Release}" KIVRelay kiv_hostile_clients

PORT=$(free_port)
NGINX_PORT=$(free_port "$PORT")
ROOT=$(mktemp -d "${TMPDIR:-/tmp}/kivrelayflood.XXXXXX")
bench_trap_pair_cleanup

bench_static_relay_root "$ROOT" "$PORT"
relay=$ROOT/var/opt/KIVRelay
# The relay's own defaults for the table, not the static bench's.
bench_relay_table_defaults "$relay/kivrelay.config"
mkdir -p "$ROOT/nginx"
bench_nginx_limit_conn_conf "$ROOT/nginx" 4096 "$relay" "$NGINX_PORT"

bench_start_pinned_pair "$BUILD" "$SERVER_CORE" "$PORT" "$NGINX_PORT"

# round NAME PORT: one run of the load; prints "NAME kept alone flooded p999alone p999flooded flood opened status us".
round() {
  local out
  out=$(taskset -c "$LOAD_CORES" "$BUILD/kiv_hostile_clients" flood "$2" "$DURATION")
  echo "$out" | awk -v name="$1" '
    $1 == "alone" { a = $2; pa = $3 } $1 == "flooded" { f = $2; pf = $3 } $1 == "flood" { fr = $2; fo = $3 }
    $1 == "newcomer" { s = $2; t = $3 }
    END { printf "%s %.3f %d %d %d %d %d %d %d %d\n", name, a ? f / a : 0, a, f, pa, pf, fr, fo, s, t }'
}
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg); server core $SERVER_CORE, load cores $LOAD_CORES, ${DURATION}s a window"
printf '%-6s %6s %9s %9s %10s %10s %9s %9s %6s %9s\n' server kept alone flooded p999_alone p999_flood \
  flood_req flood_conn status new_us
: > "$ROOT/ratios"
for pair in $(seq 1 "$PAIRS"); do
  r=$(round relay "$PORT"); n=$(round nginx "$NGINX_PORT")
  printf '%-6s %6s %9s %9s %10s %10s %9s %9s %6s %9s\n' $r
  printf '%-6s %6s %9s %9s %10s %10s %9s %9s %6s %9s\n' $n
  awk -v r="$(echo "$r" | cut -d' ' -f2)" -v n="$(echo "$n" | cut -d' ' -f2)" \
    'BEGIN { printf "%.3f\n", (n > 0 ? r / n : 0) }' >> "$ROOT/ratios"
done
echo "kept, relay/nginx per pair: $(tr '\n' ' ' < "$ROOT/ratios")"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
