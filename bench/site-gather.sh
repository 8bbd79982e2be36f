#!/usr/bin/env bash
# Site gathering: a site of FILES files and MB megabytes in all (defaults 10000 and 2048), signed at run time by
# a development masthead's owner, served from loopback, gathered by its full-site archive and then, as a second
# version with every hundredth file changed, by a difference file (bench/SiteGatherMain.cpp). Beside it, the
# same bytes fetched with curl plus sha256sum over the files. Builds in RelWithDebInfo into build/bench/; needs
# about MB * 4 of free space in TMPDIR.
#
# Usage: bench/site-gather.sh [FILES [MB [PORT]]]
#   KIV_BENCH_BUILD, KIV_BENCH_BUILD_TYPE: another build directory or type; KIV_BENCH_WRAP: a command put in
#   front of the bench program (perf record -g, strace -c -f); KIV_BENCH_PROGRAM: another bench program
#   (an earlier build, for a before-and-after comparison).
set -euo pipefail

. "$(dirname "$0")/lib.sh"
BUILD=${KIV_BENCH_BUILD:-"$REPO/build/bench"}
FILES=${1:-10000}
MB=${2:-2048}
PORT=${3:-52392}
BYTES=$((MB * 1024 * 1024))

if [ -z "${KIV_BENCH_PROGRAM:-}" ]; then
  bench_build "$BUILD" "${KIV_BENCH_BUILD_TYPE:-RelWithDebInfo}" kiv_site_gather_bench
fi

ROOT=$(mktemp -d "${TMPDIR:-/tmp}/kivgatherbench.XXXXXX")
trap 'rm -rf "$ROOT"' EXIT
relay=$ROOT/var/opt/KIVRelay
mkdir -p "$relay/wwwrootkiv" "$ROOT/var/opt/KIVClient" "$ROOT/var/log" "$ROOT/work" "$ROOT/unpack"
{
  printf '[Software\\Tavrix\\Trennavar Server\\GlobalOptions]\nStoragePath = %s\n\n' "$relay"
  printf '[Software\\Tavrix\\TrennavarClient\\GlobalOptions]\nStoragePath = %s\n\n' "$ROOT/var/opt/KIVClient"
  printf '[Software\\Tavrix\\TrennavarClient\\Settings\\Client\\_KIVGather_Comm_ParentRelayURL]\nvalue = %s\n\n' \
    "http://127.0.0.1:$PORT/cgi-bin/kivgather.exe"
  printf '[Software\\Tavrix\\TrennavarClient\\Settings\\Client\\_KIVRelay_GatherService_UnpackDirectoryPath]\nvalue = %s\n\n' \
    "$ROOT/unpack"
} > "$relay/kivrelay.config"
: > "$ROOT/var/opt/KIVClient/kivclient.config"

# The masthead's owner signs the site; its certificates come out of the masthead.
"$REPO/tools/pki/make-dev-masthead.sh" "$relay/actionsite.afxm" >/dev/null 2>&1
openssl smime -pk7out -in "$relay/actionsite.afxm" | openssl pkcs7 -print_certs -out "$ROOT/certs.pem"
awk -v dir="$ROOT" '/BEGIN CERT/{n++} {print > (dir "/cert" n ".pem")}' "$ROOT/certs.pem"
owner=$(grep -l . "$ROOT"/cert[0-9].pem | while read -r c; do
  openssl x509 -in "$c" -noout -subject | grep -q "Site Owner" && echo "$c"; done | head -n 1)
site=http://relay.example.test:52311/cgi-bin/kivgather.exe/opsite1

echo "site gather: $FILES files, $MB MB"
KIV_ROOT=$ROOT KIV_LIBPATH=$BUILD/lib LANG=C.UTF-8 KIVClientActionMastheadPath=$relay/actionsite.afxm \
  ${KIV_BENCH_WRAP:-} "${KIV_BENCH_PROGRAM:-$BUILD/kiv_site_gather_bench}" "$ROOT/work" "$FILES" "$BYTES" "$owner" "$REPO/tools/pki/dev/owner.key.pem" \
  "$ROOT/certs.pem" "$site" "$PORT"

# The baseline: the full-site bytes over loopback with curl (from a plain file server), then sha256sum over
# the files.
(cd "$ROOT/work/serve" && exec python3 -m http.server "$PORT" --bind 127.0.0.1 >/dev/null 2>&1) &
server=$!
trap 'kill "$server" 2>/dev/null; rm -rf "$ROOT"' EXIT
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$PORT/" && break; sleep 0.1; done
start=$(date +%s.%N)
curl -s -o "$ROOT/fetched" "http://127.0.0.1:$PORT/v1/__fullsite"
(cd "$ROOT/work/src" && find . -type f -print0 | xargs -0 sha256sum >/dev/null)
end=$(date +%s.%N)
echo "curl + sha256sum: $(echo "$end - $start" | bc -l | xargs printf '%.2f') s"
