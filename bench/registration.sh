#!/usr/bin/env bash
# Registrations per second through the relay to a stub parent that answers at once, beside the stub hit directly
# and nginx proxying to the same stub. A benchmark, not a test. Arguments: [clients] [requests per client].
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")/.."
build=build/bench
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
cmake --build "$build" -j8 --target kiv_registration_relay_bench KIVRelay >/dev/null
KIV_BINARY_DIR=$PWD/$build KIV_SOURCE_DIR=$PWD LANG=C.UTF-8 "$build/kiv_registration_relay_bench" "$@"
