#!/usr/bin/env bash
# Downloads fetched by the real relay from its parent's mirror, beside curl and nginx's proxy_cache fetching the
# same files from the same origin, all on loopback.
#
# The origin is nginx (one worker, sendfile) standing in for the parent: it answers "POST /DownloadRequest" with
# every target Available (one file, whatever the batch) and serves "/qvmirror/downloads/{aid}/{index}" with ranges.
# Builds KIVRelay in Release into build-bench/ and starts it under a temporary KIV_ROOT with that parent. Then:
#   big file    one file of SIZE_MB MiB (default 1024): a client posts it to the relay, which asks the parent and
#               fetches it. Timed from the first byte in its progress file to the last (transfer) and to the row
#               COMPLETED, the file verified by SHA-1 and moved into the cache (whole). curl -o and curl through
#               a second nginx with proxy_cache (cold cache) fetch the same URL.
#   small files COUNT files of 4 KiB (default 10000), posted 100 targets a request; timed from the first post to
#               every row COMPLETED. curl fetches the same URLs in one process (one kept connection), directly
#               and through the proxy_cache nginx (cold cache).
# Prints MB/s (10^6 bytes) and seconds of each, and the relay's transfer rate as a share of curl's. The relay's
# own pace between work passes (one every 3 s) is part of the small-files time, not of the big file's transfer.
# nginx-light is installed with apt-get when missing. The tests never run it.
#
# Usage: bench/download-fetch.sh [SIZE_MB [COUNT]]
# Environment: KIV_BENCH_MAX_JOBS (downloads at once, default 2000), KIV_BENCH_BUILD (build tree, default
# build-bench/) and KIV_BENCH_BUILD_TYPE (default Release); KIV_BENCH_RELAY, a KIVRelay built already (an earlier
# build beside the current one, for before-and-after pairs), runs instead of the build tree's.
set -euo pipefail

SIZE_MB=${1:-1024}
COUNT=${2:-10000}
MAX_JOBS=${KIV_BENCH_MAX_JOBS:-2000}
. "$(dirname "$0")/lib.sh"
BUILD=${KIV_BENCH_BUILD:-$REPO/build-bench}

bench_require nginx:nginx-light
if [ -n "${KIV_BENCH_RELAY:-}" ]; then
  RELAY_PROGRAM=$KIV_BENCH_RELAY
else
  bench_build "$BUILD" "${KIV_BENCH_BUILD_TYPE:-Release}" KIVRelay
  RELAY_PROGRAM=$BUILD/KIVRelay
fi

ROOT=$(mktemp -d "${TMPDIR:-/tmp}/kivdlfetchbench.XXXXXX")
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$ROOT"
}
trap cleanup EXIT
trap 'cleanup; exit 130' INT TERM

PORT=$(free_port)
ORIGIN_PORT=$(free_port)
PROXY_PORT=$(free_port)
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
wait_port() {
  local i=0
  until listening "$1"; do
    i=$((i + 1))
    [ $i -gt 600 ] && { echo "nothing listens on port $1" >&2; exit 1; }
    sleep 0.1
  done
}

# The origin's files and its download-request answer.
origin=$ROOT/origin
mkdir -p "$origin/qvmirror/downloads/1" "$origin/qvmirror/downloads/2" "$ROOT/work"
head -c $((SIZE_MB * 1048576)) /dev/urandom > "$origin/qvmirror/downloads/1/1"
python3 - "$origin" "$COUNT" "$ROOT/work" <<'PY'
import hashlib, os, sys
origin, count, work = sys.argv[1], int(sys.argv[2]), sys.argv[3]
def sha1_of(path):
    h = hashlib.sha1()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()
big = os.path.join(origin, "qvmirror/downloads/1/1")
lines = ["aid=1,index=1,sha1=%s,status=Available" % sha1_of(big)]
requests = []
for i in range(1, count + 1):
    content = os.urandom(4096)
    with open(os.path.join(origin, "qvmirror/downloads/2/%d" % i), "wb") as out:
        out.write(content)
    sha1 = hashlib.sha1(content).hexdigest()
    lines.append("aid=2,index=%d,sha1=%s,status=Available" % (i, sha1))
    requests.append("aid=2,index=%d,sha1=%s,size=4096,url=http%%3A%%2F%%2F127.0.0.3%%3A1%%2F%d" % (i, sha1, i))
with open(os.path.join(origin, "DownloadRequest"), "w") as out:
    out.write("0\n" + "".join(line + "\n" for line in lines))
with open(os.path.join(work, "big.txt"), "w") as out:
    out.write("0\naid=1,index=1,sha1=%s,size=%d,url=http%%3A%%2F%%2F127.0.0.3%%3A1%%2Fbig\n"
              % (lines[0].split("sha1=")[1].split(",")[0], os.path.getsize(big)))
for start in range(0, count, 100):
    with open(os.path.join(work, "small%05d.txt" % start), "w") as out:
        out.write("0\n" + "".join(line + "\n" for line in requests[start:start + 100]))
PY
chmod -R a+rX "$ROOT"

mkdir -p "$ROOT/nginx/cache"
{
  bench_nginx_conf "$ROOT/nginx" 4096
  cat <<CONF
    default_type application/octet-stream;
    sendfile on;
    tcp_nopush on;
    proxy_cache_path $ROOT/nginx/cache levels=1:2 keys_zone=mirror:16m max_size=100g inactive=1d use_temp_path=off;
    server {
        listen 127.0.0.1:$ORIGIN_PORT;
        root $origin;
        # The relay asks for every pending target in one request: 10,000 lines pass nginx's default 1 MB.
        client_max_body_size 64m;
        # A POST to a file is answered 405; served as the file instead.
        location / { error_page 405 =200 \$uri; }
    }
    server {
        listen 127.0.0.1:$PROXY_PORT;
        location / {
            proxy_pass http://127.0.0.1:$ORIGIN_PORT;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
            proxy_cache mirror;
            proxy_cache_valid 200 1d;
            proxy_max_temp_file_size 0;
        }
    }
}
CONF
} > "$ROOT/nginx/nginx.conf"
bench_nginx_start "$ROOT/nginx"
PIDS+=($!)
wait_port "$ORIGIN_PORT"
wait_port "$PROXY_PORT"

relay=$ROOT/var/opt/KIVRelay
client=$ROOT/var/opt/KIVClient
mkdir -p "$relay/wwwrootkiv" "$client" "$ROOT/var/log"
setting() { printf '[Software\\Tavrix\\TrennavarClient\\Settings\\Client\\%s]\nvalue = %s\n\n' "$1" "$2"; }
{
  printf '[Software\\Tavrix\\Trennavar Server\\GlobalOptions]\nStoragePath = %s\n\n' "$relay"
  printf '[Software\\Tavrix\\TrennavarClient\\GlobalOptions]\nStoragePath = %s\n\n' "$client"
  setting _KIVRelay_HTTPServer_PortNumber "$PORT"
  setting _KIVRelay_HTTPServer_BindAddressList 127.0.0.1
  # The parent the relay asks for downloads, as the relay's own client has it.
  setting __Relay_Control_Server1 "http://127.0.0.1:$ORIGIN_PORT"
  # Without a limit every pending download starts in one work pass: 10,000 at once ran the relay out of file
  # descriptors (its soft limit is 20,000) for a few, which then waited for the retry interval.
  setting _KIVGather_Download_MaxDownloadJobs "$MAX_JOBS"
} > "$relay/kivrelay.config"
: > "$client/kivclient.config"
"$REPO/tools/pki/make-dev-masthead.sh" "$relay/actionsite.afxm" >/dev/null
export LANG=C.UTF-8 KIV_ROOT=$ROOT KIV_LIBPATH=$BUILD/lib KIVClientActionMastheadPath=$relay/actionsite.afxm
"$RELAY_PROGRAM" -noservice > "$ROOT/work/relay.out" 2>&1 &
PIDS+=($!)
wait_port "$PORT"

# The relay's runs: posts, then polls the progress file and the state rows. PERF=<file>: recorded with perf.
PERF_PID=""
if [ -n "${PERF:-}" ]; then
  perf record -q -g -o "$PERF" -p "${PIDS[-1]}" 2>/dev/null &
  PERF_PID=$!
fi
python3 - "$PORT" "$relay" "$ROOT/work" "$SIZE_MB" "$COUNT" > "$ROOT/work/relay.result" <<'PY'
import glob, os, sqlite3, sys, time, urllib.request
port, relay, work, size_mb, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
state = os.path.join(relay, "Mirror Server/config/DownloadState.db")
progress = os.path.join(relay, "wwwrootkiv/qvmirror/downloads/ActiveDownloads/indexed_1_1")
size = size_mb * 1048576
def post(path):
    with open(path, "rb") as f:
        body = f.read()
    request = urllib.request.Request("http://127.0.0.1:%s/cgi-bin/DownloadRequest" % port, data=body, method="POST")
    with urllib.request.urlopen(request, timeout=60) as answer:
        answer.read()
def completed(action):
    db = sqlite3.connect("file:%s?mode=ro" % state, uri=True, timeout=30)
    try:
        return db.execute("select count(*) from INDEXED_DOWNLOADS where ActionID = ? and Status = 3",
                          (action,)).fetchone()[0]
    finally:
        db.close()
deadline = time.time() + 3600
post(os.path.join(work, "big.txt"))
first = last = None
while time.time() < deadline:
    now = time.time()
    try:
        have = os.path.getsize(progress)
    except OSError:
        have = None
    if have is not None and have > 0 and first is None:
        first = now
    if have == size and last is None:
        last = now
    if completed(1) == 1:
        done = now
        if last is None:
            last = now
        break
    time.sleep(0.005)
else:
    sys.exit("the big file never completed")
print("big %.6f %.6f" % (last - first, done - first))
start = time.time()
for path in sorted(glob.glob(os.path.join(work, "small*.txt"))):
    post(path)
while completed(2) < count:
    if time.time() > deadline:
        sys.exit("the small files never completed")
    time.sleep(0.05)
print("small %.6f" % (time.time() - start))
PY

if [ -n "$PERF_PID" ]; then kill -INT "$PERF_PID"; wait "$PERF_PID" || true; fi

# curl's runs: the big file directly and through the cache, then the small files both ways.
seconds() { python3 -c 'import sys; print("%.6f" % (float(sys.argv[2]) - float(sys.argv[1])))' "$1" "$2"; }
now() { date +%s.%N; }
t0=$(now); curl -s -o "$ROOT/work/big.curl" "http://127.0.0.1:$ORIGIN_PORT/qvmirror/downloads/1/1"; t1=$(now)
CURL_BIG=$(seconds "$t0" "$t1")
rm -f "$ROOT/work/big.curl"
t0=$(now); curl -s -o "$ROOT/work/big.proxy" "http://127.0.0.1:$PROXY_PORT/qvmirror/downloads/1/1"; t1=$(now)
PROXY_BIG=$(seconds "$t0" "$t1")
rm -f "$ROOT/work/big.proxy"
mkdir -p "$ROOT/work/small.curl" "$ROOT/work/small.proxy"
t0=$(now); curl -s -o "$ROOT/work/small.curl/#1" "http://127.0.0.1:$ORIGIN_PORT/qvmirror/downloads/2/[1-$COUNT]"; t1=$(now)
CURL_SMALL=$(seconds "$t0" "$t1")
t0=$(now); curl -s -o "$ROOT/work/small.proxy/#1" "http://127.0.0.1:$PROXY_PORT/qvmirror/downloads/2/[1-$COUNT]"; t1=$(now)
PROXY_SMALL=$(seconds "$t0" "$t1")

read -r _ RELAY_TRANSFER RELAY_WHOLE < <(grep '^big' "$ROOT/work/relay.result")
read -r _ RELAY_SMALL < <(grep '^small' "$ROOT/work/relay.result")
python3 - "$SIZE_MB" "$COUNT" "$RELAY_TRANSFER" "$RELAY_WHOLE" "$CURL_BIG" "$PROXY_BIG" "$RELAY_SMALL" "$CURL_SMALL" \
  "$PROXY_SMALL" <<'PY'
import sys
size_mb, count = int(sys.argv[1]), int(sys.argv[2])
relay_t, relay_w, curl_b, proxy_b, relay_s, curl_s, proxy_s = map(float, sys.argv[3:])
big = size_mb * 1048576 / 1e6
small = count * 4096 / 1e6
print("%-34s %10s %10s" % ("run", "seconds", "MB/s"))
for name, t, mb in (("relay, big file, transfer", relay_t, big), ("relay, big file, verified in cache", relay_w, big),
                    ("curl, big file", curl_b, big), ("nginx proxy_cache, big file", proxy_b, big),
                    ("relay, %d small files" % count, relay_s, small), ("curl, %d small files" % count, curl_s, small),
                    ("nginx proxy_cache, %d small files" % count, proxy_s, small)):
    print("%-34s %10.2f %10.1f" % (name, t, mb / t if t > 0 else 0))
print("relay transfer / curl: %.2f (goal 1.0); verified in cache / curl: %.2f" % (curl_b / relay_t, curl_b / relay_w))
print("relay small files / nginx proxy_cache: %.2fx the time (goal at most 2)" % (relay_s / proxy_s))
PY
