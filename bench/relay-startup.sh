#!/usr/bin/env bash
# Start-up of the real relay with many stored registrations: the time from exec to the first accepted connection,
# the resident memory then (and its peak), and the time a SIGTERM takes to end it. Builds KIVRelay in Release into
# build-bench/, makes a temporary KIV_ROOT (settings as run.sh makes them, TLS from the development PKI, a signed
# development masthead), lets a first start create the registration database, fills it with REGISTRATIONS rows
# (default 100000; the sqlite3 command is installed with apt-get when missing) and starts the relay ROUNDS times
# (default 3). KIV_BENCH_ANCHOR names another KIVRelay binary (an earlier build, say) started over the same
# database in alternating rounds, each pair one after the other; KIV_BENCH_CPUS pins both (e.g. "12-14").
#
# Usage: bench/relay-startup.sh [REGISTRATIONS [ROUNDS [PORT]]]
set -euo pipefail

. "$(dirname "$0")/lib.sh"
BUILD="$REPO/build-bench"
COUNT=${1:-100000}
ROUNDS=${2:-3}
PORT=${3:-52390}
ANCHOR=${KIV_BENCH_ANCHOR:-}
PIN=()
[ -z "${KIV_BENCH_CPUS:-}" ] || PIN=(taskset -c "$KIV_BENCH_CPUS")

bench_require sqlite3:sqlite3
bench_build "$BUILD" Release KIVRelay

ROOT=$(mktemp -d "${TMPDIR:-/tmp}/kivstartbench.XXXXXX")
trap 'rm -rf "$ROOT"' EXIT
relay=$ROOT/var/opt/KIVRelay
client=$ROOT/var/opt/KIVClient
mkdir -p "$relay/wwwrootkiv" "$client" "$ROOT/var/log"
pki=$REPO/tools/pki/dev
cat "$pki/relay.cert.pem" "$pki/owner.cert.pem" "$pki/registrar.cert.pem" > "$relay/relay-tls.pem"
install -m 0600 "$pki/relay.key.pem" "$relay/relay-tls.key"
setting() { printf '[Software\\Tavrix\\TrennavarClient\\Settings\\Client\\_KIVRelay_%s]\nvalue = %s\n\n' "$1" "$2"; }
{
  printf '[Software\\Tavrix\\Trennavar Server\\GlobalOptions]\nStoragePath = %s\n\n' "$relay"
  printf '[Software\\Tavrix\\TrennavarClient\\GlobalOptions]\nStoragePath = %s\n\n' "$client"
  setting HTTPServer_PortNumber "$PORT"
  setting HTTPServer_BindAddressList 127.0.0.1
  setting HTTPServer_UseSSLFlag 1
  setting HTTPServer_SSLCertificateFilePath "$relay/relay-tls.pem"
  setting HTTPServer_SSLPrivateKeyFilePath "$relay/relay-tls.key"
} > "$relay/kivrelay.config"
: > "$client/kivclient.config"
"$REPO/tools/pki/make-dev-masthead.sh" "$relay/actionsite.afxm" >/dev/null

export LANG=C.UTF-8 KIV_ROOT=$ROOT KIV_LIBPATH=$BUILD/lib KIVClientActionMastheadPath=$relay/actionsite.afxm

now() { date +%s.%N; }
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; }
status_kib() { awk -v f="$2:" '$1 == f { print $2 }' "/proc/$1/status"; }
# The CPU seconds a process has used so far, its threads' user and system time (the fields after the name).
cpu_seconds() { sed 's/.*) //' "/proc/$1/stat" | awk -v hz="$(getconf CLK_TCK)" '{ print ($12 + $13) / hz }'; }

# Starts the relay (the binary given, or the one built) and waits until it accepts a connection; sets pid and the
# start-up time.
start() {
  local t0 binary=${1:-$BUILD/KIVRelay}
  t0=$(now)
  "${PIN[@]}" "$binary" -noservice >/dev/null 2>&1 &
  pid=$!
  until listening; do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "relay ended during start-up; log:" >&2
      cat "$ROOT/var/log/KIVRelay.log" >&2
      exit 1
    fi
    sleep 0.005
  done
  startup=$(awk -v a="$(now)" -v b="$t0" "BEGIN { print a - b }")
  startcpu=$(cpu_seconds "$pid")
}
stop() {
  local t0
  t0=$(now)
  kill -TERM "$pid"
  wait "$pid" || true
  stopping=$(awk -v a="$(now)" -v b="$t0" "BEGIN { print a - b }")
}

start; stop
sqlite3 "$relay/ClientRegisterData/registrationlist.db" <<SQL
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $COUNT)
INSERT INTO COMPUTER_REGISTRATIONS SELECT i, i / 100, i % 100 = 0, 0, i % 7 = 0,
  '10.' || (i / 65536 % 256) || '.' || (i / 256 % 256) || '.' || (i % 256), '10.1.0.0/16', '02-11-22-33-44-55',
  CAST('10.0.7.52' AS BLOB), NULL, '10.1.2.3', '10.1.0.0/16', CAST(strftime('%s', 'now') AS INTEGER) FROM n;
SQL
rows=$(sqlite3 "$relay/ClientRegisterData/registrationlist.db" "SELECT COUNT(*) FROM COMPUTER_REGISTRATIONS")

printf 'KIVRelay start-up with %s stored registrations (Release, %s rounds%s; load %s)\n' "$rows" "$ROUNDS" \
  "${ANCHOR:+, each beside the anchor $ANCHOR}" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-8s %-6s %-12s %-12s %-12s %-12s %-10s\n' binary round start-up "its CPU" RSS peak stop
one() {
  start "$2"
  rss=$(status_kib "$pid" VmRSS); peak=$(status_kib "$pid" VmHWM)
  stop
  printf '%-8s %-6s %-12s %-12s %-12s %-12s %-10s\n' "$1" "$round" "$(printf '%.3f s' "$startup")" \
    "$(printf '%.3f s' "$startcpu")" "$((rss / 1024)) MiB" \
    "$((peak / 1024)) MiB" "$(printf '%.3f s' "$stopping")"
}
for round in $(seq 1 "$ROUNDS"); do
  one built ""
  [ -z "$ANCHOR" ] || one anchor "$ANCHOR"
done
