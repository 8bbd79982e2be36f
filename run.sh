#!/usr/bin/env bash
# Builds the relay and starts it in the foreground on a local data directory (./data): port 52311 on 127.0.0.1,
# plain HTTP and TLS on the same port, no parent. Installs only the packages that building and running need.
# It names the port, data directory and log the relay will use, then shows the log as the relay writes it.
# This script's process becomes the relay's: Ctrl-C or SIGTERM stops it, and its exit status is the relay's.
# Arguments go to the relay.
# KIV_ROOT, KIV_PORT and KIV_PARENT (the parent relay's base URL, e.g. http://127.0.0.1:52311) choose another
# data directory, port and parent when that directory's settings are first made.
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")"

./tools/install-deps.sh relay

launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
# Configured once; after that the build reconfigures by itself when a CMake file changes.
[ -f build/run/build.ninja ] ||
  cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIV_BUILD_TESTS=OFF "${launcher[@]}"
cmake --build build/run -j "$(nproc)" --target KIVRelay

export LANG=${LANG:-C.UTF-8}
export KIV_ROOT=${KIV_ROOT:-$PWD/data}
export KIV_LIBPATH=${KIV_LIBPATH:-$PWD/build/run/lib}
relay=$KIV_ROOT/var/opt/KIVRelay
client=$KIV_ROOT/var/opt/KIVClient

# The data folder, made once (tools/make-run-data.sh: settings, TLS files, a page in the web root).
./tools/make-run-data.sh
# The deployment masthead: made once from the development PKI unless the environment names one.
if [ -z "${KIVClientActionMastheadPath:-}" ]; then
  export KIVClientActionMastheadPath="$relay/actionsite.afxm"
  [ -f "$KIVClientActionMastheadPath" ] || tools/pki/make-dev-masthead.sh "$KIVClientActionMastheadPath"
fi
# The diagnostics page's script and style sheet, refreshed on every start (they belong to the program).
install -D -m 0644 diagnostics/RelayDiagnostics.js "$relay/wwwrootkiv/Diagnostics/RelayDiagnostics.js"
install -D -m 0644 diagnostics/RelayDiagnostics.css "$relay/wwwrootkiv/Diagnostics/RelayDiagnostics.css"

# What the relay will read, the way it reads it: the local client's settings file first, then the relay's; a
# section named by its key path (ASCII case ignored), its entry "value" percent-decoded. The relay re-aligns
# and rewrites its settings file, so a plain pattern on "value = " would miss.
client_setting() {
  local files=() f
  for f in "$client/kivclient.config" "$relay/kivrelay.config"; do [ -r "$f" ] && files+=("$f"); done
  [ ${#files[@]} -gt 0 ] || return 0
  WANT="Software\\Tavrix\\TrennavarClient\\Settings\\Client\\$1" awk '
    function decode(t,   out, i, c, h, l) {
      out = ""
      for (i = 1; i <= length(t); i++) {
        c = substr(t, i, 1)
        if (c == "%" && i + 2 <= length(t)) {
          h = index("0123456789ABCDEF", toupper(substr(t, i + 1, 1))) - 1
          l = index("0123456789ABCDEF", toupper(substr(t, i + 2, 1))) - 1
          if (h >= 0 && l >= 0) { out = out sprintf("%c", h * 16 + l); i += 2; continue }
        }
        out = out c
      }
      return out
    }
    BEGIN { want = tolower(ENVIRON["WANT"]) }
    FNR == 1 { if (found) exit; in_section = 0 }
    /^[ \t]*\[/ { s = $0; sub(/^[ \t]*\[/, "", s); sub(/\][ \t\r]*$/, "", s); in_section = (tolower(s) == want); next }
    in_section && !found && (i = index($0, "=")) > 0 {
      k = substr($0, 1, i - 1); gsub(/^[ \t]+|[ \t]+$/, "", k)
      if (tolower(k) == "value") { v = substr($0, i + 1); gsub(/^[ \t]+|[ \t\r]+$/, "", v); found = 1 }
    }
    END { if (found && v != "") print decode(v) }
  ' "${files[@]}" 2>/dev/null || true
}
setting() { client_setting "_KIVRelay_$1"; }
port=$(setting HTTPServer_PortNumber)
[[ $port =~ ^[0-9]+$ ]] || port=52311
bind=$(setting HTTPServer_BindAddressList)
log=$(setting HTTPServer_LogFilePath)
log=${log:-$KIV_ROOT/var/log/KIVRelay.log}
host=127.0.0.1
[[ -n $bind && $bind != *[,\ ]* ]] && host=$bind
schemes=http
[ "$(setting HTTPServer_UseSSLFlag)" = 1 ] && schemes="http and https"

say() { echo "run.sh: $*" >&2; }
say "KIVRelay on port $port of ${bind:-every address} ($schemes, e.g. http://$host:$port/)"
say "data folder $KIV_ROOT (settings: $relay/kivrelay.config, which the relay rewrites; log: $log)"
if [ -n "${KIV_PORT:-}" ] && [ "$KIV_PORT" != "$port" ]; then
  say "KIV_PORT=$KIV_PORT is not used: it only applies when the data folder's settings are first made"
fi
if [ -n "${KIV_PARENT:-}" ] && [ "${KIV_PARENT%/}" != "$(client_setting __Relay_Control_Server1)" ]; then
  say "KIV_PARENT=$KIV_PARENT is not used: it only applies when the data folder's settings are first made" \
      "(the parent settings to edit while the relay is stopped: README.md, \"Pointing it at a parent\")"
fi
# What would stop the start, said here as well as in the log: the relay's messages name no path.
[ -e "$KIV_LIBPATH/libKIVcrypto.so" ] || say "no libKIVcrypto.so in KIV_LIBPATH ($KIV_LIBPATH): the relay will stop"
[ -f "$KIVClientActionMastheadPath" ] ||
  say "no masthead at KIVClientActionMastheadPath ($KIVClientActionMastheadPath): the relay will stop"
if timeout 2 bash -c 'exec 3<>"/dev/tcp/$0/$1"' "$host" "$port" 2>/dev/null; then
  say "something already answers on $host:$port: the relay will retry every 30 s until the port is free"
elif awk -v want="$(printf ':%04X' "$port")" 'FNR > 1 && $4 != "06" && substr($2, length($2) - 4) == want { found = 1 }
                                             END { exit !found }' /proc/net/tcp /proc/net/tcp6 2>/dev/null; then
  # No listener, but a connection holds the port as its local end (it lies in the ephemeral range).
  say "port $port is held by a connection of this machine (ss -tan 'sport = :$port' shows it): the relay" \
      "cannot listen until it ends and retries every 30 s; KIV_PORT picks another port for a new data folder"
fi
say "its log follows; Ctrl-C stops it."

# The log from here on, on the terminal while the relay runs: tail follows the relay's pid (this shell's, after
# exec) and ends after the relay ends, once it has read the last lines. As a background job it ignores Ctrl-C;
# started from a subshell, it is no child of the relay, which reaps every child it has.
mkdir -p "$(dirname "$log")"
[ -e "$log" ] || : > "$log"
offset=$(stat -c %s "$log" 2>/dev/null || echo 0)
# A bind that fails is said in run.sh's words too, once, beside the relay's line (read line by line here: awk
# may hold its input back until a buffer fills).
bind_hint="run.sh: the relay cannot listen on port $port (another program or a connection holds it; \
ss -tanp 'sport = :$port' shows which): it retries every 30 s and logs when it listens"
(tail -c +$((offset + 1)) -F -s 0.2 --pid=$$ "$log" 2>/dev/null | {
   said=
   while IFS= read -r line; do
     printf '%s\n' "$line"
     if [ -z "$said" ] && [[ $line == *"Unable to start http server"* ]]; then said=1; printf '%s\n' "$bind_hint"; fi
   done
 } &)
exec build/run/KIVRelay -noservice "$@"
