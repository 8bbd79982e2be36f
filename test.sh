#!/usr/bin/env bash
# Installs what is missing, builds the test configuration (AddressSanitizer + UBSan) and runs the whole suite.
# The multithreaded tests are built and run a second time under ThreadSanitizer, and the whole suite once more
# in an optimised build without sanitizers (RelWithDebInfo, build/release), so no test leans on a build type.
#
#   ./test.sh                    all three suites, in that order; stops at the first that fails
#   ./test.sh asan|tsan|release  one suite only (names may be combined: ./test.sh tsan release)
#
# KIV_TEST_JOBS sets ctest's parallelism (default: the number of processors).
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")"

declare -A dirs=([asan]=build/test [tsan]=build/tsan [release]=build/release)
declare -A flags=(
  [asan]="-DCMAKE_BUILD_TYPE=Debug -DKIV_SANITIZE=address"
  [tsan]="-DCMAKE_BUILD_TYPE=Debug -DKIV_SANITIZE=thread"
  [release]="-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIV_SANITIZE="
)
suites=("$@")
[ ${#suites[@]} -gt 0 ] || suites=(asan tsan release)
for s in "${suites[@]}"; do
  [ -n "${dirs[$s]:-}" ] || { echo "test.sh: unknown suite '$s' (asan, tsan or release)" >&2; exit 2; }
done

./tools/install-deps.sh relay test

jobs=$(nproc)
test_jobs=${KIV_TEST_JOBS:-$jobs}
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

export LANG=C.UTF-8
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

for s in "${suites[@]}"; do
  dir=${dirs[$s]}
  start=$SECONDS
  echo "== test.sh: the $s suite ($dir)"
  # shellcheck disable=SC2086 # flags are words
  if ! { cmake -S . -B "$dir" -G Ninja ${flags[$s]} "${launcher[@]}" &&
         cmake --build "$dir" -j "$jobs" &&
         (cd "$dir" && ctest --output-on-failure -j "$test_jobs" --timeout 600); }; then
    echo
    echo "test.sh: the $s suite failed ($dir, after $((SECONDS - start)) s); the suites after it did not run."
    echo "  rerun only this suite:        ./test.sh $s"
    echo "  rerun only its failed tests:  (cd $dir && ctest --output-on-failure --rerun-failed)"
    exit 1
  fi
  echo "== test.sh: the $s suite passed in $((SECONDS - start)) s"
done
