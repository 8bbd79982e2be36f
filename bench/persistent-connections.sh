#!/usr/bin/env bash
# Persistent connections held by the real relay beside subscribers held by mosquitto.
#
# The relay (KIVRelay, Release, build-bench/) runs with persistent connections on (MaxNumber CLIENTS, at most
# 5000; NumberPerSubnet 5000; heartbeats hourly; client commands unpaced) under a temporary KIV_ROOT made as
# bench/relay-startup.sh makes it; CLIENTS clients and RELAYS child relays (defaults 5000 each) are seeded as its
# registrations. kiv_persistent_bench then holds one TLS connection per computer from 127.0.0.2 and up (each with
# a certificate naming its computer ID, signed by the deployment's site owner: the relay accepts a persistent
# connection only under its certificate policy, so never in plain HTTP), and prints the relay's resident memory
# per connection, its CPU time over 5 idle seconds, and the time from one "notify" post (a fast question for every
# computer) to the last connection that received it. Then mosquitto (installed with apt-get when missing) with
# as many plain subscribers of one topic, and one publish. Loopback only.
#
# Usage: bench/persistent-connections.sh [CLIENTS [RELAYS]]
set -euo pipefail

CLIENTS=${1:-5000}
RELAYS=${2:-5000}
. "$(dirname "$0")/lib.sh"
BUILD=${KIV_BENCH_BUILD:-"$REPO/build/bench"}
bench_raise_fd_limit

bench_require mosquitto:mosquitto sqlite3:sqlite3
MOSQUITTO=$(command -v mosquitto || echo /usr/sbin/mosquitto)
bench_build "$BUILD" "${KIV_BENCH_BUILD_TYPE:-RelWithDebInfo}" KIVRelay kiv_persistent_bench

PORT=$(free_port)
MQTT_PORT=$(free_port "$PORT")

ROOT=$(mktemp -d "${TMPDIR:-/tmp}/kivpersistentbench.XXXXXX")
pid=""
MQTT_PID=""
cleanup() {
  for p in $pid $MQTT_PID; do kill "$p" 2>/dev/null || true; done
  for p in $pid $MQTT_PID; do wait "$p" 2>/dev/null || true; done
  rm -rf "$ROOT"
}
trap cleanup EXIT
trap 'cleanup; exit 130' INT TERM

relay=$ROOT/var/opt/KIVRelay
client=$ROOT/var/opt/KIVClient
mkdir -p "$relay/wwwrootkiv" "$client" "$ROOT/var/log"
pki=$REPO/tools/pki/dev
setting() { printf '[Software\\Tavrix\\TrennavarClient\\Settings\\Client\\%s]\nvalue = %s\n\n' "$1" "$2"; }
{
  printf '[Software\\Tavrix\\Trennavar Server\\GlobalOptions]\nStoragePath = %s\n\n' "$relay"
  printf '[Software\\Tavrix\\TrennavarClient\\GlobalOptions]\nStoragePath = %s\nComputerId = 1000\n\n' "$client"
  setting _KIVRelay_HTTPServer_PortNumber "$PORT"
  setting _KIVRelay_HTTPServer_BindAddressList 127.0.0.1
  setting _KIVRelay_HTTPServer_MaxConnections 20000
  setting _KIVRelay_HTTPServer_MaxConnectionsPerAddress 0
  setting _KIVRelay_HTTPServer_SSLCertificateFilePath "$pki/relay.cert.pem"
  setting _KIVRelay_HTTPServer_SSLPrivateKeyFilePath "$pki/relay.key.pem"
  setting _KIVRelay_PersistentConnection_Enabled 1
  setting _KIVRelay_PersistentConnection_MaxNumber "$CLIENTS"
  setting _KIVRelay_PersistentConnection_NumberPerSubnet 5000
  setting _KIVRelay_PersistentConnection_KeepAliveSeconds 3600
  setting "_Trennavar Server_ClientRegister_BatchCount" 100000000
  setting "_Trennavar Server_ClientRegister_BatchDelay" 0
  setting "_Trennavar Server_ClientRegister_UDPMessagePort" "$(free_port)"
} > "$relay/kivrelay.config"
: > "$client/kivclient.config"
"$REPO/tools/pki/make-dev-masthead.sh" "$relay/actionsite.afxm" >/dev/null
# The site owner that signed the masthead, whose key is the development owner key: it signs the computers' certificates.
openssl smime -verify -noverify -in "$relay/actionsite.afxm" -signer "$ROOT/owner.pem" -out /dev/null 2>/dev/null

export LANG=C.UTF-8 KIV_ROOT=$ROOT KIV_LIBPATH=$BUILD/lib KIVClientActionMastheadPath=$relay/actionsite.afxm
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; }
start() {
  "$BUILD/KIVRelay" -noservice >/dev/null 2>&1 &
  pid=$!
  until listening; do
    kill -0 "$pid" 2>/dev/null || { echo "relay ended during start-up; log:" >&2; cat "$ROOT/var/log/KIVRelay.log" >&2; exit 1; }
    sleep 0.05
  done
}
start
kill -TERM "$pid"; wait "$pid" || true; pid=""
# Clients at 127.1.x.y, each its own persistent subnet; child relays at 127.2.x.y; all below this relay (1000).
sqlite3 "$relay/ClientRegisterData/registrationlist.db" <<SQL
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < $CLIENTS)
INSERT INTO COMPUTER_REGISTRATIONS SELECT 100000 + i, 1000, 0, 0, 0,
  '127.1.' || (i / 250) || '.' || (i % 250 + 1), '127.0.0.0/8', '02-11-22-33-44-55', CAST('10.0.1.2' AS BLOB), NULL,
  '127.1.' || (i / 250) || '.' || (i % 250 + 1), '127.1.' || (i / 250) || '.' || (i % 250 + 1) || '/32',
  CAST(strftime('%s', 'now') AS INTEGER) FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < $RELAYS)
INSERT INTO COMPUTER_REGISTRATIONS SELECT 200000 + i, 1000, 1, 0, 0,
  '127.2.' || (i / 250) || '.' || (i % 250 + 1), '127.0.0.0/8', '02-11-22-33-44-56', CAST('10.0.1.2' AS BLOB),
  CAST('10.0.1.2' AS BLOB), NULL, NULL, CAST(strftime('%s', 'now') AS INTEGER) FROM n;
SQL
start
"$BUILD/kiv_persistent_bench" relay "$PORT" "$pid" "$ROOT/owner.pem" "$pki/owner.key.pem" "$pki/client.key.pem" \
  100000 "$CLIENTS" 200000 "$RELAYS"
kill -TERM "$pid"; wait "$pid" || true; pid=""

printf 'listener %s 127.0.0.1\nallow_anonymous true\nmax_connections -1\npersistence false\n' "$MQTT_PORT" \
  > "$ROOT/mosquitto.conf"
"$MOSQUITTO" -c "$ROOT/mosquitto.conf" >/dev/null 2>&1 &
MQTT_PID=$!
until (exec 3<>"/dev/tcp/127.0.0.1/$MQTT_PORT") 2>/dev/null; do sleep 0.05; done
"$BUILD/kiv_persistent_bench" mqtt "$MQTT_PORT" "$MQTT_PID" $((CLIENTS + RELAYS))
