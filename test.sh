#!/usr/bin/env bash
# Installs what is missing, builds the test configuration (AddressSanitizer + UBSan) and runs the whole suite.
# The multithreaded tests are built and run a second time under ThreadSanitizer, and the whole suite once more
# in an optimised build without sanitizers (RelWithDebInfo, build/release), so no test leans on a build type.
#
#   ./test.sh                    all three suites, in that order; stops at the first that fails
#   ./test.sh asan|tsan|release  one suite only (names may be combined: ./test.sh tsan release)
#
# While a suite's tests run, the next suite's tree is built beside them at a lower priority (nice), on the CPU
# the tests leave idle; its output goes to <tree>/test.sh-build.log and is shown when that suite's turn comes.
# KIV_TEST_JOBS sets ctest's parallelism (default: the number of processors); KIV_TEST_OVERLAP=0 builds each
# tree only when its turn comes.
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
overlap=${KIV_TEST_OVERLAP:-1}
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

export LANG=C.UTF-8
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

build() {
  local s=$1
  # shellcheck disable=SC2086 # flags are words
  cmake -S . -B "${dirs[$s]}" -G Ninja ${flags[$s]} "${launcher[@]}" && cmake --build "${dirs[$s]}" -j "$jobs"
}

# The next suite's build, running in a process group of its own so that it can be stopped whole.
next_pid=""
next_log=""
stop_next() {
  if [ -n "$next_pid" ]; then
    kill -TERM -- "-$next_pid" 2>/dev/null || true
    wait "$next_pid" 2>/dev/null || true
    next_pid=""
  fi
}
trap stop_next EXIT

failed() {
  local s=$1 dir=${dirs[$1]} since=$2
  stop_next
  echo
  echo "test.sh: the $s suite failed ($dir, after $((SECONDS - since)) s); the suites after it did not run."
  echo "  rerun only this suite:        ./test.sh $s"
  echo "  rerun only its failed tests:  (cd $dir && ctest --output-on-failure --rerun-failed)"
  exit 1
}

for i in "${!suites[@]}"; do
  s=${suites[$i]}
  dir=${dirs[$s]}
  echo "== test.sh: the $s suite ($dir)"
  if [ -n "$next_pid" ]; then
    # Built beside the previous suite's tests: wait for it to finish, then show what it said.
    start=$next_start
    status=0
    wait "$next_pid" || status=$?
    next_pid=""
    cat "$next_log"
    [ "$status" -eq 0 ] || failed "$s" "$start"
  else
    start=$SECONDS
    build "$s" || failed "$s" "$start"
  fi
  echo "== test.sh: the $s suite built ($((SECONDS - start)) s since its build began)"
  following=${suites[$((i + 1))]:-}
  if [ -n "$following" ] && [ "$overlap" != 0 ]; then
    mkdir -p "${dirs[$following]}"
    next_log="${dirs[$following]}/test.sh-build.log"
    next_start=$SECONDS
    echo "== test.sh: building the $following suite (${dirs[$following]}) beside these tests, into $next_log"
    # A session of its own is a scheduling group of its own where the kernel groups by session (autogroup):
    # the group is niced too, or it would take half of the processors from the tests whatever its nice value.
    setsid nice -n 10 bash -c "{ echo 10 >/proc/self/autogroup; } 2>/dev/null
      $(declare -p dirs flags launcher jobs); $(declare -f build); build $following" >"$next_log" 2>&1 &
    next_pid=$!
  fi
  run_start=$SECONDS
  (cd "$dir" && ctest --output-on-failure -j "$test_jobs" --timeout 600) || failed "$s" "$start"
  echo "== test.sh: the $s suite passed in $((SECONDS - start)) s (its tests $((SECONDS - run_start)) s)"
done
