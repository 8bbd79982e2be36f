#!/bin/sh
# The mailbox database under load: Commit of COMPUTERS computers with FILES files each (defaults 1000 and 20)
# and GetMailboxes of all of them, beside the same rows loaded by Debian's sqlite3 in one transaction. Builds
# kiv_mailbox_bench in Release into build-bench/ and runs it once in a temporary directory.
#
# Usage: bench/mailbox.sh [COMPUTERS [FILES]]

set -eu

REPO=$(cd "$(dirname "$0")/.." && pwd)
BUILD="$REPO/build-bench"

command -v sqlite3 >/dev/null || { echo "sqlite3 is missing (tools/install-deps.sh installs it)" >&2; exit 1; }
cmake -S "$REPO" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIV_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target kiv_mailbox_bench >/dev/null
LANG=C.UTF-8 "$BUILD/kiv_mailbox_bench" "$@"
