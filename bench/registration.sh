#!/usr/bin/env bash
# Registrations per second through the relay to a stub parent that answers at once, beside the stub hit directly
# and nginx proxying to the same stub (keep-alive everywhere, one connection per client address 127.0.0.2 and up).
# A benchmark, not a test: builds kiv_registration_relay_bench and KIVRelay in Release into build-bench/
# (KIV_BENCH_BUILD and KIV_BENCH_TYPE name another tree and build type).
# Arguments: [clients] [requests per client].
set -euo pipefail
REPO="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${KIV_BENCH_BUILD:-$REPO/build-bench}"
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S "$REPO" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE="${KIV_BENCH_TYPE:-Release}" "${launcher[@]}" >/dev/null
cmake --build "$BUILD" -j8 --target kiv_registration_relay_bench KIVRelay kiv_crypto_shim >/dev/null
KIV_BINARY_DIR="$BUILD" KIV_SOURCE_DIR="$REPO" LANG=C.UTF-8 "$BUILD/kiv_registration_relay_bench" "$@"
