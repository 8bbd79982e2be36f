#!/bin/sh
# The mailbox database under load: Commit of COMPUTERS computers with FILES files each (defaults 1000 and 20)
# and GetMailboxes of all of them, beside the same rows loaded by Debian's sqlite3 in one transaction; then the
# clean-up's file sweep over SWEPT unreferenced mailbox files (default 100000) beside find -delete on the same
# tree. Builds kiv_mailbox_bench and kiv_mailbox_cleanup_bench in Release into build-bench/ and runs each once
# in a temporary directory.
#
# Usage: bench/mailbox.sh [COMPUTERS [FILES [SWEPT]]]

set -eu

. "$(dirname "$0")/lib.sh"
BUILD="$REPO/build-bench"

bench_require sqlite3:sqlite3
bench_build "$BUILD" Release kiv_mailbox_bench kiv_mailbox_cleanup_bench
LANG=C.UTF-8 "$BUILD/kiv_mailbox_bench" "${1:-1000}" "${2:-20}"
LANG=C.UTF-8 "$BUILD/kiv_mailbox_cleanup_bench" "${3:-100000}"
