#!/usr/bin/env bash
# Answers nobody reads: 2,100 GETs of a 10 MiB file, each client with a 4 KiB receive buffer and never reading,
# from 9 addresses (233 each, under the per-address cap) and from 250; meanwhile new clients from another address
# (127.0.0.250), one after another: NEWCOMERS plain GETs of a 1 KiB file, as many over TLS and as many 1 KiB reports
# (POST PostResults). Printed per relay and case: the new clients answered 200 of those sent, and what the load
# saw at its end (connected, answers begun, connections the relay had closed).
#
# KIVRelay (Release, into build-bench/ unless KIV_BENCH_BUILD names a build directory) with its defaults for the
# table (MaxConnections 2048, MaxConnectionsPerAddress 256). KIV_BENCH_BEFORE names a second build directory (an
# earlier relay) run the same way first, so that both stand in one run. The load is kiv_hostile_clients unread
# (bench/HostileClientsMain.cpp); the new clients are curl.
#
# The load holds its connections until the new clients are done (HOLD_SECONDS at most, default 300).
#
# Usage: bench/unread-answers.sh [HOLD_SECONDS [NEWCOMERS]]
set -euo pipefail

HOLD=${1:-300}
NEWCOMERS=${2:-20}
. "$(dirname "$0")/lib.sh"
BUILD=${KIV_BENCH_BUILD:-"$REPO/build-bench"}
bench_raise_fd_limit
bench_build "$BUILD" "${KIV_BENCH_BUILD_TYPE:-Release}" KIVRelay kiv_hostile_clients

ROOT=$(mktemp -d "${TMPDIR:-/tmp}/kivrelayunread.XXXXXX")
LOAD_PID=""
cleanup() {
  for p in $LOAD_PID $RELAY_PID; do kill "$p" 2>/dev/null || true; done
  for p in $LOAD_PID $RELAY_PID; do wait "$p" 2>/dev/null || true; done
  LOAD_PID=""
  RELAY_PID=""
}
trap 'cleanup; rm -rf "$ROOT"' EXIT
trap 'cleanup; rm -rf "$ROOT"; exit 130' INT TERM

# newcomers KIND PORT: how many of NEWCOMERS clients of KIND (plain, tls, report) were answered 200.
newcomers() {
  local n=0 i code
  head -c 1024 /dev/urandom > "$ROOT/report.bin"
  for i in $(seq 1 "$NEWCOMERS"); do
    case $1 in
      plain) code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 10 --interface 127.0.0.250 \
        "http://127.0.0.1:$2/1k.bin" || true) ;;
      tls) code=$(curl -sk -o /dev/null -w '%{http_code}' --max-time 10 --interface 127.0.0.250 \
        "https://127.0.0.1:$2/1k.bin" || true) ;;
      report) code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 10 --interface 127.0.0.250 \
        --data-binary "@$ROOT/report.bin" -H 'Content-Type: application/octet-stream' \
        "http://127.0.0.1:$2/cgi-bin/qvtrennavar/PostResults.exe" || true) ;;
    esac
    [ "$code" = 200 ] && n=$((n + 1))
  done
  echo "$n/$NEWCOMERS"
}

# run NAME BUILD ADDRESSES: one relay of BUILD under the load from ADDRESSES addresses.
run() {
  local name=$1 build=$2 addresses=$3 port relay out plain tls report
  port=$(free_port)
  rm -rf "${ROOT:?}/r"
  mkdir -p "$ROOT/r"
  bench_static_relay_root "$ROOT/r" "$port"
  relay=$ROOT/r/var/opt/KIVRelay
  bench_relay_table_defaults "$relay/kivrelay.config"
  truncate -s 10M "$relay/wwwrootkiv/10m.bin"
  chmod 644 "$relay/wwwrootkiv/10m.bin"
  (
    export LANG=C.UTF-8 KIV_ROOT=$ROOT/r KIV_LIBPATH=$build/lib \
      KIVClientActionMastheadPath=$relay/actionsite.afxm
    exec "$build/KIVRelay" -noservice >"$ROOT/relay.out" 2>&1
  ) &
  RELAY_PID=$!
  bench_wait_for_urls "http://127.0.0.1:$port/1k.bin"
  # Before the load: the same clients on an idle relay.
  local idle
  idle="$(newcomers plain "$port") $(newcomers tls "$port") $(newcomers report "$port")"
  "$BUILD/kiv_hostile_clients" unread "$port" "$HOLD" "$addresses" 2100 > "$ROOT/load.out" &
  LOAD_PID=$!
  until grep -q '^connected' "$ROOT/load.out" 2>/dev/null; do sleep 0.2; done
  # Past the age at which an answer in progress may give way.
  sleep 3
  plain=$(newcomers plain "$port")
  tls=$(newcomers tls "$port")
  report=$(newcomers report "$port")
  kill -USR1 "$LOAD_PID" 2>/dev/null || true
  wait "$LOAD_PID" || true
  LOAD_PID=""
  out=$(awk '$1 == "unread" { print $2, $3, $4 }' "$ROOT/load.out")
  printf '%-8s %9s %-14s %7s %7s %7s %-20s\n' "$name" "$addresses" "$idle" "$plain" "$tls" "$report" "$out"
  kill "$RELAY_PID" 2>/dev/null || true
  wait "$RELAY_PID" 2>/dev/null || true
  RELAY_PID=""
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg); ${HOLD}s a load, $NEWCOMERS new clients of each kind"
printf '%-8s %9s %-14s %7s %7s %7s %-20s\n' relay addresses idle_p/t/r plain tls reports "connected/200/closed"
for addresses in 9 250; do
  [ -z "${KIV_BENCH_BEFORE:-}" ] || run before "$KIV_BENCH_BEFORE" "$addresses"
  run after "$BUILD" "$addresses"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
