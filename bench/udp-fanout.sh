#!/bin/sh
# One command for every client of a relay with 10,000 and 50,000 direct clients, all at 127.0.0.2: the client
# notification queue's sender unpaced and with BatchCount 100 and a batch delay of DELAY_MS (default 10 ms,
# so that a run takes seconds, not the minutes of the 1,000 ms default), beside a plain sendto loop. Builds
# kiv_udp_fanout_bench in Release into build-bench/ and prints a Markdown table.
#
# Usage: bench/udp-fanout.sh [DELAY_MS]

set -eu

REPO=$(cd "$(dirname "$0")/.." && pwd)
BUILD="$REPO/build-bench"

cmake -S "$REPO" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIV_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target kiv_udp_fanout_bench >/dev/null
LANG=C.UTF-8 KIV_LIBPATH="$BUILD/lib" "$BUILD/kiv_udp_fanout_bench" "$@"
