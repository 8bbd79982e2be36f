#!/usr/bin/env bash
# Slow request bodies beside honest reports: 250 connections from 127.0.0.2, each a report head declaring
# 100,000 bytes and then one byte every 5 s, while clients from 127.0.0.3 and up post 1 KiB reports (a new
# connection each); with ROAD PostFile, upload chunks instead (each a whole file of its own, its SHA-1 and range
# in the target, as clients upload). The relay (PostResults or PostFile) beside nginx as a buffering proxy in front of nginx answering 200
# (with limit_conn per address at 256, the relay's connection cap), each pinned to a core of its own
# (KIV_BENCH_SERVER_CPU, default 1; the clients run on the others). For each server: honest reports/s and p99
# alone and beside the slow bodies, the share it kept, how many honest reports were not answered 200, and the
# CPU (from /proc/<pid>/stat) that 250 such bodies waiting at once (from five addresses) cost it over the same
# server idle. A benchmark, not a test: builds KIVRelay in RelWithDebInfo into build/bench/ (KIV_BENCH_BUILD,
# KIV_BENCH_BUILD_TYPE override) and installs nginx-light when missing.
# Arguments: [seconds per round [honest clients [ROAD]]] (10, 8, PostResults).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
BUILD=${KIV_BENCH_BUILD:-"$REPO/build/bench"}
SECONDS_PER_ROUND=${1:-10}
HONEST=${2:-8}
ROAD=${3:-PostResults}
case "$ROAD" in PostResults | PostFile) ;; *) echo "ROAD is PostResults or PostFile" >&2; exit 2 ;; esac
SERVER_CPU=${KIV_BENCH_SERVER_CPU:-1}
bench_require nginx:nginx-light python3:python3
bench_build "$BUILD" "${KIV_BENCH_BUILD_TYPE:-RelWithDebInfo}" KIVRelay
bench_raise_fd_limit

RUN=$(mktemp -d)
PIDS=()
cleanup() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$RUN"
}
trap cleanup EXIT

RELAY_PORT=$(free_port)
NGINX_PORT=$(free_port "$RELAY_PORT")
PARENT_PORT=$(free_port "$RELAY_PORT" "$NGINX_PORT")

bench_static_relay_root "$RUN/relay" "$RELAY_PORT"
# The relay's defaults for its connections per address, like nginx's limit_conn below.
sed -i '/_KIVRelay_HTTPServer_MaxConnectionsPerAddress\]/,+1d' "$RUN/relay/var/opt/KIVRelay/kivrelay.config"
# No parent takes the reports: the report buffer must hold every round's, or it refuses them as overloaded.
printf '[Software\\Tavrix\\Trennavar Server\\PostResults]\nBufferDirectoryMaxSize = 4000000000\nBufferDirectoryMaxCount = 4000000000\n\n' \
    >> "$RUN/relay/var/opt/KIVRelay/kivrelay.config"
# Uploads stay in the relay's buffer (no parent): room for every round's.
bench_relay_setting UploadManager_BufferDirectoryMaxSize 4000000000 >> "$RUN/relay/var/opt/KIVRelay/kivrelay.config"

mkdir -p "$RUN/nginx"
{
    bench_nginx_conf "$RUN/nginx" 4096
    cat <<CONF
    limit_conn_zone \$binary_remote_addr zone=perip:1m;
    server {
        listen 127.0.0.1:$NGINX_PORT;
        location / {
            limit_conn perip 256;
            client_max_body_size 100m;
            proxy_pass http://127.0.0.1:$PARENT_PORT;
        }
    }
    server {
        listen 127.0.0.1:$PARENT_PORT;
        location / { return 200 "1"; }
    }
}
CONF
} > "$RUN/nginx/nginx.conf"

KIV_ROOT="$RUN/relay" KIV_LIBPATH="$BUILD/lib" KIVClientActionMastheadPath="$RUN/relay/var/opt/KIVRelay/actionsite.afxm" \
    LANG=C.UTF-8 "$BUILD/KIVRelay" -noservice > "$RUN/relay.out" 2>&1 &
RELAY_PID=$!
PIDS+=("$RELAY_PID")
bench_nginx_start "$RUN/nginx"
NGINX_PID=$!
PIDS+=("$NGINX_PID")
sleep 2
# nginx's worker does the work: pin it and read its CPU.
NGINX_WORKER=$(pgrep -P "$NGINX_PID" | head -1)
# Every thread of the relay, and those it starts later (they inherit the affinity).
taskset -apc "$SERVER_CPU" "$RELAY_PID" >/dev/null
taskset -pc "$SERVER_CPU" "$NGINX_WORKER" >/dev/null
CLIENT_CPUS=$(python3 -c "import os; print(','.join(str(c) for c in sorted(os.sched_getaffinity(0)) if c != $SERVER_CPU))")

taskset -c "$CLIENT_CPUS" python3 - "$SECONDS_PER_ROUND" "$HONEST" "$ROAD" \
    "relay:$RELAY_PORT:$RELAY_PID" "nginx:$NGINX_PORT:$NGINX_WORKER" <<'PY'
import hashlib, itertools, os, select, socket, sys, threading, time

seconds, honest, road = float(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
servers = [a.split(":", 2) for a in sys.argv[4:]]
tick = os.sysconf("SC_CLK_TCK")
what = "uploads" if road == "PostFile" else "reports"
serial = itertools.count()

def target(body, length):
    # An upload chunk names the file it is part of: here each body a whole file of its own.
    if road == "PostFile":
        return (f"/cgi-bin/qvtrennavar/PostFile.exe?sha1={hashlib.sha1(body).hexdigest()}"
                f"&range=0,{length - 1},{length}")
    return "/cgi-bin/qvtrennavar/PostResults.exe"

def cpu(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])

def head(body, length):
    return (f"POST {target(body, length)} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
            f"Content-Length: {length}\r\n\r\n").encode()

def post(port, source, body):
    s = socket.socket()
    s.settimeout(30)
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    s.sendall(head(body, len(body)) + body)
    answer = b""
    while True:
        piece = s.recv(65536)
        if not piece:
            break
        answer += piece
    s.close()
    return answer.startswith(b"HTTP/1.1 200 ")

def honest_round(port):
    latencies, failures = [], [0]
    lock = threading.Lock()
    end = time.monotonic() + seconds
    def client(i):
        while time.monotonic() < end:
            # Uploads each their own (a repeated chunk is answered from what the relay holds).
            body = (f"{what} {i} {next(serial)} ".encode() + b"r" * 1024)[:1024]
            start = time.monotonic()
            try:
                ok = post(port, f"127.0.0.{3 + i % 200}", body)
            except OSError:
                ok = False
            with lock:
                if ok:
                    latencies.append(time.monotonic() - start)
                else:
                    failures[0] += 1
    threads = [threading.Thread(target=client, args=(i,)) for i in range(honest)]
    for t in threads: t.start()
    for t in threads: t.join()
    latencies.sort()
    p99 = latencies[int(len(latencies) * 0.99)] * 1000 if latencies else float("nan")
    return len(latencies) / seconds, p99, failures[0]

def slow_bodies(port, addresses, count=250):
    conns = []
    for i in range(count):
        s = socket.socket()
        s.bind((f"127.0.0.{2 + i % addresses}", 0))
        s.connect(("127.0.0.1", port))
        s.sendall(head(f"slow {next(serial)}".encode(), 100000) + b"s")
        s.setblocking(False)
        conns.append(s)
    return conns

def trickle(conns, stop):
    while not stop.wait(5):
        for s in conns:
            try: s.send(b"s")
            except OSError: pass

def refused(conns):
    n = 0
    for s in conns:
        try:
            if s.recv(16, socket.MSG_PEEK).startswith(b"HTTP/1.1 503"): n += 1
        except OSError:
            pass
    return n

results = {}
for name, port, pid in servers:
    port, pid = int(port), int(pid)
    # The CPU of 250 bodies all waiting (from five addresses, each within its share of the road), beside the
    # same server idle just before; first, while no earlier round's reports keep the relay's forwarder busy.
    def share(window):
        c0, t0 = cpu(pid), time.monotonic()
        time.sleep(window)
        return (cpu(pid) - c0) / tick / (time.monotonic() - t0)
    idle_cpu = share(seconds)
    conns = slow_bodies(port, 5)
    time.sleep(2)
    waiting_cpu = share(seconds) - idle_cpu
    for s in conns: s.close()
    time.sleep(1)
    alone = honest_round(port)
    conns = slow_bodies(port, 1)
    time.sleep(2)
    stop = threading.Event()
    t = threading.Thread(target=trickle, args=(conns, stop)); t.start()
    attacked = honest_round(port)
    stop.set(); t.join()
    told503 = refused(conns)
    for s in conns: s.close()
    results[name] = (alone, attacked, waiting_cpu, told503)
    print(f"{name} ({road}): alone {alone[0]:.0f} {what}/s p99 {alone[1]:.1f} ms; beside 250 slow bodies "
          f"{attacked[0]:.0f} {what}/s p99 {attacked[1]:.1f} ms, {attacked[2]} not answered 200 "
          f"(kept {attacked[0] / alone[0]:.2f} of its rate), {told503} of the 250 told 503; 250 waiting from five "
          f"addresses cost {100 * waiting_cpu:.1f}% of a core more than idle ({100 * idle_cpu:.1f}%)")
if "relay" in results and "nginx" in results:
    r, n = results["relay"], results["nginx"]
    print(f"ratios relay/nginx: share kept {(r[1][0] / r[0][0]) / (n[1][0] / n[0][0]):.2f}, "
          f"{what}/s under slow bodies {r[1][0] / n[1][0]:.2f}, CPU of 250 waiting bodies "
          f"{100 * r[2]:.1f}% against {100 * n[2]:.1f}% of a core")
PY
