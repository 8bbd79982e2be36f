#!/usr/bin/env bash
# Installs what is missing, builds the test configuration (AddressSanitizer + UBSan) and runs the whole suite.
# The multithreaded tests are built and run a second time under ThreadSanitizer, and the whole suite once more
# in an optimised build without sanitizers (RelWithDebInfo, build/release), so no test leans on a build type.
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")"

./tools/install-deps.sh

jobs=$(nproc)
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

export LANG=C.UTF-8
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKIV_SANITIZE=address "${launcher[@]}"
cmake --build build/test -j "$jobs"
(cd build/test && ctest --output-on-failure -j "$jobs" --timeout 600)

cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKIV_SANITIZE=thread "${launcher[@]}"
cmake --build build/tsan -j "$jobs"
(cd build/tsan && ctest --output-on-failure -j "$jobs" --timeout 600)

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIV_SANITIZE= "${launcher[@]}"
cmake --build build/release -j "$jobs"
(cd build/release && ctest --output-on-failure -j "$jobs" --timeout 600)
