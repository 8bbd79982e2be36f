#!/bin/sh
# Static files served by the relay's HTTP server core and by nginx side by side, under wrk.
#
# Serves a 1 KiB and a 10 MiB file from one temporary directory with this server (kiv_static_file_server,
# built in Release into build-bench/) and with nginx (Debian's nginx-light: one worker, sendfile,
# keep-alive), both on loopback ports only, and runs wrk -t2 -c64 for DURATION seconds (default 10) on
# each, ROUNDS times (default 2) alternating between the two servers, and keeps each server's best round
# (by requests/s), so that a burst of other load on the machine does not decide the comparison. Prints
# requests/s, bytes/s, the 99th-percentile latency and the server's CPU time per request (user and
# system, from /proc; the figure least moved by other load) of both, and the ratio of this server's figures
# to nginx's. Then many clients at once: wrk -c1000 and -c5000 on the 1 KiB file against both servers
# (descriptor limit raised, MaxConnections and nginx's worker_connections set to CONNECTIONS_LIMIT), with
# the 99th-percentile latency and every error wrk counts (connect, read, write, timeout, non-2xx).
# The same two files below "qvsites" are then served by the site-file plug-in (kiv_site_file_server: the
# server core with the "qvsites" plug-in, the content-type map and a site encoding) beside nginx.
# nginx-light and wrk are installed with apt-get when missing.
#
# Usage: bench/static-files.sh [DURATION [ROUNDS]]

set -eu

DURATION=${1:-10}
ROUNDS=${2:-2}
CONNECTIONS_LIMIT=12000
. "$(dirname "$0")/lib.sh"
# Both servers and wrk hold thousands of sockets in the many-clients runs.
bench_raise_fd_limit
BUILD="$REPO/build-bench"

bench_require nginx:nginx-light wrk:wrk
bench_build "$BUILD" Release kiv_static_file_server kiv_site_file_server

WORK=$(mktemp -d "${TMPDIR:-/tmp}/static-files-bench.XXXXXX")
KIV_PID=""
SITE_PID=""
NGINX_PID=""
cleanup() {
    for pid in $KIV_PID $SITE_PID $NGINX_PID; do kill "$pid" 2>/dev/null || true; done
    for pid in $KIV_PID $SITE_PID $NGINX_PID; do wait "$pid" 2>/dev/null || true; done
    KIV_PID=""
    SITE_PID=""
    NGINX_PID=""
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'cleanup; exit 130' INT TERM

mkdir -p "$WORK/root" "$WORK/nginx"
chmod 755 "$WORK" "$WORK/root"  # the nginx worker runs as an unprivileged user
head -c 1024 /dev/urandom >"$WORK/root/1k.bin"
head -c 10485760 /dev/urandom >"$WORK/root/10m.bin"
mkdir -p "$WORK/root/qvsites"
cp "$WORK/root/1k.bin" "$WORK/root/10m.bin" "$WORK/root/qvsites/"

# Three free loopback ports.
KIV_PORT=$(free_port)
NGINX_PORT=$(free_port "$KIV_PORT")
SITE_PORT=$(free_port "$KIV_PORT" "$NGINX_PORT")

{
    bench_nginx_conf "$WORK/nginx" "$CONNECTIONS_LIMIT" 20000
    cat <<CONF
    sendfile on;
    tcp_nopush on;
    server {
        listen 127.0.0.1:$NGINX_PORT;
        root $WORK/root;
    }
}
CONF
} >"$WORK/nginx/nginx.conf"

"$BUILD/kiv_static_file_server" "$KIV_PORT" "$WORK/root" "$CONNECTIONS_LIMIT" &
KIV_PID=$!
# Its settings (the plug-in's thread limit) are read below the work directory, never the machine's.
mkdir -p "$WORK/kivroot"
KIV_ROOT="$WORK/kivroot" "$BUILD/kiv_site_file_server" "$SITE_PORT" "$WORK/root" "$CONNECTIONS_LIMIT" &
SITE_PID=$!
bench_nginx_start "$WORK/nginx"
NGINX_PID=$!

wait_port() {
    i=0
    until curl -s -o /dev/null "http://127.0.0.1:$1/1k.bin"; do
        i=$((i + 1))
        [ $i -gt 100 ] && { echo "server on port $1 did not start" >&2; exit 1; }
        sleep 0.1
    done
}
wait_port "$KIV_PORT"
wait_port "$SITE_PORT"
wait_port "$NGINX_PORT"
NGINX_WORKER=$(pgrep -P "$NGINX_PID" | head -n 1)
TICK=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# Bytes from wrk's size text (1.23MB, 456.00KB, 2.01GB, 12B).
to_bytes() {
    echo "$1" | awk '{ v = $1 + 0; u = $1; gsub(/[0-9.]/, "", u);
        m = 1; if (u == "KB") m = 1024; else if (u == "MB") m = 1048576; else if (u == "GB") m = 1073741824;
        printf "%.0f", v * m }'
}
# Microseconds from wrk's latency text (850.00us, 1.20ms, 2.00s).
to_us() {
    echo "$1" | awk '{ v = $1 + 0; u = $1; gsub(/[0-9.]/, "", u);
        m = 1; if (u == "ms") m = 1000; else if (u == "s") m = 1000000; else if (u == "m") m = 60000000;
        printf "%.0f", v * m }'
}

# run NAME PORT FILE PID: sets RPS, BPS, P99 (microseconds) and CPU (microseconds per request).
run() {
    c0=$(cpu_ticks "$4")
    out=$(timeout $((DURATION + 30)) wrk -t2 -c64 -d"${DURATION}s" --latency "http://127.0.0.1:$2/$3")
    c1=$(cpu_ticks "$4")
    n=$(echo "$out" | awk '/requests in/ { print $1 }')
    CPU=$(awk -v d=$((c1 - c0)) -v n="$n" -v t="$TICK" 'BEGIN { printf "%.2f", n ? d * 1000000 / t / n : 0 }')
    RPS=$(echo "$out" | awk '/^Requests\/sec:/ { print $2 }')
    BPS=$(to_bytes "$(echo "$out" | awk '/^Transfer\/sec:/ { print $2 }')")
    P99=$(to_us "$(echo "$out" | awk '$1 == "99%" { print $2 }')")
    errors=$(echo "$out" | awk '/Non-2xx|Socket errors/ { print }')
    [ -n "$errors" ] && echo "  $1 $3: $errors" >&2
    return 0
}

# best NAME PORT FILE: the round with the most requests/s, in B_RPS, B_BPS, B_P99.
printf '%-8s %-9s %14s %16s %10s %12s\n' file server "requests/s" "bytes/s" "p99 (us)" "cpu us/req"
# compare FILE PORT PID: this server (on PORT, process PID) against nginx on FILE, best of ROUNDS rounds.
compare() {
    f=$1
    K_RPS=0; N_RPS=0
    r=0
    while [ $r -lt "$ROUNDS" ]; do
        run kiv "$2" "$f" "$3"
        if awk -v a="$RPS" -v b="$K_RPS" 'BEGIN { exit !(a > b) }'; then K_RPS=$RPS; K_BPS=$BPS; K_P99=$P99; K_CPU=$CPU; fi
        run nginx "$NGINX_PORT" "$f" "$NGINX_WORKER"
        if awk -v a="$RPS" -v b="$N_RPS" 'BEGIN { exit !(a > b) }'; then N_RPS=$RPS; N_BPS=$BPS; N_P99=$P99; N_CPU=$CPU; fi
        r=$((r + 1))
    done
    printf '%-8s %-9s %14s %16s %10s %12s\n' "$f" KIVRelay "$K_RPS" "$K_BPS" "$K_P99" "$K_CPU"
    printf '%-8s %-9s %14s %16s %10s %12s\n' "$f" nginx "$N_RPS" "$N_BPS" "$N_P99" "$N_CPU"
    awk -v kr="$K_RPS" -v nr="$N_RPS" -v kb="$K_BPS" -v nb="$N_BPS" -v kp="$K_P99" -v np="$N_P99" \
        -v kc="$K_CPU" -v nc="$N_CPU" -v f="$f" \
        'BEGIN { printf "%-8s %-9s %14.3f %16.3f %10.3f %12.3f\n", f, "ratio", kr / nr, kb / nb, kp / np, \
                 (nc > 0) ? kc / nc : 0 }'
}
for f in 1k.bin 10m.bin; do compare "$f" "$KIV_PORT" "$KIV_PID"; done

# Many clients at once: p99 and errors, one run per server and concurrency.
# many NAME PORT CONNECTIONS: prints one line.
many() {
    out=$(timeout $((DURATION + 60)) wrk -t4 -c"$3" -d"${DURATION}s" --timeout 10s --latency "http://127.0.0.1:$2/1k.bin" 2>&1)
    rps=$(echo "$out" | awk '/^Requests\/sec:/ { print $2 }')
    p99=$(to_us "$(echo "$out" | awk '$1 == "99%" { print $2 }')")
    errs=$(echo "$out" | awk '/Socket errors/ { gsub(/,/, ""); c += $4; r += $6; w += $8; t += $10 }
        /Non-2xx/ { n += $NF } END { printf "connect %d read %d write %d timeout %d non-2xx %d", c, r, w, t, n }')
    printf '%-8s %-9s %8s %14s %10s   %s\n' "-c$3" "$1" "" "$rps" "$p99" "$errs"
}
printf '\n%-8s %-9s %8s %14s %10s   %s\n' clients server "" "requests/s" "p99 (us)" errors
for c in 1000 5000; do
    many KIVRelay "$KIV_PORT" "$c"
    many nginx "$NGINX_PORT" "$c"
done

# The site-file plug-in on the same files below "qvsites".
printf '\n%-8s %-9s %14s %16s %10s %12s\n' file server "requests/s" "bytes/s" "p99 (us)" "cpu us/req"
for f in qvsites/1k.bin qvsites/10m.bin; do compare "$f" "$SITE_PORT" "$SITE_PID"; done
