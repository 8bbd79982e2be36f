#!/usr/bin/env bash
# The honest 64 beside a reconnecting flood, looked at for the one request that waits: the load of
# bench/flood-reconnects.sh (kiv_hostile_clients flood: 64 kept-alive connections from 127.0.0.3 alone, then beside
# 1,000 from 127.0.0.2 that reconnect at once when closed, reset or refused) against the relay alone, with the
# kernel's own counts of what it dropped meanwhile (nstat: connections the listener's accept queue had no room
# for, SYNs dropped, SYNs and SYN-ACKs sent again). Printed per relay and round: what the 64 kept (flooded/alone,
# their share of the table is 64/(64+256) = 0.20), their p99.9 beside the flood, the longest any of their requests
# waited, and the kernel's counts.
#
# KIVRelay (Release, into build-bench/ unless KIV_BENCH_BUILD names a build directory) with its table defaults;
# KIV_BENCH_BEFORE names a second build directory (an earlier relay) run first in each round, so that both stand
# in one run. Server on SERVER_CORE (default 0), load on LOAD_CORES (default 1-3).
#
# Usage: bench/flood-waits.sh [DURATION [ROUNDS]]
set -euo pipefail

DURATION=${1:-10}
ROUNDS=${2:-3}
SERVER_CORE=${SERVER_CORE:-0}
LOAD_CORES=${LOAD_CORES:-1-3}
. "$(dirname "$0")/lib.sh"
BUILD=${KIV_BENCH_BUILD:-"$REPO/build-bench"}
bench_raise_fd_limit
bench_build "$BUILD" "${KIV_BENCH_BUILD_TYPE:-Release}" KIVRelay kiv_hostile_clients

ROOT=$(mktemp -d "${TMPDIR:-/tmp}/kivrelayfloodwaits.XXXXXX")
cleanup() {
  [ -z "$RELAY_PID" ] || { kill "$RELAY_PID" 2>/dev/null || true; wait "$RELAY_PID" 2>/dev/null || true; }
  RELAY_PID=""
}
RELAY_PID=""
trap 'cleanup; rm -rf "$ROOT"' EXIT
trap 'cleanup; rm -rf "$ROOT"; exit 130' INT TERM

counter() { nstat -az "$1" 2>/dev/null | awk -v n="$1" '$1 == n { print $2 }'; }
COUNTERS="TcpExtListenOverflows TcpExtListenDrops TcpExtTCPReqQFullDrop TcpExtTCPSynRetrans"

# round NAME BUILD: one load against a fresh relay of BUILD.
round() {
  local name=$1 build=$2 port relay out c before=() after=() i=0
  port=$(free_port)
  rm -rf "${ROOT:?}/r"
  mkdir -p "$ROOT/r"
  bench_static_relay_root "$ROOT/r" "$port"
  relay=$ROOT/r/var/opt/KIVRelay
  bench_relay_table_defaults "$relay/kivrelay.config"
  (
    export LANG=C.UTF-8 KIV_ROOT=$ROOT/r KIV_LIBPATH=$build/lib KIVClientActionMastheadPath=$relay/actionsite.afxm
    exec taskset -c "$SERVER_CORE" "$build/KIVRelay" -noservice >"$ROOT/relay.out" 2>&1
  ) &
  RELAY_PID=$!
  bench_wait_for_urls "http://127.0.0.1:$port/1k.bin"
  for c in $COUNTERS; do before+=("$(counter "$c")"); done
  out=$(taskset -c "$LOAD_CORES" "$BUILD/kiv_hostile_clients" flood "$port" "$DURATION")
  for c in $COUNTERS; do after+=("$(counter "$c")"); done
  local deltas=""
  for c in $COUNTERS; do deltas+=" $((${after[$i]:-0} - ${before[$i]:-0}))"; i=$((i + 1)); done
  echo "$out" | awk -v name="$name" -v d="$deltas" '
    $1 == "alone" { a = $2 } $1 == "flooded" { f = $2; pf = $3 } $1 == "longest" { l = $2 }
    END { split(d, k, " "); printf "%-7s %6.3f %9d %9d %10d %10d %9d %9d %9d %9d\n", name, a ? f / a : 0, a, f, pf, l,
          k[1], k[2], k[3], k[4] }'
  cleanup
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg); server core $SERVER_CORE, load cores $LOAD_CORES, ${DURATION}s a window"
printf '%-7s %6s %9s %9s %10s %10s %9s %9s %9s %9s\n' relay kept alone flooded p999_us longest_us \
  overflows drops reqqfull synretr
for r in $(seq 1 "$ROUNDS"); do
  [ -z "${KIV_BENCH_BEFORE:-}" ] || round before "$KIV_BENCH_BEFORE"
  round after "$BUILD"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
