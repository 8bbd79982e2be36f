#!/usr/bin/env bash
# Instructions a registration costs, counted rather than timed: the relay's request thread (from the moment it
# takes a RegisterMe until it hands the connection back) run under callgrind, beside the bare libcurl loop of
# registration-floor.sh repeating the GET the relay forwards, counted the same way. The counts do not move with
# the machine's load, so a change of a few percent on this road shows here where registration-floor.sh's rates
# (which swing by more from one pair to the next) cannot show it. Kernel work (sends, receives, waits, switches)
# is not counted: registration-floor.sh has those.
# Prints instructions a registration (relay) and a transfer (libcurl loop), their ratio, and the relay's
# heaviest functions (inclusive, a registration).
# A benchmark, not a test: builds as registration-floor.sh does (Release into build-bench/); valgrind is
# installed with apt-get when missing. Arguments: [clients] [requests per client] (4, 500).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
CLIENTS=${1:-4}
REQUESTS=${2:-500}
BUILD="${KIV_BENCH_BUILD:-$REPO/build-bench}"
bench_require valgrind:valgrind callgrind_annotate:valgrind
BENCH_WITH_TESTS=1 bench_build "$BUILD" "${KIV_BENCH_TYPE:-Release}" kiv_registration_floor_bench KIVRelay kiv_crypto_shim

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
# The measured relay runs as the bench's earlier build (KIV_BENCH_ANCHOR_DIR): a folder whose KIVRelay starts
# the built one under callgrind, counting only inside the request threads' bodies.
mkdir -p "$WORK/relay"
ln -s "$BUILD/lib" "$WORK/relay/lib"
cat > "$WORK/relay/KIVRelay" <<EOF
#!/bin/sh
exec valgrind --tool=callgrind --callgrind-out-file="$WORK/relay.out" --collect-atstart=no \\
    '--toggle-collect=HTTPPlugIn::RunPlugInThread*' "$BUILD/KIVRelay" "\$@"
EOF
chmod +x "$WORK/relay/KIVRelay"

# The bench itself under callgrind too, counting only inside the libcurl loop's threads; its own relay (not
# under callgrind) takes the other rounds.
KIV_BENCH_ANCHOR_DIR="$WORK/relay" KIV_BENCH_FLOOR_THREADS="$CLIENTS" KIV_BINARY_DIR="$BUILD" KIV_SOURCE_DIR="$REPO" \
    LANG=C.UTF-8 valgrind -q --tool=callgrind --callgrind-out-file="$WORK/floor.out" --collect-atstart=no \
    '--toggle-collect=*Floor*lambda*' "$BUILD/kiv_registration_floor_bench" "$CLIENTS" "$REQUESTS" 1 \
    > "$WORK/bench.txt" 2>&1 || { cat "$WORK/bench.txt" >&2; exit 1; }
for out in relay floor; do
    [ -s "$WORK/$out.out" ] || { echo "callgrind wrote no $out profile" >&2; cat "$WORK/bench.txt" >&2; exit 1; }
done
grep -q 'failures 0' "$WORK/bench.txt" || { echo "the round had failures" >&2; cat "$WORK/bench.txt" >&2; exit 1; }

total() { awk '/^summary:/ { print $2 }' "$1"; }
# The relay took one registration more (the bench's first, before the rounds); the loop repeated the GET
# REQUESTS times in each of CLIENTS threads.
registrations=$((CLIENTS * REQUESTS + 1))
transfers=$((CLIENTS * REQUESTS))
relay=$(total "$WORK/relay.out")
floor=$(total "$WORK/floor.out")
awk -v r="$relay" -v f="$floor" -v nr="$registrations" -v nf="$transfers" 'BEGIN {
    printf "relay request thread: %.0f instructions a registration (%d registrations)\n", r / nr, nr
    printf "libcurl loop: %.0f instructions a transfer (%d transfers)\n", f / nf, nf
    printf "relay/loop: %.2fx\n", (r / nr) / (f / nf) }'
echo "the relay's own functions (and what they call), inclusive, instructions a registration:"
callgrind_annotate --inclusive=yes "$WORK/relay.out" 2>/dev/null |
    awk -v n="$registrations" '/^ *[0-9,]+ \(/ && /KIVRelay\]$/ { v = $1; gsub(/,/, "", v);
        sub(/^ *[0-9,]+ +\( *[0-9.]+%\) +/, ""); sub(/ \[[^]]*\]$/, ""); sub(/^\?\?\?:/, ""); printf "%9.0f  %.110s\n", v / n, $0 }' |
    sed -n '1,40p'
