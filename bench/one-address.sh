#!/usr/bin/env bash
# One address with 1,000 kept-alive connections: what the 256 its cap admits are answered, beside what 256
# connections get alone; the relay beside nginx.
#
# KIVRelay (Release, into build-bench/ unless KIV_BENCH_BUILD names a build directory) with its defaults for the
# table (MaxConnections 2048, MaxConnectionsPerAddress 256), and nginx (nginx-light, one worker) with
# "limit_conn 256" per client address, serve the same 1 KiB file over HTTP and HTTPS (the development relay
# certificate). wrk (every connection from 127.0.0.1; a connection reset, closed or refused is opened again at
# once) asks for it on 256 connections for DURATION seconds, then on 1,000. Per server and scheme, PAIRS
# alternating pairs (default 3): the 200 answers a second with 256 and with 1,000 connections, "kept" (the
# second over the first; goal 0.8 or more), the p99 of each run, the share of a core the server used in each
# (from /proc: below 100% on a core of its own, the clients were what held the answers back) and wrk's errors.
# Over HTTPS each run is 2 s longer, the time wrk takes to open its connections.
#
# KIV_BENCH_RELAY_CPUS, KIV_BENCH_NGINX_CPUS and KIV_BENCH_WRK_CPUS (taskset lists, e.g. 1, 2 and 3-6) pin each
# server and wrk to cores of their own; KIV_BENCH_WRK_THREADS (default 4) is wrk's -t. KIV_BENCH_CASES picks
# among "http https" (default both).
#
# Usage: bench/one-address.sh [DURATION [PAIRS]]
set -euo pipefail

DURATION=${1:-10}
PAIRS=${2:-3}
CASES=${KIV_BENCH_CASES:-"http https"}
THREADS=${KIV_BENCH_WRK_THREADS:-4}
. "$(dirname "$0")/lib.sh"
BUILD=${KIV_BENCH_BUILD:-"$REPO/build-bench"}
bench_raise_fd_limit
bench_require nginx:nginx-light wrk:wrk
bench_build "$BUILD" "${KIV_BENCH_BUILD_TYPE:-Release}" KIVRelay

PORT=$(free_port)
NGINX_PORT=$(free_port "$PORT")
NGINX_TLS_PORT=$(free_port "$PORT" "$NGINX_PORT")
ROOT=$(mktemp -d "${TMPDIR:-/tmp}/kivrelayoneaddress.XXXXXX")
bench_trap_pair_cleanup

bench_static_relay_root "$ROOT" "$PORT"
relay=$ROOT/var/opt/KIVRelay
# The relay's own defaults for the table, not the static bench's.
bench_relay_table_defaults "$relay/kivrelay.config"
mkdir -p "$ROOT/nginx"
bench_nginx_limit_conn_conf "$ROOT/nginx" 4096 "$relay" "$NGINX_PORT" "$NGINX_TLS_PORT"

bench_start_servers "$BUILD" "${KIV_BENCH_RELAY_CPUS:-}" "${KIV_BENCH_NGINX_CPUS:-}"
bench_wait_for_urls "http://127.0.0.1:$PORT/1k.bin" "http://127.0.0.1:$NGINX_PORT/1k.bin"
until curl -sk -o /dev/null "https://127.0.0.1:$PORT/1k.bin"; do sleep 0.1; done
until curl -sk -o /dev/null "https://127.0.0.1:$NGINX_TLS_PORT/1k.bin"; do sleep 0.1; done
NGINX_WORKER=$(pgrep -P "$NGINX_PID" | head -n 1)
TICK=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }

# Waits (at most 70 s) until fewer than 1,000 connections to the port are in TIME-WAIT: a run that reconnects
# hundreds of thousands of times leaves the next one no ephemeral ports.
settle() {
  local i=0
  while [ $i -lt 70 ] && [ "$(ss -Htan state time-wait "( sport = :$1 or dport = :$1 )" | wc -l)" -ge 1000 ]; do
    sleep 1
    i=$((i + 1))
  done
}
to_us() {
  echo "$1" | awk '{ v = $1 + 0; u = $1; gsub(/[0-9.]/, "", u);
    m = 1; if (u == "ms") m = 1000; else if (u == "s") m = 1000000; else if (u == "m") m = 60000000;
    printf "%.0f", v * m }'
}

# run PID URL CONNECTIONS: one wrk run against the server process PID; prints "ok_per_second p99_us cpu% errors"
# (200 answers: wrk's requests less its non-2xx ones).
run() {
  local pid=$1 url=$2 connections=$3 duration=$DURATION port out n bad p99 errors c0 c1 t0 t1
  [[ "$url" == https:* ]] && duration=$((DURATION + 2))
  port=${url##*:}
  port=${port%%/*}
  settle "$port"
  bench_pinned "${KIV_BENCH_WRK_CPUS:-}"
  c0=$(cpu_ticks "$pid")
  t0=$(date +%s.%N)
  out=$("${PIN[@]}" timeout $((duration + 60)) wrk -t"$THREADS" -c"$connections" -d"${duration}s" --timeout 10s \
    --latency "$url" 2>&1) || true
  c1=$(cpu_ticks "$pid")
  t1=$(date +%s.%N)
  n=$(echo "$out" | awk '/requests in/ { print $1 }')
  bad=$(echo "$out" | awk '/Non-2xx/ { print $NF }')
  p99=$(to_us "$(echo "$out" | awk '$1 == "99%" { print $2 }')")
  errors=$(echo "$out" | awk '/Socket errors/ { sub(/^ *Socket errors: */, ""); gsub(/, /, "/"); gsub(/ /, ""); e = $0 }
    END { print e == "" ? "-" : e }')
  awk -v n="${n:-0}" -v b="${bad:-0}" -v d="$duration" -v p="${p99:-0}" -v e="$errors" -v c=$((c1 - c0)) \
    -v t="$TICK" -v w="$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')" \
    'BEGIN { printf "%.0f %d %.0f %s\n", (n - b) / d, p, 100 * c / t / w, e }'
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores; wrk -t$THREADS, ${DURATION}s a run, $PAIRS pairs;" \
  "cores: relay ${KIV_BENCH_RELAY_CPUS:-shared}, nginx ${KIV_BENCH_NGINX_CPUS:-shared}, wrk ${KIV_BENCH_WRK_CPUS:-shared}"
printf '%-6s %-5s %4s %9s %9s %6s %10s %10s %6s %6s  %s\n' server case pair ok256/s ok1000/s kept p99_256us \
  p99_1000us cpu256 cpu1000 'errors with 1,000 (connect/read/write/timeout)'
: > "$ROOT/kept"
for scheme in $CASES; do
  for pair in $(seq 1 "$PAIRS"); do
    for server in relay nginx; do
      pid=$NGINX_WORKER
      if [ "$server" = relay ]; then url="$scheme://127.0.0.1:$PORT/1k.bin" pid=$RELAY_PID
      elif [ "$scheme" = https ]; then url="https://127.0.0.1:$NGINX_TLS_PORT/1k.bin"
      else url="http://127.0.0.1:$NGINX_PORT/1k.bin"; fi
      read -r a pa ca _ <<< "$(run "$pid" "$url" 256)"
      read -r f pf cf e <<< "$(run "$pid" "$url" 1000)"
      kept=$(awk -v a="$a" -v f="$f" 'BEGIN { printf "%.3f", (a > 0 ? f / a : 0) }')
      printf '%-6s %-5s %4s %9s %9s %6s %10s %10s %5s%% %5s%%  %s\n' "$server" "$scheme" "$pair" "$a" "$f" "$kept" \
        "$pa" "$pf" "$ca" "$cf" "$e"
      echo "$server $scheme $kept" >> "$ROOT/kept"
      kill -0 "$RELAY_PID" 2>/dev/null || { echo "the relay ended:" >&2; tail -n 20 "$ROOT/relay.out" >&2; exit 1; }
    done
  done
done
for scheme in $CASES; do
  for server in relay nginx; do
    echo "kept, $server over $scheme: $(awk -v s="$server" -v c="$scheme" '$1 == s && $2 == c { printf "%s ", $3 }' "$ROOT/kept")"
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
