#!/bin/sh
# The registration database under load: the commit of PENDING registrations received in one period (default
# 100000) and the start-up load of LOADED rows (default 1000000), with wall time and resident memory. Builds
# kiv_registration_bench in Release into build-bench/ and runs it once in a temporary directory.
#
# Usage: bench/registration-database.sh [PENDING [LOADED]]

set -eu

REPO=$(cd "$(dirname "$0")/.." && pwd)
BUILD="$REPO/build-bench"

cmake -S "$REPO" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIV_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target kiv_registration_bench >/dev/null
LANG=C.UTF-8 "$BUILD/kiv_registration_bench" "$@"
