#!/usr/bin/env bash
# Paced serving of the real relay beside nginx: downloads of the relay's mirror ("qvmirror/downloads/sha1/...",
# a file in its download cache, written through the dynamic transfer throttle) against the same files from nginx.
#
#   1. Rate: at each asked rate (the request's "x-kiv-download-bytespersecond"; nginx: limit_rate), 64 KiB/s to
#      10 MiB/s, two downloads, of the bytes the rate moves in SECONDS (default 3) and in twice that: the rate
#      reached is the difference of their sizes over the difference of curl's total times (what both servers let
#      through at the start cancels out), with its error against the asked rate.
#   2. Many paced connections: wrk with PACED connections (default 1000) at 64 KiB/s on a 1 MiB file for
#      SECONDS * 3 seconds: the server's CPU time, and meanwhile the time of single unpaced requests of a small
#      file (the loop's latency: the median and the largest of 20).
#   3. Unpaced mirror serving of a 1 MiB file under wrk -t2 -c32: requests/s of both servers.
# Builds KIVRelay in Release into build-bench/; makes a temporary KIV_ROOT as bench/relay-startup.sh does, seeds
# the download cache before the first start; nginx-light, wrk and sqlite3 are installed with apt-get when
# missing. Loopback only. The dynamic share across two network namespaces is bench/pacing-share.sh.
#
# Usage: bench/pacing.sh [SECONDS [PACED [PORT]]]   (PORT: the relay's; default a free one)
set -euo pipefail

SECONDS_PER_RATE=${1:-3}
PACED=${2:-1000}
. "$(dirname "$0")/lib.sh"
PORT=${3:-$(free_port)}
BUILD="$REPO/build-bench"
bench_raise_fd_limit

bench_require nginx:nginx-light wrk:wrk sqlite3:sqlite3
bench_build "$BUILD" Release KIVRelay

ROOT=$(mktemp -d "${TMPDIR:-/tmp}/kivpacingbench.XXXXXX")
RELAY_PID=""
NGINX_PID=""
cleanup() {
  for pid in $RELAY_PID $NGINX_PID; do kill "$pid" 2>/dev/null || true; done
  for pid in $RELAY_PID $NGINX_PID; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$ROOT"
}
trap cleanup EXIT
trap 'cleanup; exit 130' INT TERM

relay=$ROOT/var/opt/KIVRelay
client=$ROOT/var/opt/KIVClient
www=$relay/wwwrootkiv
mkdir -p "$www/qvmirror/downloads/sha1" "$client" "$ROOT/var/log" "$ROOT/nginx/root"
chmod 755 "$ROOT" "$ROOT/nginx" "$ROOT/nginx/root"  # the nginx worker runs as an unprivileged user
setting() { printf '[Software\\Tavrix\\TrennavarClient\\Settings\\Client\\_KIVRelay_%s]\nvalue = %s\n\n' "$1" "$2"; }
{
  printf '[Software\\Tavrix\\Trennavar Server\\GlobalOptions]\nStoragePath = %s\n\n' "$relay"
  printf '[Software\\Tavrix\\TrennavarClient\\GlobalOptions]\nStoragePath = %s\n\n' "$client"
  setting HTTPServer_PortNumber "$PORT"
  setting HTTPServer_BindAddressList 127.0.0.1
  setting HTTPServer_MaxConnections 12000
  setting HTTPServer_MaxConnectionsPerAddress 0
} > "$relay/kivrelay.config"
: > "$client/kivclient.config"
"$REPO/tools/pki/make-dev-masthead.sh" "$relay/actionsite.afxm" >/dev/null
echo small > "$www/small.txt"
cp "$www/small.txt" "$ROOT/nginx/root/small.txt"

# The files: one per rate, and 1 MiB; each in the relay's cache (by its sha1) and in nginx's root.
RATES=(65536 262144 1048576 4194304 10485760)
declare -A HASH
cache_rows=""
add_file() { # NAME BYTES
  head -c "$2" /dev/urandom > "$ROOT/nginx/root/$1"
  local sha1 sha256 now
  sha1=$(sha1sum "$ROOT/nginx/root/$1" | cut -d' ' -f1)
  sha256=$(sha256sum "$ROOT/nginx/root/$1" | cut -d' ' -f1)
  cp "$ROOT/nginx/root/$1" "$www/qvmirror/downloads/sha1/$sha1"
  HASH[$1]=$sha1
  cache_rows+="insert into FILES values ('$www/qvmirror/downloads/sha1/$sha1', cast('$sha1' as blob), cast('$sha256' as blob), $2, cast((julianday('now') - 2440587.5) * 86400000000 as integer), cast((julianday('now') - 2440587.5) * 86400000000 as integer));"
}
for rate in "${RATES[@]}"; do
  add_file "rate-$rate-1.bin" $((rate * SECONDS_PER_RATE))
  add_file "rate-$rate-2.bin" $((rate * SECONDS_PER_RATE * 2))
done
add_file 1m.bin 1048576
mkdir -p "$relay/Mirror Server/config"
sqlite3 "$relay/Mirror Server/config/DownloadCache.db" \
  "CREATE TABLE FILES(    Path         TEXT    NOT NULL,    SHA1         TEXT    NOT NULL,    SHA256       TEXT    NOT NULL,    Size         INTEGER NOT NULL,    LastIndexed  INTEGER NOT NULL,    LastAccessed INTEGER NOT NULL); $cache_rows"

NGINX_PORT=$(free_port "$PORT")
{
  bench_nginx_conf "$ROOT/nginx" 12000 20000
  cat <<CONF
    sendfile on;
    server {
        listen 127.0.0.1:$NGINX_PORT;
        root $ROOT/nginx/root;
        # The rate a request asks for, as the relay reads it from its header.
        limit_rate \$http_x_kiv_download_bytespersecond;
    }
}
CONF
} > "$ROOT/nginx/nginx.conf"

export LANG=C.UTF-8 KIV_ROOT=$ROOT KIV_LIBPATH=$BUILD/lib KIVClientActionMastheadPath=$relay/actionsite.afxm
"$BUILD/KIVRelay" -noservice >/dev/null 2>&1 &
RELAY_PID=$!
bench_nginx_start "$ROOT/nginx"
NGINX_PID=$!
for port in "$PORT" "$NGINX_PORT"; do
  i=0
  until curl -s -o /dev/null "http://127.0.0.1:$port/small.txt"; do
    i=$((i + 1))
    [ $i -gt 600 ] && { echo "server on port $port did not start" >&2; cat "$ROOT/var/log/KIVRelay.log" >&2; exit 1; }
    sleep 0.1
  done
done
NGINX_WORKER=$(pgrep -P "$NGINX_PID" | head -n 1)
TICK=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
relay_url() { echo "http://127.0.0.1:$PORT/qvmirror/downloads/sha1/${HASH[$1]}"; }
nginx_url() { echo "http://127.0.0.1:$NGINX_PORT/$1"; }

# fetch SERVER NAME RATE: "seconds bytes" of one download.
fetch() {
  local url
  if [ "$1" = KIVRelay ]; then url=$(relay_url "$2"); else url=$(nginx_url "$2"); fi
  curl -s -o /dev/null -H "x-kiv-download-bytespersecond: $3" -w '%{time_total} %{size_download}\n' "$url"
}
echo "1. Downloads at the asked rate (${SECONDS_PER_RATE} s and $((SECONDS_PER_RATE * 2)) s of data)"
printf '%-12s %-9s %14s %10s\n' "asked B/s" server "reached B/s" error
for rate in "${RATES[@]}"; do
  for server in KIVRelay nginx; do
    read -r t1 s1 < <(fetch "$server" "rate-$rate-1.bin" "$rate")
    read -r t2 s2 < <(fetch "$server" "rate-$rate-2.bin" "$rate")
    if [ "$s1" != $((rate * SECONDS_PER_RATE)) ] || [ "$s2" != $((rate * SECONDS_PER_RATE * 2)) ]; then
      echo "$server: short download ($s1, $s2 bytes)" >&2
      exit 1
    fi
    awk -v r="$rate" -v a="$t1" -v b="$t2" -v x="$s1" -v y="$s2" -v n="$server" \
      'BEGIN { got = (y - x) / (b - a); e = (got - r) / r * 100; printf "%-12d %-9s %14.0f %+9.2f%%\n", r, n, got, e }'
  done
done

echo
echo "2. $PACED paced connections at 64 KiB/s on 1 MiB for $((SECONDS_PER_RATE * 3)) s"
printf '%-9s %14s %18s %18s\n' server "CPU s" "median small (ms)" "largest small (ms)"
for server in KIVRelay nginx; do
  if [ $server = KIVRelay ]; then url=$(relay_url 1m.bin); pid=$RELAY_PID; small="http://127.0.0.1:$PORT/small.txt"
  else url=$(nginx_url 1m.bin); pid=$NGINX_WORKER; small="http://127.0.0.1:$NGINX_PORT/small.txt"; fi
  c0=$(cpu_ticks "$pid")
  wrk -t4 -c"$PACED" -d"$((SECONDS_PER_RATE * 3))s" --timeout 60s -H "x-kiv-download-bytespersecond: 65536" \
    "$url" >/dev/null 2>&1 &
  wrk_pid=$!
  sleep 2
  times=()
  for _ in $(seq 1 20); do
    times+=("$(curl -s -o /dev/null -w '%{time_total}' "$small")")
    sleep 0.1
  done
  wait "$wrk_pid" || true
  c1=$(cpu_ticks "$pid")
  printf '%s\n' "${times[@]}" | sort -n | awk -v n="$server" -v c=$((c1 - c0)) -v t="$TICK" \
    '{ v[NR] = $1 } END { printf "%-9s %14.2f %18.2f %18.2f\n", n, c / t, v[int((NR + 1) / 2)] * 1000, v[NR] * 1000 }'
done

echo
echo "3. Unpaced 1 MiB downloads, wrk -t2 -c32 for $((SECONDS_PER_RATE * 3)) s"
printf '%-9s %14s\n' server "requests/s"
declare -A RPS
for server in KIVRelay nginx; do
  if [ $server = KIVRelay ]; then url=$(relay_url 1m.bin); else url=$(nginx_url 1m.bin); fi
  out=$(wrk -t2 -c32 -d"$((SECONDS_PER_RATE * 3))s" "$url")
  if echo "$out" | grep -q Non-2xx; then echo "$server: $(echo "$out" | grep Non-2xx)" >&2; exit 1; fi
  RPS[$server]=$(echo "$out" | awk '/^Requests\/sec:/ { print $2 }')
  printf '%-9s %14s\n' "$server" "${RPS[$server]}"
done
awk -v k="${RPS[KIVRelay]}" -v n="${RPS[nginx]}" 'BEGIN { printf "%-9s %14.3f\n", "ratio", k / n }'
