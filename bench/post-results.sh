#!/usr/bin/env bash
# Posted reports through the relay beside nginx as a buffering proxy, both in front of nginx answering 200 "1":
# reports/s, MB/s, p99 and RSS for 1 KiB and 10 MiB reports from 1 to 64 clients; the drain rate of a backlog
# against its cap; the "##SE001" envelope beside openssl smime -stream. A benchmark, not a test: builds
# kiv_post_results_bench and KIVRelay in RelWithDebInfo into build/bench/ (KIV_BENCH_BUILD, KIV_BENCH_BUILD_TYPE
# override) and installs nginx-light when missing. KIV_BENCH_SMALL_ONLY=1 runs only the 1 KiB rounds.
# KIV_BENCH_RELAY=DIR runs the KIVRelay built in DIR (with its lib/) instead, e.g. an older commit's tree, so that
# runs of two builds can alternate. The relay and the peer nginx share KIV_BENCH_SERVER_CORES (default 2,3), the
# parent and the clients KIV_BENCH_CLIENT_CORES (default 4-7); KIV_BENCH_ONE_CORE=1 puts the relay and the peer on
# the last core alone and the rest on the four before it (either list still overrides).
# Arguments: [seconds per round].
set -euo pipefail
. "$(dirname "$0")/lib.sh"
BUILD=${KIV_BENCH_BUILD:-"$REPO/build/bench"}
bench_require nginx:nginx-light
# The bench program is built with the tests' support library.
BENCH_WITH_TESTS=1 bench_build "$BUILD" "${KIV_BENCH_BUILD_TYPE:-RelWithDebInfo}" kiv_post_results_bench KIVRelay kiv_crypto_shim
if [ "${KIV_BENCH_ONE_CORE:-0}" = 1 ]; then
    last=$(($(nproc) - 1))
    export KIV_BENCH_SERVER_CORES="${KIV_BENCH_SERVER_CORES:-$last}"
    export KIV_BENCH_CLIENT_CORES="${KIV_BENCH_CLIENT_CORES:-$((last - 4))-$((last - 1))}"
fi
KIV_BINARY_DIR="$BUILD" KIV_SOURCE_DIR="$REPO" LANG=C.UTF-8 "$BUILD/kiv_post_results_bench" "$@"
