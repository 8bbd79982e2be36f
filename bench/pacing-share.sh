#!/usr/bin/env bash
# The dynamic share: a download from the relay's mirror paced dynamically at PERCENT (default 50) of the path's
# bandwidth, beside an unpaced bulk download over the same bandwidth-limited link, and the paced one's share.
#
# Two network namespaces (unshare -n, each held by a sleeping process), each with a tap interface on a
# vde_switch of its own; wirefilter joins the two switches with RATE Mbit/s (default 20) each way, DELAY ms
# (default 1) of delay and a channel buffer of BUFFER bytes (default 100000). (tc's netem, which would add
# the delay on a veth pair, is missing here; a link without delay makes every path look near-infinitely fast
# to the bandwidth estimate.) The relay runs in the server namespace and serves two cached files from its
# mirror ("qvmirror/downloads/sha1/...", "_KIVRelay_HTTPServer_DynamicThrottleEnabled" on). In the client
# namespace kiv_paced_fetch (bench/PacedFetchMain.cpp: the relay's own HTTP client, which answers with the
# arrival-time back channel) fetches:
#   1. the bulk file alone, unpaced, for SECONDS (default 10): the link's capacity as TCP sees it;
#   2. the paced file alone for SECONDS (its share of an idle link), then the bulk file beside it for SECONDS
#      more: the paced download's share of the link and of the bytes of both.
# Each rate is measured from one second after its download started. Builds KIVRelay and kiv_paced_fetch in
# Release into build-bench/; needs root and unshare; vde2 and sqlite3 are installed with apt-get when missing.
# Everything started here (the relay, the fetchers, the switches, wirefilter and the two namespace holders) is
# ended by its pid; the namespaces go with their holders.
#
# Usage: bench/pacing-share.sh [PERCENT [RATE [SECONDS [DELAY [BUFFER]]]]]
set -euo pipefail

PERCENT=${1:-50}
RATE_MBIT=${2:-20}
SECONDS_PER_PHASE=${3:-10}
. "$(dirname "$0")/lib.sh"
BUILD="$REPO/build-bench"
SERVER_IP=10.249.49.1
CLIENT_IP=10.249.49.2
PORT=8049
DELAY_MS=${4:-1}
BUFFER=${5:-100000}

[ "$(id -u)" -eq 0 ] || { echo "pacing-share.sh needs root (network namespaces, tc)" >&2; exit 1; }
bench_require sqlite3:sqlite3 wirefilter:vde2
bench_build "$BUILD" Release KIVRelay kiv_paced_fetch

ROOT=$(mktemp -d "${TMPDIR:-/tmp}/kivpacingshare.XXXXXX")
NS_SERVER=""
NS_CLIENT=""
RELAY_PID=""
FETCH_PIDS=""
VDE_PIDS=""
cleanup() {
  for pid in $FETCH_PIDS $RELAY_PID; do kill "$pid" 2>/dev/null || true; done
  for pid in $FETCH_PIDS $RELAY_PID; do wait "$pid" 2>/dev/null || true; done
  for pid in $VDE_PIDS $NS_SERVER $NS_CLIENT; do kill "$pid" 2>/dev/null || true; done
  for pid in $NS_SERVER $NS_CLIENT; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$ROOT"
}
trap cleanup EXIT
trap 'cleanup; exit 130' INT TERM

# The link: a vde_switch with a tap interface in each namespace, joined by wirefilter.
unshare -n sleep infinity &
NS_SERVER=$!
unshare -n sleep infinity &
NS_CLIENT=$!
for _ in $(seq 1 50); do
  [ "$(readlink "/proc/$NS_SERVER/ns/net")" != "$(readlink /proc/self/ns/net)" ] &&
    [ "$(readlink "/proc/$NS_CLIENT/ns/net")" != "$(readlink /proc/self/ns/net)" ] && break
  sleep 0.1
done
nsenter -t "$NS_SERVER" -n vde_switch -s "$ROOT/switch-server" -t kivpace -d -p "$ROOT/switch-server.pid"
VDE_PIDS="$(cat "$ROOT/switch-server.pid")"
nsenter -t "$NS_CLIENT" -n vde_switch -s "$ROOT/switch-client" -t kivpace -d -p "$ROOT/switch-client.pid"
VDE_PIDS="$VDE_PIDS $(cat "$ROOT/switch-client.pid")"
wirefilter -v "$ROOT/switch-server:$ROOT/switch-client" -b $((RATE_MBIT * 1000000 / 8)) -d "$DELAY_MS" \
  -c "$BUFFER" --daemon --pidfile "$ROOT/wirefilter.pid"
for _ in $(seq 1 50); do [ -s "$ROOT/wirefilter.pid" ] && break; sleep 0.1; done
VDE_PIDS="$VDE_PIDS $(cat "$ROOT/wirefilter.pid")"
in_server() { nsenter -t "$NS_SERVER" -n "$@"; }
in_client() { nsenter -t "$NS_CLIENT" -n "$@"; }
in_server ip addr add "$SERVER_IP/24" dev kivpace
in_client ip addr add "$CLIENT_IP/24" dev kivpace
for side in in_server in_client; do
  $side ip link set lo up
  $side ip link set kivpace up
done

# The relay's root, as bench/pacing.sh makes it.
relay=$ROOT/var/opt/KIVRelay
client=$ROOT/var/opt/KIVClient
www=$relay/wwwrootkiv
mkdir -p "$www/qvmirror/downloads/sha1" "$client" "$ROOT/var/log" "$ROOT/files"
setting() { printf '[Software\\Tavrix\\TrennavarClient\\Settings\\Client\\_KIVRelay_%s]\nvalue = %s\n\n' "$1" "$2"; }
{
  printf '[Software\\Tavrix\\Trennavar Server\\GlobalOptions]\nStoragePath = %s\n\n' "$relay"
  printf '[Software\\Tavrix\\TrennavarClient\\GlobalOptions]\nStoragePath = %s\n\n' "$client"
  setting HTTPServer_PortNumber "$PORT"
  setting HTTPServer_BindAddressList "$SERVER_IP"
  setting HTTPServer_DynamicThrottleEnabled 1
} > "$relay/kivrelay.config"
: > "$client/kivclient.config"
"$REPO/tools/pki/make-dev-masthead.sh" "$relay/actionsite.afxm" >/dev/null
echo small > "$www/small.txt"

# Each file carries more than its phases can move at the link's full rate.
BYTES=$((RATE_MBIT * 1000000 / 8 * SECONDS_PER_PHASE * 3))
declare -A HASH
cache_rows=""
add_file() { # NAME BYTES
  head -c "$2" /dev/urandom > "$ROOT/files/$1"
  local sha1 sha256
  sha1=$(sha1sum "$ROOT/files/$1" | cut -d' ' -f1)
  sha256=$(sha256sum "$ROOT/files/$1" | cut -d' ' -f1)
  mv "$ROOT/files/$1" "$www/qvmirror/downloads/sha1/$sha1"
  HASH[$1]=$sha1
  cache_rows+="insert into FILES values ('$www/qvmirror/downloads/sha1/$sha1', cast('$sha1' as blob), cast('$sha256' as blob), $2, cast((julianday('now') - 2440587.5) * 86400000000 as integer), cast((julianday('now') - 2440587.5) * 86400000000 as integer));"
}
add_file paced.bin "$BYTES"
add_file bulk.bin "$BYTES"
mkdir -p "$relay/Mirror Server/config"
sqlite3 "$relay/Mirror Server/config/DownloadCache.db" \
  "CREATE TABLE FILES(    Path         TEXT    NOT NULL,    SHA1         TEXT    NOT NULL,    SHA256       TEXT    NOT NULL,    Size         INTEGER NOT NULL,    LastIndexed  INTEGER NOT NULL,    LastAccessed INTEGER NOT NULL); $cache_rows"

export LANG=C.UTF-8 KIV_ROOT=$ROOT KIV_LIBPATH=$BUILD/lib KIVClientActionMastheadPath=$relay/actionsite.afxm
nsenter -t "$NS_SERVER" -n "$BUILD/KIVRelay" -noservice >/dev/null 2>&1 &
RELAY_PID=$!
i=0
until in_client curl -s -o /dev/null "http://$SERVER_IP:$PORT/small.txt"; do
  i=$((i + 1))
  [ $i -gt 600 ] && { echo "the relay did not start" >&2; cat "$ROOT/var/log/KIVRelay.log" >&2; exit 1; }
  sleep 0.1
done
url() { echo "http://$SERVER_IP:$PORT/qvmirror/downloads/sha1/${HASH[$1]}"; }

# fetch NAME PERCENT OUT: a fetcher in the client namespace, in the background; its pid in FETCH_PID.
fetch() {
  nsenter -t "$NS_CLIENT" -n "$BUILD/kiv_paced_fetch" "$(url "$1")" "$2" > "$3" &
  FETCH_PID=$!
  FETCH_PIDS="$FETCH_PIDS $FETCH_PID"
}
stop_fetch() { kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }
now_us() { date +%s%6N; }
# rate OUT FROM TO: bytes per second between two wall-clock instants (µs), from the samples at or before each.
rate() {
  awk -v a="$2" -v b="$3" '$1 != "end" && $1 <= a { x = $2; ta = $1 } $1 != "end" && $1 <= b { y = $2; tb = $1 }
    END { if (tb <= ta) print 0; else printf "%.0f\n", (y - x) / ((tb - ta) / 1e6) }' "$1"
}
settle=1000000
phase=$((SECONDS_PER_PHASE * 1000000))

fetch bulk.bin 0 "$ROOT/alone.out"
t0=$(now_us)
sleep $((SECONDS_PER_PHASE + 1))
stop_fetch "$FETCH_PID"
capacity=$(rate "$ROOT/alone.out" $((t0 + settle)) $((t0 + settle + phase)))

fetch paced.bin "$PERCENT" "$ROOT/paced.out"
paced_pid=$FETCH_PID
t1=$(now_us)
sleep $((SECONDS_PER_PHASE + 1))
fetch bulk.bin 0 "$ROOT/bulk.out"
bulk_pid=$FETCH_PID
t2=$(now_us)
sleep $((SECONDS_PER_PHASE + 1))
stop_fetch "$paced_pid"
stop_fetch "$bulk_pid"
grep -q . "$ROOT/paced.out" || { echo "the paced download received nothing" >&2; exit 1; }
# KEEP=DIR keeps the fetchers' samples ("<µs> <bytes>" lines) for a closer look.
[ -n "${KEEP:-}" ] && cp "$ROOT"/*.out "$KEEP"/
paced_alone=$(rate "$ROOT/paced.out" $((t1 + settle)) $((t1 + settle + phase)))
paced_shared=$(rate "$ROOT/paced.out" $((t2 + settle)) $((t2 + settle + phase)))
bulk_shared=$(rate "$ROOT/bulk.out" $((t2 + settle)) $((t2 + settle + phase)))

rtt=$(in_client curl -s -o /dev/null -w '%{time_connect}' "http://$SERVER_IP:$PORT/small.txt")
echo "Link: ${RATE_MBIT} Mbit/s, wirefilter delay ${DELAY_MS} ms, buffer ${BUFFER} B (connect ${rtt} s);" \
  "paced download asks for ${PERCENT}%; ${SECONDS_PER_PHASE} s per phase"
printf '%-34s %14s %10s\n' measure "B/s" "share"
awk -v c="$capacity" -v pa="$paced_alone" -v ps="$paced_shared" -v bs="$bulk_shared" 'BEGIN {
  printf "%-34s %14d %10s\n", "bulk alone (capacity)", c, "100%"
  printf "%-34s %14d %9.1f%%\n", "paced alone", pa, pa / c * 100
  printf "%-34s %14d %9.1f%%\n", "paced beside bulk", ps, ps / c * 100
  printf "%-34s %14d %9.1f%%\n", "bulk beside paced", bs, bs / c * 100
  printf "%-34s %14s %9.1f%%\n", "paced share of both", "", ps / (ps + bs) * 100
}'
