#!/usr/bin/env bash
# Fast-result flood: CLIENTS concurrent posts of SIZE_MB megabytes each of fast-query results (content type
# "application/x-tavrix-itclient-query") to the real relay, each from its own loopback address, with nothing
# else going on. Reports the relay's peak resident memory (VmHWM) next to its ResultsMemoryLimit, how much the
# flood raised it, and how many posts were answered 200, 413 or otherwise (a refused post may see its
# connection closed before curl reads the 413: that counts as "cut").
#
# Builds KIVRelay in Release into build-bench/ (or uses BUILD=<dir> holding a built KIVRelay and lib/), makes a
# temporary KIV_ROOT (plain HTTP on PORT, a signed development masthead) and removes it at the end.
#
# Usage: bench/fast-result-flood.sh [CLIENTS [SIZE_MB [LIMIT_MB [PORT]]]]   (defaults 16 40 100, a free port)
set -euo pipefail

CLIENTS=${1:-16}
SIZE_MB=${2:-40}
LIMIT_MB=${3:-100}
. "$(dirname "$0")/lib.sh"
PORT=${4:-$(free_port)}
# The relay holds a socket per post.
bench_raise_fd_limit

bench_require curl:curl awk:mawk
if [ -z "${BUILD:-}" ]; then
  BUILD="$REPO/build-bench"
  bench_build "$BUILD" Release KIVRelay
fi
[ -x "$BUILD/KIVRelay" ] || { echo "no KIVRelay in $BUILD" >&2; exit 1; }

ROOT=$(mktemp -d "${TMPDIR:-/tmp}/kivfloodbench.XXXXXX")
pid=
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$ROOT"
}
trap cleanup EXIT
relay=$ROOT/var/opt/KIVRelay
client=$ROOT/var/opt/KIVClient
mkdir -p "$relay/wwwrootkiv" "$client" "$ROOT/var/log"
setting() { printf '[Software\\Tavrix\\TrennavarClient\\Settings\\Client\\_KIVRelay_%s]\nvalue = %s\n\n' "$1" "$2"; }
{
  printf '[Software\\Tavrix\\Trennavar Server\\GlobalOptions]\nStoragePath = %s\n\n' "$relay"
  printf '[Software\\Tavrix\\TrennavarClient\\GlobalOptions]\nStoragePath = %s\n\n' "$client"
  setting HTTPServer_PortNumber "$PORT"
  setting HTTPServer_BindAddressList 127.0.0.1
  setting HTTPServer_UseSSLFlag 0
  setting Query_ResultsMemoryLimit "$LIMIT_MB"
} > "$relay/kivrelay.config"
: > "$client/kivclient.config"
"$REPO/tools/pki/make-dev-masthead.sh" "$relay/actionsite.afxm" >/dev/null

# One body for every post: SIZE_MB megabytes of text.
body=$ROOT/result.txt
head -c $((SIZE_MB * 1000000)) /dev/zero | tr '\0' 'r' > "$body"

export LANG=C.UTF-8 KIV_ROOT=$ROOT KIV_LIBPATH=$BUILD/lib KIVClientActionMastheadPath=$relay/actionsite.afxm
"$BUILD/KIVRelay" -noservice >"$ROOT/relay-output.txt" 2>&1 &
pid=$!
# Ready once it answers: it listens before it has made its TLS credentials, which takes seconds under load.
version_url="http://127.0.0.1:$PORT/cgi-bin/qvtrennavar/ClientRegister.exe?RequestType=Version"
answers() { [ "$(curl -s -m 10 -o /dev/null -w '%{http_code}' "$version_url" 2>/dev/null)" = 200 ]; }
for _ in $(seq 3000); do
  answers && break
  kill -0 "$pid" 2>/dev/null || { echo "the relay ended during start-up" >&2; cat "$ROOT/relay-output.txt" >&2; exit 1; }
  sleep 0.1
done
answers || { echo "the relay did not answer on $PORT" >&2; cat "$ROOT/relay-output.txt" >&2; exit 1; }

status_kib() { awk -v f="$1:" '$1 == f { print $2 }' "/proc/$pid/status"; }
before=$(status_kib VmHWM)

url="http://127.0.0.1:$PORT/cgi-bin/qvtrennavar/PostResults.exe"
for i in $(seq "$CLIENTS"); do
  curl -s -o /dev/null -w '%{http_code}\n' --interface "127.0.0.$((i + 1))" \
    -H 'Content-Type: application/x-tavrix-itclient-query' --data-binary "@$body" "$url" \
    > "$ROOT/answer.$i" 2>/dev/null &
done
wait $(jobs -p | grep -v "^$pid\$") 2>/dev/null || true

peak=$(status_kib VmHWM)
ok=0 refused=0 cut=0
for i in $(seq "$CLIENTS"); do
  case "$(cat "$ROOT/answer.$i" 2>/dev/null)" in
    200) ok=$((ok + 1)) ;;
    413) refused=$((refused + 1)) ;;
    *) cut=$((cut + 1)) ;;
  esac
done
# Still answering after the flood.
after=$(curl -s -m 60 -o /dev/null -w '%{http_code}' "$version_url" || true)

printf 'posts: %d x %d MB from %d loopback addresses; ResultsMemoryLimit %d MB (%d KiB)\n' \
  "$CLIENTS" "$SIZE_MB" "$CLIENTS" "$LIMIT_MB" $((LIMIT_MB * 1024))
printf 'answers: 200 x %d, 413 x %d, cut %d; a later request answered %s\n' "$ok" "$refused" "$cut" "$after"
printf 'relay VmHWM: %d KiB before the flood, %d KiB after (rise %d KiB = %.2f x the limit)\n' \
  "$before" "$peak" $((peak - before)) "$(awk -v r=$((peak - before)) -v l=$((LIMIT_MB * 1024)) 'BEGIN { print r / l }')"
