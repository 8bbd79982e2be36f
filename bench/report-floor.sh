#!/usr/bin/env bash
# Posted reports through the relay beside the durable-write floor of the file system its data folder is on
# (write, fsync, rename, fsync of the directory, from as many writers as clients), 1 KiB and 10 MiB reports from
# 1 and 8 clients, as bench/post-results.sh posts them; prints both rates and their ratio for alternating pairs.
# A benchmark, not a test: builds kiv_report_floor_bench and KIVRelay in Release into build-bench/ (KIV_BENCH_BUILD
# and KIV_BENCH_TYPE name another tree and build type) and installs nginx-light (the parent) when missing. The data
# folder is under TMPDIR: point it at the file system to measure (the 10 MiB rounds need a few GB free there).
# Arguments: [seconds per round] [pairs]. Every thread of the relay and of the floor's writers runs on
# KIV_BENCH_SERVER_CPUS (default: the last core alone), the clients and the parent on KIV_BENCH_CLIENT_CPUS
# (default: the four before it). KIV_BENCH_RELAY=DIR runs the KIVRelay (and lib/) built in DIR, e.g. an older
# commit's tree, in place of this one's, so that runs of two builds can alternate.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
BUILD="${KIV_BENCH_BUILD:-$REPO/build-bench}"
bench_require nginx:nginx-light
# The bench program is built with the tests' support library.
BENCH_WITH_TESTS=1 bench_build "$BUILD" "${KIV_BENCH_TYPE:-Release}" kiv_report_floor_bench KIVRelay kiv_crypto_shim
last=$(($(nproc) - 1))
if [ "$last" -ge 5 ]; then
    export KIV_BENCH_SERVER_CPUS="${KIV_BENCH_SERVER_CPUS:-$last}"
    export KIV_BENCH_CLIENT_CPUS="${KIV_BENCH_CLIENT_CPUS:-$((last - 4))-$((last - 1))}"
fi
KIV_BINARY_DIR="${KIV_BENCH_RELAY:-$BUILD}" KIV_SOURCE_DIR="$REPO" LANG=C.UTF-8 "$BUILD/kiv_report_floor_bench" "$@"
