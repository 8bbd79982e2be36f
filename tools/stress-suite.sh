#!/usr/bin/env bash
# Runs the ASan+UBSan and the TSan suites with a CPU hog on every core beside them and ctest's -j doubled, the
# conditions under which timing faults in tests show. Builds first (as test.sh does), then runs the rounds.
#
#   tools/stress-suite.sh [ROUNDS]     default 3; stops at the first failing round
#
# The hog is `stress-ng --cpu 0` when stress-ng is installed, else one busy shell loop per core. The log of
# each round is build/stress/round-N-<suite>.log; the last line says how many rounds passed.
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")/.."

rounds=${1:-3}
cores=$(nproc)
jobs=$((2 * cores))
mkdir -p build/stress

# Build both configurations without running them, so the rounds time only the suites.
./tools/install-deps.sh
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKIV_SANITIZE=address "${launcher[@]}" >/dev/null
cmake --build build/test -j "$cores"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKIV_SANITIZE=thread "${launcher[@]}" >/dev/null
cmake --build build/tsan -j "$cores"

hog=()
stop_hog() {
  [ ${#hog[@]} -eq 0 ] || kill "${hog[@]}" 2>/dev/null || true
  wait "${hog[@]}" 2>/dev/null || true
  hog=()
}
trap stop_hog EXIT
if command -v stress-ng >/dev/null 2>&1; then
  stress-ng --cpu 0 --quiet &
  hog+=($!)
else
  for _ in $(seq "$cores"); do
    (trap 'exit 0' TERM; while :; do :; done) &
    hog+=($!)
  done
fi

export LANG=C.UTF-8
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
# Tests that must not skip in CI do not skip here either.
export CI=${CI:-true}

echo "stress-suite: $rounds rounds, a hog on each of $cores cores, ctest -j $jobs; load $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq "$rounds"); do
  for suite in test tsan; do
    log=build/stress/round-$round-$suite.log
    start=$SECONDS
    if (cd "build/$suite" && ctest --output-on-failure -j "$jobs" --timeout 600) >"$log" 2>&1; then
      echo "round $round $suite: $(grep -E 'tests passed|tests failed' "$log" | tail -1) in $((SECONDS - start)) s" \
        "(load $(cut -d' ' -f1-3 /proc/loadavg))"
    else
      echo "round $round $suite: FAILED after $((SECONDS - start)) s; see $log:"
      grep -E '^\s+[0-9]+ - .*\((Failed|Timeout|Subprocess|SEGFAULT|Exception)' "$log" || tail -20 "$log"
      echo "stress-suite: $((round - 1)) of $rounds rounds passed"
      exit 1
    fi
  done
done
echo "stress-suite: $rounds of $rounds rounds passed"
