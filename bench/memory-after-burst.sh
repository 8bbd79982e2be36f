#!/usr/bin/env bash
# What a relay's resident size after a burst of registrations is made of: bench/relay-tree.sh's tree, the
# registration round alone, then each relay started again alone on its kept data (its registrations loaded, no
# burst behind it). A benchmark, not a test: builds KIVRelay into build-bench/ (KIV_BENCH_BUILD and KIV_BENCH_TYPE
# name another tree and build type). Arguments as relay-tree.sh's: [clients [middle [leaves [at once [quiet]]]]]
# (2997 3 3 200 60). The relays inherit the environment: MALLOC_ARENA_MAX=N tries a bound on the allocator's arenas.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
BUILD="${KIV_BENCH_BUILD:-$REPO/build-bench}"
bench_build "$BUILD" "${KIV_BENCH_TYPE:-Release}" KIVRelay kiv_crypto_shim
bench_raise_fd_limit
LANG=C.UTF-8 python3 "$REPO/bench/memory-after-burst.py" "$BUILD" "$REPO" "$@"
