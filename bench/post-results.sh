#!/usr/bin/env bash
# Posted reports through the relay beside nginx as a buffering proxy, both in front of nginx answering 200 "1":
# reports/s, MB/s, p99 and RSS for 1 KiB and 10 MiB reports from 1 to 64 clients; the drain rate of a backlog
# against its cap; the "##SE001" envelope beside openssl smime -stream. A benchmark, not a test: builds
# kiv_post_results_bench and KIVRelay in RelWithDebInfo into build/bench/ (KIV_BENCH_BUILD, KIV_BENCH_BUILD_TYPE
# override) and installs nginx-light when missing. KIV_BENCH_SMALL_ONLY=1 runs only the 1 KiB rounds.
# Arguments: [seconds per round].
set -euo pipefail
REPO="$(cd "$(dirname "$0")/.." && pwd)"
BUILD=${KIV_BENCH_BUILD:-"$REPO/build/bench"}
if ! command -v nginx >/dev/null 2>&1; then
  sudo=(); [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get install -y nginx-light >/dev/null
fi
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S "$REPO" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE="${KIV_BENCH_BUILD_TYPE:-RelWithDebInfo}" "${launcher[@]}" >/dev/null
cmake --build "$BUILD" -j6 --target kiv_post_results_bench KIVRelay kiv_crypto_shim >/dev/null
KIV_BINARY_DIR="$BUILD" KIV_SOURCE_DIR="$REPO" LANG=C.UTF-8 "$BUILD/kiv_post_results_bench" "$@"
