#!/bin/sh
# The mailbox database under load: Commit of COMPUTERS computers with FILES files each (defaults 1000 and 20)
# and GetMailboxes of all of them, beside the same rows loaded by Debian's sqlite3 in one transaction; then the
# clean-up's file sweep over SWEPT unreferenced mailbox files (default 100000) beside find -delete on the same
# tree. Builds kiv_mailbox_bench and kiv_mailbox_cleanup_bench in Release into build-bench/ and runs each once
# in a temporary directory.
#
# Usage: bench/mailbox.sh [COMPUTERS [FILES [SWEPT]]]

set -eu

REPO=$(cd "$(dirname "$0")/.." && pwd)
BUILD="$REPO/build-bench"

command -v sqlite3 >/dev/null || { echo "sqlite3 is missing (tools/install-deps.sh installs it)" >&2; exit 1; }
cmake -S "$REPO" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIV_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target kiv_mailbox_bench kiv_mailbox_cleanup_bench >/dev/null
LANG=C.UTF-8 "$BUILD/kiv_mailbox_bench" "${1:-1000}" "${2:-20}"
LANG=C.UTF-8 "$BUILD/kiv_mailbox_cleanup_bench" "${3:-100000}"
