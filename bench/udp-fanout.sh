#!/bin/sh
# One command for every client of a relay with 10,000 and 50,000 direct clients, all at 127.0.0.2: the client
# notification queue's sender unpaced and with BatchCount 100 and a batch delay of DELAY_MS (default 100 ms,
# so that the paced runs take 10 s and 50 s, not the 100 s and 500 s of the 1,000 ms default), beside a plain
# sendto loop of the same datagrams. Builds kiv_udp_fanout_bench in Release into build-bench/, runs it once in
# a temporary directory that is also KIV_ROOT, and prints a Markdown table.
#
# Usage: bench/udp-fanout.sh [DELAY_MS]

set -eu

. "$(dirname "$0")/lib.sh"
BUILD="$REPO/build-bench"

bench_build "$BUILD" Release kiv_udp_fanout_bench

ROOT=$(mktemp -d "${TMPDIR:-/tmp}/kivudpfanout.XXXXXX")
trap 'rm -rf "$ROOT"' EXIT
mkdir -p "$ROOT/var/opt/KIVRelay" "$ROOT/var/opt/KIVClient"
: >"$ROOT/var/opt/KIVRelay/kivrelay.config"
: >"$ROOT/var/opt/KIVClient/kivclient.config"
LANG=C.UTF-8 KIV_ROOT="$ROOT" KIV_LIBPATH="$BUILD/lib" "$BUILD/kiv_udp_fanout_bench" "$@"
