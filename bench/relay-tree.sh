#!/usr/bin/env bash
# A tree of relays under thousands of simulated clients on loopback: a stub root, 3 middle relays, 3 leaves under
# each (each relay its own data folder and port, every road upward set to its parent, children reaching their
# parent through links from addresses of their own), clients from 127.x.y.z. Prints, for registrations, reports
# and downloads, what reached the root (lost, duplicated), the times, and each relay's CPU and resident memory
# before, at the peak and after. A benchmark, not a test: builds KIVRelay in Release into build-bench/
# (KIV_BENCH_BUILD and KIV_BENCH_TYPE name another tree and build type). The clients are bench/relay-tree.py.
# Arguments: [clients [middle relays [leaves under each [at once [quiet seconds]]]]] (2997 3 3 200 30).
# KIV_BENCH_ROUNDS picks rounds (registrations,reports,downloads: "reports" alone is a fresh tree's first posts
# at once), KIV_BENCH_RELAY_CPUS and KIV_BENCH_CLIENT_CPUS pin the relays and the clients (taskset lists),
# KIV_BENCH_RETRY_MINUTES sets the relays' download retry interval (unset: their default, ten minutes).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
BUILD="${KIV_BENCH_BUILD:-$REPO/build-bench}"
bench_build "$BUILD" "${KIV_BENCH_TYPE:-Release}" KIVRelay kiv_crypto_shim
bench_raise_fd_limit
LANG=C.UTF-8 python3 "$REPO/bench/relay-tree.py" "$BUILD" "$REPO" "$@"
