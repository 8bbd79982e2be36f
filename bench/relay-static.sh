#!/usr/bin/env bash
# The relay program itself beside nginx on static files, under wrk.
#
# KIVRelay (Release, built into build-bench/ unless KIV_BENCH_BUILD names a build directory, KIV_BENCH_BUILD_TYPE
# its type) runs under a temporary KIV_ROOT with plain HTTP and TLS on one loopback port, the development PKI's
# relay certificate (with its chain), MaxConnections 20000 and no per-address cap. nginx (Debian's nginx-light: one
# worker, sendfile, keep-alive, TLS 1.2 and 1.3) serves the same web root on a plain and a TLS port with the same
# certificate and key. Both take the machine's OpenSSL defaults (its groups among them). For each case,
# PAIRS pairs (default 3) of runs, the relay's then nginx's, each wrk -t2 -cN -dDURATION (default 10 s; over TLS
# N/250 s longer, the time wrk takes to open its connections) --timeout 10s --latency; per pair the ratio
# relay/nginx of requests/s (bytes/s for the 10 MiB file), of the 99th-percentile latency and of CPU time per
# request (user + system of the whole server process, from /proc); printed are the median ratio and the range
# over the pairs, then each run's figures. Cases: 1 KiB over HTTP and HTTPS at each of CONNECTIONS (default
# "64 1000 5000 10000"), a new TLS connection per request at 64 (a wrk script sending "Connection: close"), and
# 10 MiB over HTTP and HTTPS at each of LARGE_CONNECTIONS (default "64"). The load average before and after is printed: other work on the machine moves
# requests/s and p99 more than CPU per request.
# Then a crowd: BURSTS (default "5000 10000") new TLS connections at once, wrk run for DURATION exactly (not
# longer by the time the connections take to open), so that what counts is how soon the server answers while
# it still has handshakes to do.
# KIV_BENCH_RELAY_CPUS, KIV_BENCH_NGINX_CPUS and KIV_BENCH_WRK_CPUS (taskset lists, e.g. 3, 4 and 5-8) pin each
# server and wrk to cores of their own; unset, all share the cores the script runs on. KIV_BENCH_CASES picks
# cases among "http https close large burst" (default all).
# nginx-light and wrk are installed with apt-get when missing.
#
# Usage: bench/relay-static.sh [DURATION [PAIRS [CONNECTIONS]]]
set -euo pipefail

DURATION=${1:-10}
PAIRS=${2:-3}
CONNECTIONS=${3:-"64 1000 5000 10000"}
BURSTS=${BURSTS:-"5000 10000"}
LARGE_CONNECTIONS=${LARGE_CONNECTIONS:-64}
CASES=${KIV_BENCH_CASES:-"http https close large burst"}
has_case() { [[ " $CASES " == *" $1 "* ]]; }
. "$(dirname "$0")/lib.sh"
BUILD=${KIV_BENCH_BUILD:-"$REPO/build-bench"}
# wrk and both servers each hold a socket per connection: up to 10000 by default.
bench_raise_fd_limit

bench_require nginx:nginx-light wrk:wrk
bench_build "$BUILD" "${KIV_BENCH_BUILD_TYPE:-Release}" KIVRelay

PORT=$(free_port)
NGINX_PORT=$(free_port "$PORT")
NGINX_TLS_PORT=$(free_port "$PORT" "$NGINX_PORT")

ROOT=$(mktemp -d "${TMPDIR:-/tmp}/kivrelaystatic.XXXXXX")
bench_trap_pair_cleanup

bench_static_relay_root "$ROOT" "$PORT"
relay=$ROOT/var/opt/KIVRelay
web=$relay/wwwrootkiv
mkdir -p "$ROOT/nginx"
head -c 10485760 /dev/urandom > "$web/10m.bin"

bench_static_nginx_conf "$ROOT" "$NGINX_PORT" "$NGINX_TLS_PORT" 20000 20000 > "$ROOT/nginx/nginx.conf"
printf 'wrk.headers["Connection"] = "close"\n' > "$ROOT/close.lua"

bench_start_servers "$BUILD" "${KIV_BENCH_RELAY_CPUS:-}" "${KIV_BENCH_NGINX_CPUS:-}"
wait_url() {
  local i=0
  until curl -sk -o /dev/null "$1"; do
    i=$((i + 1))
    if [ $i -gt 600 ] || ! kill -0 "$2" 2>/dev/null; then
      echo "no answer from $1" >&2
      cat "$ROOT/var/log/KIVRelay.log" "$ROOT/nginx/error.log" >&2 2>/dev/null || true
      exit 1
    fi
    sleep 0.1
  done
}
wait_url "http://127.0.0.1:$PORT/1k.bin" "$RELAY_PID"
wait_url "https://127.0.0.1:$PORT/1k.bin" "$RELAY_PID"
wait_url "http://127.0.0.1:$NGINX_PORT/1k.bin" "$NGINX_PID"
wait_url "https://127.0.0.1:$NGINX_TLS_PORT/1k.bin" "$NGINX_PID"
NGINX_WORKER=$(pgrep -P "$NGINX_PID" | head -n 1)
TICK=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }
# Stops the bench with what the servers left when one of them has ended.
check_servers() {
  kill -0 "$RELAY_PID" 2>/dev/null && kill -0 "$NGINX_WORKER" 2>/dev/null && return 0
  local status=running
  kill -0 "$RELAY_PID" 2>/dev/null || { wait "$RELAY_PID" && status=0 || status=$?; RELAY_PID=""; }
  echo "a server ended during: $1 (relay: $status); the relay's output and log, nginx's errors:" >&2
  tail -n 20 "$ROOT/relay.out" "$ROOT/var/log/KIVRelay.log" "$ROOT/nginx/error.log" >&2 2>/dev/null || true
  exit 1
}
to_bytes() {
  echo "$1" | awk '{ v = $1 + 0; u = $1; gsub(/[0-9.]/, "", u);
    m = 1; if (u == "KB") m = 1024; else if (u == "MB") m = 1048576; else if (u == "GB") m = 1073741824;
    printf "%.0f", v * m }'
}
to_us() {
  echo "$1" | awk '{ v = $1 + 0; u = $1; gsub(/[0-9.]/, "", u);
    m = 1; if (u == "ms") m = 1000; else if (u == "s") m = 1000000; else if (u == "m") m = 60000000;
    printf "%.0f", v * m }'
}

# settle URL: waits (at most 70 s) until fewer than 1,000 connections to the URL's port are in TIME-WAIT: a run
# of thousands of connections leaves as many for a minute, and the next runs to that port would find its
# ephemeral ports used up (wrk counts connect errors, and the connections that do open trickle in).
settle() {
  local port=${1##*:}
  port=${port%%/*}
  local i=0
  while [ $i -lt 70 ] && [ "$(ss -Htan state time-wait "( sport = :$port or dport = :$port )" | wc -l)" -ge 1000 ]; do
    sleep 1
    i=$((i + 1))
  done
}

# run PID URL CONNECTIONS [wrk args]: one wrk run against the server process PID; prints
# "throughput p99_us cpu_us_per_request errors" (throughput in requests/s, or bytes/s for the 10 MiB file).
run() {
  local pid=$1 url=$2 connections=$3 threads=2 duration=$DURATION
  shift 3
  [ "$connections" -lt "$threads" ] && threads=$connections
  # wrk's two threads open every TLS connection anew in each run: the run is longer by the time that takes, so
  # that it also measures answers.
  [[ "$url" == https:* ]] && [ "${EXACT_DURATION:-0}" = 0 ] && duration=$((DURATION + connections / 250))
  local c0 c1 out n rps bps p99 cpu errors
  settle "$url"
  c0=$(cpu_ticks "$pid")
  bench_pinned "${KIV_BENCH_WRK_CPUS:-}"
  out=$("${PIN[@]}" timeout $((duration + 120)) wrk -t"$threads" -c"$connections" -d"${duration}s" --timeout 10s --latency "$@" \
    "$url" 2>&1) || true
  c1=$(cpu_ticks "$pid")
  n=$(echo "$out" | awk '/requests in/ { print $1 }')
  rps=$(echo "$out" | awk '/^Requests\/sec:/ { print $2 }')
  bps=$(to_bytes "$(echo "$out" | awk '/^Transfer\/sec:/ { print $2 }')")
  p99=$(to_us "$(echo "$out" | awk '$1 == "99%" { print $2 }')")
  cpu=$(awk -v d=$((c1 - c0)) -v n="${n:-0}" -v t="$TICK" 'BEGIN { printf "%.2f", n ? d * 1000000 / t / n : 0 }')
  errors=$(echo "$out" | awk '
    /Socket errors/ { sub(/^ *Socket errors: */, ""); gsub(/, /, "/"); gsub(/ /, ""); e = $0 }
    /Non-2xx/ { x = "non2xx:" $NF }
    END { s = e; if (x != "") s = s (s == "" ? "" : "/") x; print s == "" ? "-" : s }')
  local throughput=${rps:-0}
  [[ "$url" == *10m.bin ]] && throughput=${bps:-0}
  echo "$throughput ${p99:-0} $cpu $errors"
}

# The median and range of the numbers on stdin.
summary() {
  sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "-"; exit }
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
    printf "%.2f (%.2f-%.2f)", m, v[1], v[NR] }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b + 0 == 0) print "nan"; else printf "%.4f\n", a / b }'; }

RUNS=$ROOT/runs.txt
: > "$RUNS"
ROWS=$ROOT/rows.txt
: > "$ROWS"
# bench NAME RELAY_URL NGINX_URL CONNECTIONS [wrk args]
bench() {
  local name=$1 relayUrl=$2 nginxUrl=$3 connections=$4
  shift 4
  local t r p c pair rr nr
  : > "$ROOT/t"; : > "$ROOT/p"; : > "$ROOT/c"
  for pair in $(seq 1 "$PAIRS"); do
    rr=$(run "$RELAY_PID" "$relayUrl" "$connections" "$@")
    check_servers "$name, the relay's run of pair $pair"
    nr=$(run "$NGINX_WORKER" "$nginxUrl" "$connections" "$@")
    check_servers "$name, nginx's run of pair $pair"
    printf '%-34s pair %s  relay %-40s nginx %s\n' "$name" "$pair" "$rr" "$nr" >> "$RUNS"
    read -r rt rp rc _ <<< "$rr"
    read -r nt np nc _ <<< "$nr"
    ratio "$rt" "$nt" >> "$ROOT/t"
    ratio "$rp" "$np" >> "$ROOT/p"
    ratio "$rc" "$nc" >> "$ROOT/c"
  done
  t=$( (grep -v nan "$ROOT/t" || true) | summary)
  p=$( (grep -v nan "$ROOT/p" || true) | summary)
  c=$( (grep -v nan "$ROOT/c" || true) | summary)
  printf '| %s | %s | %s | %s |\n' "$name" "$t" "$p" "$c" | tee -a "$ROWS" >&2
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores;" \
  "wrk -t2 -d${DURATION}s --timeout 10s, $PAIRS pairs;" \
  "cores: relay ${KIV_BENCH_RELAY_CPUS:-shared}, nginx ${KIV_BENCH_NGINX_CPUS:-shared}, wrk ${KIV_BENCH_WRK_CPUS:-shared}"
if has_case http; then
  for n in $CONNECTIONS; do
    bench "1 KiB, HTTP, $n connections" "http://127.0.0.1:$PORT/1k.bin" "http://127.0.0.1:$NGINX_PORT/1k.bin" "$n"
  done
fi
if has_case https; then
  for n in $CONNECTIONS; do
    bench "1 KiB, HTTPS, $n connections" "https://127.0.0.1:$PORT/1k.bin" \
      "https://127.0.0.1:$NGINX_TLS_PORT/1k.bin" "$n"
  done
fi
if has_case close; then
  bench "1 KiB, new TLS connection per request, 64" "https://127.0.0.1:$PORT/1k.bin" \
    "https://127.0.0.1:$NGINX_TLS_PORT/1k.bin" 64 -s "$ROOT/close.lua"
fi
if has_case large; then
  for n in $LARGE_CONNECTIONS; do
    bench "10 MiB, HTTP, $n connections" "http://127.0.0.1:$PORT/10m.bin" "http://127.0.0.1:$NGINX_PORT/10m.bin" "$n"
    bench "10 MiB, HTTPS, $n connections" "https://127.0.0.1:$PORT/10m.bin" \
      "https://127.0.0.1:$NGINX_TLS_PORT/10m.bin" "$n"
  done
fi
if has_case burst; then
  for n in $BURSTS; do
    EXACT_DURATION=1 bench "1 KiB, HTTPS, $n new connections at once, ${DURATION} s" \
      "https://127.0.0.1:$PORT/1k.bin" "https://127.0.0.1:$NGINX_TLS_PORT/1k.bin" "$n"
  done
fi
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "relay/nginx, median (range) over $PAIRS pairs; throughput is requests/s (bytes/s for 10 MiB)"
echo "| case | throughput | p99 | CPU per request |"
echo "|---|---|---|---|"
cat "$ROWS"
echo
echo "each run: throughput p99(us) cpu(us/request) wrk errors (connect/read/write/timeout, non-2xx)"
cat "$RUNS"
