#!/usr/bin/env bash
# Chunked uploads into the real relay beside nginx, then the relay's hand-over to its parent.
#
# Builds KIVRelay in RelWithDebInfo into build/bench/ and runs it under a temporary KIV_ROOT (plain HTTP on loopback).
# Part 1: MB (default 1024) MiB in 1 MiB chunks, "POST /cgi-bin/qvtrennavar/PostFile.exe?sha1=...&range=...",
# from 1 client (one file) and from 8 clients at once (eight files of MB/8 MiB), one keep-alive connection a
# file, each chunk sent only after the previous one was answered. The relay must answer every chunk
# "Success: <end + 1>,0,0". Beside it nginx (one worker, proxy_pass with request buffering, so every body is
# taken whole, spooled to a temporary file and handed on) in front of a fast stub (a second one-worker nginx that
# answers 200 at once). Prints acknowledged MB/s of both (best of ROUNDS, default 2, alternating) and the ratio,
# and the relay's resident memory at start, its peak during the posts and at the end.
# Part 2: the upload manager's hand-over of one file to a stub parent (Python, on loopback) that keeps what it
# is sent: with the default chunk size (131072 bytes, at most one chunk per 100 ms) a file of UP_MB_SMALL MiB
# (default 8), with "ChunkSize" 4 MiB a file of UP_MB (default 128) MiB; the time from the file's last answered
# chunk to its leaving the relay's buffer and its MB/s (this includes the manager's listing wait, at least one
# second, and the 200-byte probe), then the rate of the chunk stream (bytes after the first full chunk over the
# time between its arrival at the parent and the last one's) beside the ideal chunk / (100 ms + transfer) (the
# transfer time of a chunk from part 1's single-client rate), and their ratio.
# nginx-light and python3 are installed with apt-get when missing.
# The relay and the front nginx are each pinned to the same cores (KIV_BENCH_SERVER_CORES, default 2,3), the
# stub and the clients to others (KIV_BENCH_CLIENT_CORES, default 4-7); the rounds alternate relay and nginx.
# KIV_BENCH_ONE_CORE=1: the relay and the front nginx on the last core alone, the stub and the clients on the four
# before it (either list still overrides). KIV_BENCH_RELAY=DIR runs the KIVRelay (and lib/) built in DIR, e.g. an
# older commit's tree, in place of this one's, so that runs of two builds can alternate.
# The relay serves plain HTTP, with the development PKI's certificate and key at hand, and the runs wait until
# its start-up work is over: the keys it makes at its first start would take the cores of the first rounds.
#
# Usage: bench/uploads.sh [MB [ROUNDS [UP_MB [UP_MB_SMALL]]]]
set -euo pipefail

MB=${1:-1024}
ROUNDS=${2:-2}
UP_MB=${3:-128}
UP_MB_SMALL=${4:-8}
. "$(dirname "$0")/lib.sh"
BUILD=${KIV_BENCH_BUILD:-"$REPO/build/bench"}
SERVER_CORES=${KIV_BENCH_SERVER_CORES:-2,3}
CLIENT_CORES=${KIV_BENCH_CLIENT_CORES:-4-7}
if [ "${KIV_BENCH_ONE_CORE:-0}" = 1 ]; then
  last=$(($(nproc) - 1))
  SERVER_CORES=${KIV_BENCH_SERVER_CORES:-$last}
  CLIENT_CORES=${KIV_BENCH_CLIENT_CORES:-$((last - 4))-$((last - 1))}
fi

bench_require nginx:nginx-light python3:python3
bench_build "$BUILD" "${KIV_BENCH_BUILD_TYPE:-RelWithDebInfo}" KIVRelay
RELAY_DIR=${KIV_BENCH_RELAY:-$BUILD}

WORK=$(mktemp -d "${TMPDIR:-/tmp}/uploads-bench.XXXXXX")
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  PIDS=()
  [ -n "${KIV_BENCH_KEEP:-}" ] || rm -rf "$WORK"
}
trap cleanup EXIT
trap 'cleanup; exit 130' INT TERM

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
wait_port() {
  local i=0
  until listening "$1"; do
    i=$((i + 1))
    [ $i -gt 300 ] && { echo "nothing listens on port $1" >&2; exit 1; }
    sleep 0.1
  done
}
rss_kib() { awk '$1 == "VmRSS:" { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }

# The client: posts files in chunks on one keep-alive connection per file, one process per file.
cat >"$WORK/post.py" <<'PY'
import hashlib, http.client, os, sys, time
from multiprocessing import Pool
port, clients, total_mb = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
check, seed = sys.argv[4] == "check", sys.argv[5]
CHUNK = 1 << 20
per = total_mb // clients
def block(i):
    return hashlib.sha256(f"{seed}-{i}".encode()).digest() * (CHUNK // 32)
def post(i):
    data = block(i)
    digest = hashlib.sha1()
    for _ in range(per):
        digest.update(data)
    sha1, size = digest.hexdigest(), per * CHUNK
    start = time.monotonic()
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
    for n in range(per):
        s = n * CHUNK
        c.request("POST", f"/cgi-bin/qvtrennavar/PostFile.exe?sha1={sha1}&range={s},{s + CHUNK - 1},{size}", body=data,
                  headers={"Content-Type": "application/octet-stream"})
        r = c.getresponse()
        body = r.read()
        if r.status != 200 or (check and not body.startswith(f"Success: {s + CHUNK},".encode())):
            sys.exit(f"chunk {n} of file {i}: {r.status} {body[:200]!r}")
    c.close()
    return start, time.monotonic(), sha1
if __name__ == "__main__":
    with Pool(clients) as pool:
        runs = pool.map(post, range(clients))
    seconds = max(r[1] for r in runs) - min(r[0] for r in runs)
    print(f"{per * clients * CHUNK / 1e6 / seconds:.1f} {' '.join(r[2] for r in runs)}")
PY

# The stub parent of part 2: keeps each file's bytes (by sha1) when a range starts where they end.
cat >"$WORK/parent.py" <<'PY'
import re, sys, time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
held = {}
arrivals = sys.argv[2]
class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args): pass
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        with open(arrivals, "a") as log:
            log.write(f"{time.monotonic():.6f} {len(body)}\n")
        sha1 = re.search(r"sha1=([0-9a-fA-F]+)", self.path)
        start = re.search(r"range=(\d+),", self.path)
        key = sha1.group(1) if sha1 else ""
        size = held.get(key, 0)
        if start and int(start.group(1)) == size:
            size += len(body)
            held[key] = size
        result = f"{size},0,0"
        answer = f"Success: {result}\r\n".encode()
        self.send_response(200)
        self.send_header("x-kiv-upload-result", "Success=" + result)
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)
ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
PY

PARENT_PORT=$(free_port)
ARRIVALS=$WORK/arrivals.log
python3 "$WORK/parent.py" "$PARENT_PORT" "$ARRIVALS" & PIDS+=($!)

# The relay: settings as run.sh writes them, HTTP on loopback, a buffer large enough for every run.
RELAY_PORT=$(free_port)
make_relay() {  # make_relay CHUNK_SIZE
  local root=$WORK/relay relay=$WORK/relay/var/opt/KIVRelay client=$WORK/relay/var/opt/KIVClient
  rm -rf "$root"
  mkdir -p "$relay/wwwrootkiv" "$client" "$root/var/log"
  setting() { printf '[Software\\Tavrix\\TrennavarClient\\Settings\\Client\\_KIVRelay_%s]\nvalue = %s\n\n' "$1" "$2"; }
  {
    printf '[Software\\Tavrix\\Trennavar Server\\GlobalOptions]\nStoragePath = %s\n\n' "$relay"
    printf '[Software\\Tavrix\\TrennavarClient\\GlobalOptions]\nStoragePath = %s\n\n' "$client"
    setting HTTPServer_PortNumber "$RELAY_PORT"
    setting HTTPServer_BindAddressList 127.0.0.1
    setting HTTPServer_UseSSLFlag 0
    setting HTTPServer_SSLCertificateFilePath "$relay/relay-tls.pem"
    setting HTTPServer_SSLPrivateKeyFilePath "$relay/relay-tls.key"
    setting UploadManager_ParentRelayHost "http://127.0.0.1:$PARENT_PORT"
    setting UploadManager_BufferDirectoryMaxSize $(((MB + UP_MB + 64) * 2 * 1048576))
    setting UploadManager_MinFreeDiskSpaceMB 256
    setting UploadManager_ChunkSize "$1"
  } >"$relay/kivrelay.config"
  : >"$client/kivclient.config"
  local pki=$REPO/tools/pki/dev
  cat "$pki/relay.cert.pem" "$pki/owner.cert.pem" "$pki/registrar.cert.pem" >"$relay/relay-tls.pem"
  install -m 0600 "$pki/relay.key.pem" "$relay/relay-tls.key"
  "$REPO/tools/pki/make-dev-masthead.sh" "$relay/actionsite.afxm" >/dev/null
}
start_relay() {
  KIV_ROOT=$WORK/relay KIV_LIBPATH=$RELAY_DIR/lib KIVClientActionMastheadPath=$WORK/relay/var/opt/KIVRelay/actionsite.afxm \
    LANG=C.UTF-8 taskset -c "$SERVER_CORES" "$RELAY_DIR/KIVRelay" -noservice >/dev/null 2>&1 &
  RELAY_PID=$!
  PIDS+=("$RELAY_PID")
  wait_port "$RELAY_PORT"
  wait_idle "$RELAY_PID"
}
stop_relay() { kill -TERM "$RELAY_PID"; wait "$RELAY_PID" 2>/dev/null || true; }
# Waits until the relay's start-up work is over (it makes its report-encryption key, 4096 bits, at its first
# start): its CPU time grows by less than 5 ticks in half a second, or a minute has passed.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }
wait_idle() {
  local i=0 a b
  while [ $i -lt 120 ]; do
    a=$(cpu_ticks "$1"); sleep 0.5; b=$(cpu_ticks "$1")
    [ $((b - a)) -lt 5 ] && return 0
    i=$((i + 1))
  done
}
BUFFER=$WORK/relay/var/opt/KIVRelay/UploadManagerData/BufferDir/sha1

# nginx in front of a fast stub, each one worker.
NGINX_PORT=$(free_port)
STUB_PORT=$(free_port)
mkdir -p "$WORK/nginx" "$WORK/stub"
chmod 755 "$WORK"
nginx_conf() {  # nginx_conf DIR PORT LOCATION-BODY
  bench_nginx_conf "$1" 1024
  cat <<CONF
    client_max_body_size 0;
    upstream stub { server 127.0.0.1:$STUB_PORT; keepalive 16; }
    server {
        listen 127.0.0.1:$2;
        location / { $3 }
    }
}
CONF
}
nginx_conf "$WORK/nginx" "$NGINX_PORT" \
  'proxy_pass http://stub; proxy_http_version 1.1; proxy_set_header Connection ""; proxy_request_buffering on;' \
  >"$WORK/nginx/nginx.conf"
nginx_conf "$WORK/stub" "$STUB_PORT" 'return 200 "Success: 0,0,0\r\n";' >"$WORK/stub/nginx.conf"
taskset -c "$CLIENT_CORES" "$(command -v nginx || echo /usr/sbin/nginx)" -p "$WORK/stub" -c "$WORK/stub/nginx.conf" &
PIDS+=($!)
taskset -c "$SERVER_CORES" "$(command -v nginx || echo /usr/sbin/nginx)" -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" &
PIDS+=($!)
wait_port "$STUB_PORT"
wait_port "$NGINX_PORT"

make_relay 131072
start_relay
# KIV_BENCH_PROBE=command: run it (with RELAY_PORT, RELAY_PID and WORK set) in place of the runs, to profile.
if [ -n "${KIV_BENCH_PROBE:-}" ]; then RELAY_PORT=$RELAY_PORT RELAY_PID=$RELAY_PID WORK=$WORK bash -c "$KIV_BENCH_PROBE"; exit 0; fi
RSS_START=$(rss_kib "$RELAY_PID")
# Samples the relay's RSS every 200 ms into rss.log while the posts run.
(while kill -0 "$RELAY_PID" 2>/dev/null; do rss_kib "$RELAY_PID"; sleep 0.2; done) >"$WORK/rss.log" &
SAMPLER=$!
PIDS+=("$SAMPLER")

printf 'Uploads of %s MiB in 1 MiB chunks, acknowledged MB/s (best of %s rounds)\n' "$MB" "$ROUNDS"
printf 'load (1, 5, 15 min): %s; servers on cores %s, clients on %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)" \
  "$SERVER_CORES" "$CLIENT_CORES"
printf '%-8s %12s %12s %8s  %s\n' clients KIVRelay nginx ratio "ratio of each pair"
for clients in 1 8; do
  best_k=0; best_n=0; RATIOS=
  for round in $(seq 1 "$ROUNDS"); do
    k=$(taskset -c "$CLIENT_CORES" python3 "$WORK/post.py" "$RELAY_PORT" "$clients" "$MB" check "k$clients-$round" |
      awk '{ print $1 }')
    n=$(taskset -c "$CLIENT_CORES" python3 "$WORK/post.py" "$NGINX_PORT" "$clients" "$MB" nocheck "n$clients-$round" |
      awk '{ print $1 }')
    RATIOS="$RATIOS $(awk -v a="$k" -v b="$n" 'BEGIN { printf "%.2f", a / b }')"
    best_k=$(awk -v a="$k" -v b="$best_k" 'BEGIN { print (a > b) ? a : b }')
    best_n=$(awk -v a="$n" -v b="$best_n" 'BEGIN { print (a > b) ? a : b }')
    # The finished files wait in the buffer for the (slow) hand-over; drop them between rounds.
    rm -f "$BUFFER"/*
  done
  [ "$clients" = 1 ] && SINGLE=$best_k
  printf '%-8s %12s %12s %8s %s\n' "$clients" "$best_k" "$best_n" \
    "$(awk -v a="$best_k" -v b="$best_n" 'BEGIN { printf "%.2f", a / b }')" "$RATIOS"
done
kill "$SAMPLER" 2>/dev/null || true
RSS_PEAK=$(sort -n "$WORK/rss.log" | tail -n 1)
printf 'relay RSS: %s MiB at start, %s MiB peak, %s MiB at the end\n' $((RSS_START / 1024)) $((RSS_PEAK / 1024)) \
  $(($(rss_kib "$RELAY_PID") / 1024))
stop_relay

# Part 2: one file handed to the parent.
handover() {  # handover CHUNK_SIZE FILE_MB
  make_relay "$1"
  start_relay
  local t0 t1 out
  out=$(python3 "$WORK/post.py" "$RELAY_PORT" 1 "$2" check "up$1")
  : >"$ARRIVALS"
  t0=$(date +%s.%N)
  # KIV_BENCH_HANDOVER_PROBE=command: run it (RELAY_PID set) while the file is handed over, to profile.
  [ -n "${KIV_BENCH_HANDOVER_PROBE:-}" ] && RELAY_PID=$RELAY_PID bash -c "$KIV_BENCH_HANDOVER_PROBE"
  until [ -z "$(ls -A "$BUFFER" 2>/dev/null)" ]; do sleep 0.05; done
  t1=$(date +%s.%N)
  stop_relay
  # The stream: from the first full chunk's arrival to the last chunk's.
  awk -v c="$1" -v mb="$2" -v t0="$t0" -v t1="$t1" -v rate="$SINGLE" '
    $2 == c && first == "" { first = $1; next }
    first != "" { bytes += $2; last = $1 }
    END {
      s = t1 - t0; got = mb * 1048576 / 1e6 / s; ideal = c / 1e6 / (0.1 + c / 1e6 / rate);
      stream = (last > first) ? bytes / 1e6 / (last - first) : 0;
      printf "%-10d %8d %10.2f %10.2f %10.2f %12.2f %8.2f\n", c, mb, s, got, stream, ideal, stream / ideal }' "$ARRIVALS"
}
printf '\nHand-over to the parent (one file)\n'
printf '%-10s %8s %10s %10s %10s %12s %8s\n' "chunk" "MiB" seconds "MB/s" "stream" "ideal MB/s" ratio
handover 131072 "$UP_MB_SMALL"
handover 4194304 "$UP_MB"
