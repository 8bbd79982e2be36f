#!/bin/sh
# The registration database under load: the commit of PENDING registrations received in one period (default
# 100000) and the start-up load of LOADED rows (default 1000000), with wall time and resident memory. Builds
# kiv_registration_bench in Release into build-bench/ and runs it once in a temporary directory.
#
# Usage: bench/registration-database.sh [PENDING [LOADED]]

set -eu

. "$(dirname "$0")/lib.sh"
BUILD="$REPO/build-bench"

bench_build "$BUILD" Release kiv_registration_bench
LANG=C.UTF-8 "$BUILD/kiv_registration_bench" "$@"
