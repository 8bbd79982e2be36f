#!/usr/bin/env bash
# Registrations per second through the relay to a stub parent that answers at once, beside the stub hit directly
# and nginx proxying to the same stub (keep-alive everywhere, one connection per client address 127.0.0.2 and up).
# A benchmark, not a test: builds kiv_registration_relay_bench and KIVRelay in Release into build-bench/
# (KIV_BENCH_BUILD and KIV_BENCH_TYPE name another tree and build type).
# Arguments: [clients] [requests per client].
set -euo pipefail
. "$(dirname "$0")/lib.sh"
BUILD="${KIV_BENCH_BUILD:-$REPO/build-bench}"
# The bench program is built with the tests' support library.
BENCH_WITH_TESTS=1 bench_build "$BUILD" "${KIV_BENCH_TYPE:-Release}" kiv_registration_relay_bench KIVRelay kiv_crypto_shim
KIV_BINARY_DIR="$BUILD" KIV_SOURCE_DIR="$REPO" LANG=C.UTF-8 "$BUILD/kiv_registration_relay_bench" "$@"
