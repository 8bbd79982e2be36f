#!/usr/bin/env bash
# Posted reports through the relay beside nginx as a buffering proxy, both in front of nginx answering 200 "1":
# reports/s, MB/s, p99 and RSS for 1 KiB and 10 MiB reports from 1 to 64 clients; the drain rate of a backlog
# against its cap; the "##SE001" envelope beside openssl smime -stream. A benchmark, not a test: builds
# kiv_post_results_bench and KIVRelay in RelWithDebInfo into build/bench/ (KIV_BENCH_BUILD, KIV_BENCH_BUILD_TYPE
# override) and installs nginx-light when missing. KIV_BENCH_SMALL_ONLY=1 runs only the 1 KiB rounds.
# KIV_BENCH_RELAY=DIR runs the KIVRelay built in DIR (with its lib/) instead, e.g. an older commit's tree, so that
# runs of two builds can alternate.
# Arguments: [seconds per round].
set -euo pipefail
. "$(dirname "$0")/lib.sh"
BUILD=${KIV_BENCH_BUILD:-"$REPO/build/bench"}
bench_require nginx:nginx-light
# The bench program is built with the tests' support library.
BENCH_WITH_TESTS=1 bench_build "$BUILD" "${KIV_BENCH_BUILD_TYPE:-RelWithDebInfo}" kiv_post_results_bench KIVRelay kiv_crypto_shim
KIV_BINARY_DIR="$BUILD" KIV_SOURCE_DIR="$REPO" LANG=C.UTF-8 "$BUILD/kiv_post_results_bench" "$@"
