#!/usr/bin/env bash
# Download requests answered from the cache by the real relay, beside nginx serving the same answer, under wrk.
#
# Builds KIVRelay in Release into build-bench/, makes a temporary KIV_ROOT (settings as run.sh makes them, plain
# HTTP on loopback, a signed development masthead), lets a first start create the download state and cache
# databases, then fills them: ROWS dynamic-download rows (default 100000), all COMPLETED, and FILES files in the
# cache with their index rows (default 10000), the first FILES rows naming those files. The relay is started again
# and "POST /cgi-bin/DownloadRequest" with 1 and with 100 cached targets (every answer "Available") is run with
# wrk -t2 -c64 for DURATION seconds (default 10), ROUNDS times (default 2), alternating with nginx (one worker)
# answering the same POST with the same bytes from a file; each server's best round (by posts/s) is kept. While
# the relay is measured, a second process writes to the state database as a work pass does (see the writer
# below). Prints posts/s, p99 latency, errors (non-2xx, socket errors) and CPU a post (the server processes'
# user and system time over the round, microseconds) of both, and the ratios relay/nginx.
# nginx-light and wrk are installed with apt-get when missing. The tests never run it.
# PERF=<prefix>: each relay round is recorded with perf (call graphs) into <prefix>.<targets>.data: the cores
# SERVER_CPUS when set (every request thread), else the relay's threads that exist when the round starts;
# PERF_CALLGRAPH: perf's call-graph option (default -g; "--call-graph dwarf,16384" unwinds code built without frame
# pointers).
# SERVER_CPUS (a taskset list): the relay and nginx each run on these same cores, one after the other;
# WRK_CPUS: wrk's cores, and the state writer's. Unset, every process shares the script's cores.
# SOURCES=N (default 1): wrk's connections come from N loopback addresses, 127.0.0.2 and up, taken in turn (a
# connect shim preloaded into wrk binds each socket first), as a deployment's clients come from many addresses;
# with 1 every connection comes from 127.0.0.1 and the 64 meet the relay's share of threads one address may hold.
# KIV_BENCH_RELAY: a KIVRelay built already (an earlier build, for before-and-after pairs) runs instead of the
# build tree's; its libraries are looked for in the lib/ folder beside it.
#
# Usage: bench/download-request.sh [DURATION [ROUNDS [ROWS [FILES]]]]
set -euo pipefail

DURATION=${1:-10}
ROUNDS=${2:-2}
ROWS=${3:-100000}
FILES=${4:-10000}
WRITER=${WRITER:-1}  # WRITER=0: no writer beside the relay
SERVER_CPUS=${SERVER_CPUS:-}
WRK_CPUS=${WRK_CPUS:-}
SOURCES=${SOURCES:-1}
[ "$FILES" -ge 1 ] || { echo "FILES must be 1 or more: the posted targets name cached files" >&2; exit 1; }
pin() { if [ -n "$1" ]; then echo taskset -c "$1"; fi; }
PASS_SECONDS=${PASS_SECONDS:-3}
PASS_ROWS=${PASS_ROWS:-100}
. "$(dirname "$0")/lib.sh"
BUILD="$REPO/build-bench"

bench_require nginx:nginx-light wrk:wrk
if [ -n "${KIV_BENCH_RELAY:-}" ]; then
  RELAY_PROGRAM=$KIV_BENCH_RELAY
  RELAY_LIBS=$(dirname "$KIV_BENCH_RELAY")/lib
else
  bench_build "$BUILD" Release KIVRelay
  RELAY_PROGRAM=$BUILD/KIVRelay
  RELAY_LIBS=$BUILD/lib
fi

ROOT=$(mktemp -d "${TMPDIR:-/tmp}/kivdlreqbench.XXXXXX")
RELAY_PID=""
NGINX_PID=""
WRITER_PID=""
cleanup() {
  for pid in $WRITER_PID $RELAY_PID $NGINX_PID; do kill "$pid" 2>/dev/null || true; done
  for pid in $WRITER_PID $RELAY_PID $NGINX_PID; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$ROOT"
}
trap cleanup EXIT
trap 'cleanup; exit 130' INT TERM

PORT=$(free_port)
NGINX_PORT=$(free_port "$PORT")

relay=$ROOT/var/opt/KIVRelay
client=$ROOT/var/opt/KIVClient
mkdir -p "$relay/wwwrootkiv" "$client" "$ROOT/var/log" "$ROOT/nginx/root/cgi-bin" "$ROOT/work"
setting() { printf '[Software\\Tavrix\\TrennavarClient\\Settings\\Client\\_KIVRelay_%s]\nvalue = %s\n\n' "$1" "$2"; }
{
  printf '[Software\\Tavrix\\Trennavar Server\\GlobalOptions]\nStoragePath = %s\n\n' "$relay"
  printf '[Software\\Tavrix\\TrennavarClient\\GlobalOptions]\nStoragePath = %s\n\n' "$client"
  setting HTTPServer_PortNumber "$PORT"
  setting HTTPServer_BindAddressList 127.0.0.1
} > "$relay/kivrelay.config"
: > "$client/kivclient.config"
"$REPO/tools/pki/make-dev-masthead.sh" "$relay/actionsite.afxm" >/dev/null

export LANG=C.UTF-8 KIV_ROOT=$ROOT KIV_LIBPATH=$RELAY_LIBS KIVClientActionMastheadPath=$relay/actionsite.afxm
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
wait_port() {
  local i=0
  until listening "$1"; do
    i=$((i + 1))
    [ $i -gt 600 ] && { echo "nothing listens on port $1" >&2; exit 1; }
    sleep 0.1
  done
}
start_relay() {
  $(pin "$SERVER_CPUS") "$RELAY_PROGRAM" -noservice >"$ROOT/work/relay.out" 2>&1 &
  RELAY_PID=$!
  wait_port "$PORT"
}
stop_relay() {
  kill -TERM "$RELAY_PID"
  wait "$RELAY_PID" 2>/dev/null || true
  RELAY_PID=""
}

# The first start makes both databases; they are filled while the relay is down.
start_relay
stop_relay
state="$relay/Mirror Server/config/DownloadState.db"
cachedb="$relay/Mirror Server/config/DownloadCache.db"
cachedir="$relay/wwwrootkiv/qvmirror/downloads/sha1"
for f in "$state" "$cachedb"; do [ -f "$f" ] || { echo "the relay made no $f" >&2; exit 1; }; done
python3 - "$state" "$cachedb" "$cachedir" "$ROWS" "$FILES" "$ROOT/work" <<'PY'
import hashlib, os, sqlite3, sys, time
state, cachedb, cachedir, rows, files, work = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), sys.argv[6]
now = int(time.time() * 1000000)
os.makedirs(cachedir, exist_ok=True)
cached = []
with sqlite3.connect(cachedb) as db:
    for i in range(files):
        content = ("cached download %d\n" % i).encode() * 8
        sha1 = hashlib.sha1(content).hexdigest()
        path = os.path.join(cachedir, sha1)
        with open(path, "wb") as out:
            out.write(content)
        db.execute("insert into FILES values (?, cast(? as blob), cast(? as blob), ?, ?, ?)",
                   (path, sha1, hashlib.sha256(content).hexdigest(), len(content), now, now))
        cached.append((sha1, len(content)))
with sqlite3.connect(state) as db:
    for i in range(rows):
        sha1, size = cached[i] if i < len(cached) else (hashlib.sha1(b"absent %d" % i).hexdigest(), 100)
        db.execute("insert into DYNAMIC_DOWNLOADS (ActionID, HashAlgorithm, HashValue, URL, Size, CRC, Status, "
                   "LastUpdate, RetryCount) values (?, 'sha1', cast(? as blob), ?, ?, 0, 3, ?, 0)",
                   (i + 1, sha1, "http://source.example/%d" % i, size, now))
# With fewer cached files than targets, the targets name the cached files over again.
for count in (1, 100):
    picks = [i % len(cached) for i in range(count)]
    request = "0\n" + "".join("aid=%d,index=null,sha1=%s,size=%d,url=http%%3A%%2F%%2Fsource.example%%2F%d\n"
                              % (i + 1, cached[i][0], cached[i][1], i) for i in picks)
    answer = "0\n" + "".join("aid=%d,index=null,sha1=%s,status=Available\n" % (i + 1, cached[i][0])
                             for i in picks)
    with open(os.path.join(work, "request%d.txt" % count), "w") as out:
        out.write(request)
    with open(os.path.join(work, "answer%d.txt" % count), "w") as out:
        out.write(answer)
    with open(os.path.join(work, "post%d.lua" % count), "w") as out:
        out.write('wrk.method = "POST"\nwrk.headers["Content-Type"] = "text/plain"\nwrk.body = [==[%s]==]\n'
                  % request)
PY

# The writer: what a work pass does to the state database. Every PASS_SECONDS (default 3, the gather loop's
# pace) it changes PASS_ROWS rows (default 100), each in its own "begin immediate" transaction, as the manager
# marks targets one by one. PASS_SECONDS=0 writes without pause (a worst case).
cat > "$ROOT/work/writer.py" <<'PY'
import signal, sqlite3, sys, time
db = sqlite3.connect(sys.argv[1], timeout=30, isolation_level=None)
rows, every, per_pass = int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
done, started = 0, time.time()
def report(*_):
    print("%.0f" % (done / max(time.time() - started, 1e-9)), flush=True)
    sys.exit(0)
signal.signal(signal.SIGTERM, report)
while True:
    begun = time.time()
    for _ in range(per_pass):
        db.execute("begin immediate")
        db.execute("update DYNAMIC_DOWNLOADS set LastUpdate = ? where rowid = ?",
                   (int(time.time() * 1000000), done % rows + 1))
        db.execute("commit")
        done += 1
    time.sleep(max(0.0, every - (time.time() - begun)))
PY

# The relay's answer to each post, compared with the expected bytes: before the rounds (read and decided) and
# after them (answered as remembered, if at all).
check_answers() {
  for count in 1 100; do
    expected=$(cat "$ROOT/work/answer$count.txt")
    got=$(curl -s --data-binary "@$ROOT/work/request$count.txt" "http://127.0.0.1:$PORT/cgi-bin/DownloadRequest")
    [ "$got" = "$expected" ] || { echo "the relay's answer for $count target(s) $1 is not all Available:" >&2; echo "$got" | head -5 >&2; exit 1; }
  done
}
start_relay
check_answers "before the rounds"

{
  bench_nginx_conf "$ROOT/nginx" 4096
  cat <<CONF
    default_type text/plain;
    server {
        listen 127.0.0.1:$NGINX_PORT;
        root $ROOT/nginx/root;
        # A POST to a file is answered 405; served as the file instead, with the body read and dropped.
        location / { error_page 405 =200 \$uri; }
    }
}
CONF
} > "$ROOT/nginx/nginx.conf"
chmod 755 "$ROOT" "$ROOT/nginx" "$ROOT/nginx/root" "$ROOT/nginx/root/cgi-bin"
$(pin "$SERVER_CPUS") "$(command -v nginx || echo /usr/sbin/nginx)" -p "$ROOT/nginx" -c "$ROOT/nginx/nginx.conf" &
NGINX_PID=$!
wait_port "$NGINX_PORT"

# SOURCES above 1: a connect() that binds an unbound IPv4 socket bound for loopback to 127.0.0.2 and up in turn.
WRK_PRELOAD=""
if [ "$SOURCES" -gt 1 ]; then
  cat > "$ROOT/work/sources.c" <<'C'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netinet/in.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <sys/socket.h>
static atomic_uint next;
int connect(int fd, const struct sockaddr* to, socklen_t length)
{
    static int (*real)(int, const struct sockaddr*, socklen_t);
    if (!real) real = (int (*)(int, const struct sockaddr*, socklen_t))dlsym(RTLD_NEXT, "connect");
    const char* count = getenv("KIV_BENCH_SOURCES");
    if (count && to->sa_family == AF_INET && (ntohl(((const struct sockaddr_in*)to)->sin_addr.s_addr) >> 24) == 127) {
        struct sockaddr_in from = {0};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(0x7F000002u + atomic_fetch_add(&next, 1) % (unsigned)atoi(count));
        bind(fd, (const struct sockaddr*)&from, sizeof from);  /* an already bound socket keeps its address */
    }
    return real(fd, to, length);
}
C
  cc -O2 -shared -fPIC -o "$ROOT/work/sources.so" "$ROOT/work/sources.c" -ldl
  WRK_PRELOAD="env LD_PRELOAD=$ROOT/work/sources.so KIV_BENCH_SOURCES=$SOURCES"
fi

# Microseconds from wrk's latency text (850.00us, 1.20ms, 2.00s).
to_us() {
  echo "$1" | awk '{ v = $1 + 0; u = $1; gsub(/[0-9.]/, "", u);
      m = 1; if (u == "ms") m = 1000; else if (u == "s") m = 1000000; else if (u == "m") m = 60000000;
      printf "%.0f", v * m }'
}
TICK=$(getconf CLK_TCK)
# cpu_ticks PID...: the processes' CPU time so far (user and system, every thread's), in clock ticks.
cpu_ticks() { for p in "$@"; do awk '{ print $14 + $15 }' "/proc/$p/stat" 2>/dev/null || echo 0; done | awk '{ n += $1 } END { print n + 0 }'; }
# measure PORT COUNT PID...: sets RPS, P99 (microseconds), ERRORS and CPU (the processes' CPU microseconds a
# post: what the server spent, whatever else ran on its cores).
measure() {
  local out c0 port=$1 count=$2
  shift 2
  c0=$(cpu_ticks "$@")
  out=$(timeout $((DURATION + 30)) $(pin "$WRK_CPUS") $WRK_PRELOAD wrk -t2 -c64 -d"${DURATION}s" --latency -s "$ROOT/work/post$count.lua" \
        "http://127.0.0.1:$port/cgi-bin/DownloadRequest")
  CPU=$(awk -v t="$(( $(cpu_ticks "$@") - c0 ))" -v hz="$TICK" \
        -v n="$(echo "$out" | awk '/requests in/ { print $1 }')" 'BEGIN { printf "%.0f", n ? t * 1000000 / hz / n : 0 }')
  RPS=$(echo "$out" | awk '/^Requests\/sec:/ { printf "%.0f", $2 }')
  P99=$(to_us "$(echo "$out" | awk '$1 == "99%" { print $2 }')")
  ERRORS=$(echo "$out" | awk '/Non-2xx/ { n += $NF } /Socket errors/ { gsub(/[^0-9 ]/, " "); for (i = 1; i <= NF; i++) n += $i } END { print n + 0 }')
}

printf '%-8s %-8s %10s %10s %8s %8s\n' targets server posts/s p99_us errors cpu_us
declare -A best_rps best_p99 best_err best_cpu
writer_rates=()
for count in 1 100; do
  cp "$ROOT/work/answer$count.txt" "$ROOT/nginx/root/cgi-bin/DownloadRequest"
  chmod 644 "$ROOT/nginx/root/cgi-bin/DownloadRequest"
  for ((round = 1; round <= ROUNDS; round++)); do
    if [ "$WRITER" = 1 ]; then
      # On wrk's cores: it stands for a work pass's hold of the database, and on the server's core its own CPU
      # would be taken from the relay's rounds alone (nginx's run without it).
      $(pin "$WRK_CPUS") python3 "$ROOT/work/writer.py" "$state" "$ROWS" "$PASS_SECONDS" "$PASS_ROWS" > "$ROOT/work/writer.out" &
      WRITER_PID=$!
    fi
    perf_pid=""
    if [ -n "${PERF:-}" ]; then
      # -p follows only the threads that exist when it starts, not the request threads started later: with the
      # servers pinned, the cores are recorded instead (nginx is idle meanwhile).
      if [ -n "$SERVER_CPUS" ]; then perf_target=(-C "$SERVER_CPUS"); else perf_target=(-p "$RELAY_PID"); fi
      perf record -q ${PERF_CALLGRAPH:--g} -o "$PERF.$count.data" "${perf_target[@]}" -- sleep "$DURATION" 2>/dev/null &
      perf_pid=$!
    fi
    measure "$PORT" "$count" "$RELAY_PID"
    [ -z "$perf_pid" ] || wait "$perf_pid" || true
    if [ -n "$WRITER_PID" ]; then
      kill -TERM "$WRITER_PID"; wait "$WRITER_PID" 2>/dev/null || true; WRITER_PID=""
      writer_rates+=("$(cat "$ROOT/work/writer.out")")
    fi
    if [ "${RPS:-0}" -gt "${best_rps[relay$count]:-0}" ]; then
      best_rps[relay$count]=$RPS; best_p99[relay$count]=$P99; best_err[relay$count]=$ERRORS
      best_cpu[relay$count]=$CPU
    fi
    # The master and its worker (one word each).
    # shellcheck disable=SC2046
    measure "$NGINX_PORT" "$count" "$NGINX_PID" $(pgrep -P "$NGINX_PID")
    if [ "${RPS:-0}" -gt "${best_rps[nginx$count]:-0}" ]; then
      best_rps[nginx$count]=$RPS; best_p99[nginx$count]=$P99; best_err[nginx$count]=$ERRORS
      best_cpu[nginx$count]=$CPU
    fi
  done
  for server in relay nginx; do
    printf '%-8s %-8s %10s %10s %8s %8s\n' "$count" "$server" "${best_rps[$server$count]}" "${best_p99[$server$count]}" \
      "${best_err[$server$count]}" "${best_cpu[$server$count]}"
  done
  awk -v r="${best_rps[relay$count]}" -v n="${best_rps[nginx$count]}" -v pr="${best_p99[relay$count]}" \
      -v pn="${best_p99[nginx$count]}" -v cr="${best_cpu[relay$count]}" -v cn="${best_cpu[nginx$count]}" -v c="$count" \
      'BEGIN { printf "%-8s ratio    %10.2f %10.2f %8s %8.2f   (relay/nginx)\n", c, n ? r / n : 0, pn ? pr / pn : 0, "", cn ? cr / cn : 0 }'
done
check_answers "after the rounds"
[ "$WRITER" = 1 ] && echo "state-database writer beside the relay: ${writer_rates[*]} row changes/s" \
  "($PASS_ROWS every ${PASS_SECONDS}s, one transaction each)"
echo "rows: $ROWS, cached files: $FILES, ${DURATION}s x $ROUNDS rounds, wrk -t2 -c64 from $SOURCES address(es), servers on cores ${SERVER_CPUS:-(shared)}, wrk on ${WRK_CPUS:-(shared)}"
