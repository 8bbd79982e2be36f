#!/usr/bin/env bash
# Builds the fuzzing configuration (clang with libFuzzer, ASan and UBSan, in build/fuzz) and fuzzes every
# target (or the ones named) for SECONDS each, JOBS targets at a time.
#
#   tests/fuzz/run.sh [SECONDS [TARGET...]]      SECONDS defaults to 60; TARGET is a name such as JSON
#   JOBS=4 tests/fuzz/run.sh 300 URL MIMEMessage
#
# Each target starts from its committed seeds (tests/fuzz/<dir>/corpus/NAME) and keeps what it learns in
# build/fuzz/corpus/NAME, never in the seeds. A fault stops that target, leaves the input that caused it in
# build/fuzz/findings/NAME/ and makes the run fail; replay it with build/fuzz/fuzz_NAME FILE. Output goes to
# build/fuzz/logs/NAME.log.
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")/../.."

seconds=${1:-60}
shift $(( $# > 0 ? 1 : 0 ))
cores=$(nproc)
jobs=${JOBS:-$(( cores / 2 > 6 ? 6 : (cores / 2 > 0 ? cores / 2 : 1) ))}

./tools/install-deps.sh

launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
export LANG=C.UTF-8
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIV_SANITIZE=fuzzer -DKIV_BUILD_TESTS=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    while IFS= read -r source; do
        name=$(basename "$source" _fuzz.cpp)
        targets+=("$name")
    done < <(find tests/fuzz -name '*_fuzz.cpp' | sort)
fi
cmake --build build/fuzz -j "$cores" --target "${targets[@]/#/fuzz_}"

fuzz_one() {
    local name=$1 seeds
    seeds=$(find tests/fuzz -type d -path "*/corpus/$name" | head -n 1)
    mkdir -p "build/fuzz/corpus/$name" "build/fuzz/findings/$name" build/fuzz/logs
    if "build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
        -artifact_prefix="build/fuzz/findings/$name/" "build/fuzz/corpus/$name" "$seeds" \
        >"build/fuzz/logs/$name.log" 2>&1; then
        echo "$name: no fault in $seconds s"
    else
        echo "$name: FAULT, see build/fuzz/logs/$name.log and build/fuzz/findings/$name/"
        return 1
    fi
}

export -f fuzz_one
export seconds
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'fuzz_one {}'
