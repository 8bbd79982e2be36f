#!/usr/bin/env bash
# Instructions a registration costs, counted rather than timed: the relay (its request threads' bodies, from the
# moment a thread takes a RegisterMe until it hands the connection back, and the loop's passes that read,
# dispatch and take the request back) run under callgrind, beside the bare libcurl loop of registration-floor.sh
# repeating the GET the relay forwards, counted the same way, and the relay's own "Version" answer (the floor's
# request-thread road) counted as the registration is. The counts do not move with the machine's load, so a
# change of a few percent on this road shows here where registration-floor.sh's rates (which swing by more from
# one pair to the next) cannot show it. Kernel work (sends, receives, waits, switches) is not counted:
# registration-floor.sh has those.
# Prints instructions a registration (relay: request thread and loop), a transfer (libcurl loop) and a "Version"
# request, the floor's count (a transfer and a "Version" request) over the relay's, and the relay's heaviest
# functions (inclusive, a registration).
# A benchmark, not a test: builds as registration-floor.sh does (Release into build-bench/); valgrind is
# installed with apt-get when missing. Arguments: [clients] [requests per client] (4, 500).
# KIV_BENCH_CACHE_SIM=1 also simulates this machine's level 1 and 2 caches (sizes from /sys, the core's own
# level 2 as valgrind's last level) and prints the misses of each: instructions counted alike can differ in
# time by what they miss, which this machine's processors have no counters for. Many times slower: run it with
# 32 clients x 100 to see what a core holding 32 registrations in flight misses.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
CLIENTS=${1:-4}
REQUESTS=${2:-500}
BUILD="${KIV_BENCH_BUILD:-$REPO/build-bench}"
bench_require valgrind:valgrind callgrind_annotate:valgrind
BENCH_WITH_TESTS=1 bench_build "$BUILD" "${KIV_BENCH_TYPE:-Release}" kiv_registration_floor_bench KIVRelay kiv_crypto_shim

# "size,ways,line" of the core's cache at a level and type (Data, Instruction, Unified), as valgrind takes it.
cache_of() {
    local dir
    for dir in /sys/devices/system/cpu/cpu0/cache/index*; do
        if [ "$(cat "$dir/level")" = "$1" ] && [ "$(cat "$dir/type")" = "$2" ]; then
            local size
            size=$(cat "$dir/size")
            size=${size%K}
            echo "$((size * 1024)),$(cat "$dir/ways_of_associativity"),$(cat "$dir/coherency_line_size")"
            return
        fi
    done
}
# The counted relay makes its key under valgrind: minutes on a busy machine, more with the caches simulated.
SIM=""
export KIV_E2E_START_SECONDS=900
if [ "${KIV_BENCH_CACHE_SIM:-0}" = 1 ]; then
    I1=$(cache_of 1 Instruction) D1=$(cache_of 1 Data) L2=$(cache_of 2 Unified)
    [ -n "$I1" ] && [ -n "$D1" ] && [ -n "$L2" ] || {
        echo "no level 1 and 2 cache sizes under /sys/devices/system/cpu/cpu0/cache" >&2
        exit 1
    }
    SIM="--cache-sim=yes --I1=$I1 --D1=$D1 --LL=$L2"
    echo "simulated caches: $SIM"
    export KIV_E2E_START_SECONDS=1800
fi

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
# The counted relay runs as the bench's earlier build (KIV_BENCH_ANCHOR_DIR): a folder whose KIVRelay starts the
# built one under callgrind, counting only inside the request threads' bodies and the loop's passes, into the
# profile KIV_COUNTED_OUT names.
mkdir -p "$WORK/relay"
ln -s "$BUILD/lib" "$WORK/relay/lib"
{
    echo '#!/bin/sh'
    echo "exec valgrind --tool=callgrind $SIM"' --callgrind-out-file="$KIV_COUNTED_OUT" --collect-atstart=no \'
    echo "    '--toggle-collect=*ReusingThreadBody::operator()*' '--toggle-collect=HTTPServer::Pass*' \\"
    echo "    '$BUILD/KIVRelay' \"\$@\""
} > "$WORK/relay/KIVRelay"
chmod +x "$WORK/relay/KIVRelay"

# road NAME VERSION: one round of the bench, itself under callgrind counting only inside the libcurl loop's
# threads; its own relay (not counted) takes the other rounds, the counted one registrations (VERSION 0) or
# "Version" requests (1).
road() {
    KIV_COUNTED_OUT="$WORK/$1.relay.out" KIV_BENCH_ANCHOR_DIR="$WORK/relay" KIV_BENCH_ANCHOR_VERSION="$2" \
        KIV_BENCH_FLOOR_THREADS="$CLIENTS" KIV_BINARY_DIR="$BUILD" KIV_SOURCE_DIR="$REPO" LANG=C.UTF-8 \
        valgrind -q --tool=callgrind $SIM --callgrind-out-file="$WORK/$1.floor.out" --collect-atstart=no \
        '--toggle-collect=*Floor*lambda*' "$BUILD/kiv_registration_floor_bench" "$CLIENTS" "$REQUESTS" 1 \
        > "$WORK/$1.txt" 2>&1 || { cat "$WORK/$1.txt" >&2; exit 1; }
    for out in "$1.relay" "$1.floor"; do
        [ -s "$WORK/$out.out" ] || { echo "callgrind wrote no $out profile" >&2; cat "$WORK/$1.txt" >&2; exit 1; }
    done
    grep -q 'failures 0' "$WORK/$1.txt" || { echo "the $1 round had failures" >&2; cat "$WORK/$1.txt" >&2; exit 1; }
}
road registration 0
road version 1

total() { awk '/^summary:/ { print $2 }' "$1"; }
# The part of a relay profile inside the loop's passes (the rest is the request threads').
loop_part() {
    callgrind_annotate --inclusive=yes "$1" 2>/dev/null |
        awk '/HTTPServer::Pass\(/ && /KIVRelay\]$/ { v = $1; gsub(/,/, "", v); print v; found = 1; exit }
             END { if (!found) print 0 }'
}
# The counted relay took one request more than the rounds (the bench's first, before them); the loop repeated the
# GET REQUESTS times in each of CLIENTS threads.
requests=$((CLIENTS * REQUESTS + 1))
transfers=$((CLIENTS * REQUESTS))
awk -v r="$(total "$WORK/registration.relay.out")" -v rl="$(loop_part "$WORK/registration.relay.out")" \
    -v v="$(total "$WORK/version.relay.out")" -v vl="$(loop_part "$WORK/version.relay.out")" \
    -v f="$(total "$WORK/registration.floor.out")" -v n="$requests" -v nf="$transfers" 'BEGIN {
    printf "relay: %.0f instructions a registration (request thread %.0f, loop %.0f; %d registrations)\n",
        r / n, (r - rl) / n, rl / n, n
    printf "libcurl loop: %.0f instructions a transfer (%d transfers)\n", f / nf, nf
    printf "relay \"Version\": %.0f instructions a request (request thread %.0f, loop %.0f)\n",
        v / n, (v - vl) / n, vl / n
    printf "floor (a transfer and a \"Version\" request) / relay: %.2fx\n", (f / nf + v / n) / (r / n) }'
if [ -n "$SIM" ]; then
    # summary: Ir Dr Dw I1mr D1mr D1mw ILmr DLmr DLmw
    misses() { awk -v n="$2" '/^summary:/ { printf "level 1 %.0f (instructions %.0f, data %.0f), level 2 %.0f (instructions %.0f, data %.0f)",
        ($5 + $6 + $7) / n, $5 / n, ($6 + $7) / n, ($8 + $9 + $10) / n, $8 / n, ($9 + $10) / n }' "$1"; }
    echo "simulated misses a registration: $(misses "$WORK/registration.relay.out" "$requests")"
    echo "simulated misses a transfer: $(misses "$WORK/registration.floor.out" "$transfers")"
    echo "simulated misses a \"Version\" request: $(misses "$WORK/version.relay.out" "$requests")"
fi
echo "the relay's own functions (and what they call), inclusive, instructions a registration:"
callgrind_annotate --inclusive=yes "$WORK/registration.relay.out" 2>/dev/null |
    awk -v n="$requests" '/^ *[0-9,]+ \(/ && /KIVRelay\]$/ { v = $1; gsub(/,/, "", v);
        while (sub(/^ *([0-9,]+ +\( *[0-9.]+%\)|0) +/, "")) {}  # every count column (several with the caches)
        sub(/ \[[^]]*\]$/, ""); sub(/^\?\?\?:/, ""); printf "%9.0f  %.110s\n", v / n, $0 }' |
    sed -n '1,40p'
