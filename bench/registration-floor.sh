#!/usr/bin/env bash
# Registrations through the relay beside their floor on the same one core: a bare libcurl loop forwarding the
# same GET to the same stub parent, plus the relay's own "Version" answer (the request-thread road); prints the
# relay's rate, the floor's and their ratio for each of the alternating pairs, and the median and range.
# A benchmark, not a test: builds kiv_registration_floor_bench and KIVRelay in Release into build-bench/
# (KIV_BENCH_BUILD and KIV_BENCH_TYPE name another tree and build type).
# Arguments: [clients] [requests per client] [pairs]. Every thread of the relay and of the libcurl loop runs on
# KIV_BENCH_SERVER_CPUS (default: the last core alone), the clients and the stub on KIV_BENCH_CLIENT_CPUS (default:
# the four before it); KIV_BENCH_FLOOR_THREADS sets the loop's threads (default: one a client);
# KIV_BENCH_FLOOR_TARGET=1 gives the loop the forwarded path and query as libcurl's request target, apart from the
# origin, as the relay's sender gives them.
# KIV_BENCH_FLOOR_TOGETHER=1 also measures the floor with its two parts (the loop, "Version" answers) at once.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
BUILD="${KIV_BENCH_BUILD:-$REPO/build-bench}"
# The bench program is built with the tests' support library.
BENCH_WITH_TESTS=1 bench_build "$BUILD" "${KIV_BENCH_TYPE:-Release}" kiv_registration_floor_bench KIVRelay kiv_crypto_shim
last=$(($(nproc) - 1))
if [ "$last" -ge 5 ]; then
    export KIV_BENCH_SERVER_CPUS="${KIV_BENCH_SERVER_CPUS:-$last}"
    export KIV_BENCH_CLIENT_CPUS="${KIV_BENCH_CLIENT_CPUS:-$((last - 4))-$((last - 1))}"
fi
KIV_BINARY_DIR="$BUILD" KIV_SOURCE_DIR="$REPO" LANG=C.UTF-8 "$BUILD/kiv_registration_floor_bench" "$@"
