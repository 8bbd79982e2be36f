#!/usr/bin/env bash
# Registrations per second through the relay to a stub parent that answers at once, beside the stub hit directly
# and nginx proxying to the same stub (keep-alive everywhere, one connection per client address 127.0.0.2 and up).
# A benchmark, not a test: builds kiv_registration_relay_bench and KIVRelay in Release into build-bench/
# (KIV_BENCH_BUILD and KIV_BENCH_TYPE name another tree and build type).
# Arguments: [clients] [requests per client] [pairs]. The relay and nginx run on the same cores, the last one unless
# KIV_BENCH_SERVER_CPUS says otherwise ("12-14"), the clients and the stub on the four before it
# (KIV_BENCH_CLIENT_CPUS).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
BUILD="${KIV_BENCH_BUILD:-$REPO/build-bench}"
# The bench program is built with the tests' support library.
BENCH_WITH_TESTS=1 bench_build "$BUILD" "${KIV_BENCH_TYPE:-Release}" kiv_registration_relay_bench KIVRelay kiv_crypto_shim
last=$(($(nproc) - 1))
if [ "$last" -ge 5 ]; then
    export KIV_BENCH_SERVER_CPUS="${KIV_BENCH_SERVER_CPUS:-$last}"
    export KIV_BENCH_CLIENT_CPUS="${KIV_BENCH_CLIENT_CPUS:-$((last - 4))-$((last - 1))}"
fi
echo "servers on cores ${KIV_BENCH_SERVER_CPUS:-all}, clients on ${KIV_BENCH_CLIENT_CPUS:-all}; load $(cut -d' ' -f1-3 /proc/loadavg)"
KIV_BINARY_DIR="$BUILD" KIV_SOURCE_DIR="$REPO" LANG=C.UTF-8 "$BUILD/kiv_registration_relay_bench" "$@"
