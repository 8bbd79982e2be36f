#!/usr/bin/env bash
# Builds the relay and starts it in the foreground on a local data directory (./data): port 52311 on 127.0.0.1,
# plain HTTP and TLS on the same port, no parent. Ctrl-C stops it. Arguments go to the relay.
# KIV_ROOT, KIV_PORT and KIV_PARENT (the parent relay's base URL, e.g. http://127.0.0.1:52311) choose another
# data directory, port and parent when that directory's settings are first made.
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")"

./tools/install-deps.sh relay

launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIV_BUILD_TESTS=OFF "${launcher[@]}"
cmake --build build/run -j "$(nproc)" --target KIVRelay

export LANG=${LANG:-C.UTF-8}
export KIV_ROOT=${KIV_ROOT:-$PWD/data}
export KIV_LIBPATH=${KIV_LIBPATH:-$PWD/build/run/lib}
relay=$KIV_ROOT/var/opt/KIVRelay
client=$KIV_ROOT/var/opt/KIVClient

# A local root made once: the settings, the relay's TLS certificate from the development PKI (its chain up to the
# development root, which curl can be given with --cacert), a signed deployment masthead, and a page in the web
# root. An existing file is kept,
# so edits to ./data survive the next start.
mkdir -p "$relay/wwwrootkiv" "$client" "$KIV_ROOT/var/log"
pki=$PWD/tools/pki/dev
if [ ! -e "$relay/relay-tls.pem" ]; then
  cat "$pki/relay.cert.pem" "$pki/owner.cert.pem" "$pki/registrar.cert.pem" > "$relay/relay-tls.pem"
  install -m 0600 "$pki/relay.key.pem" "$relay/relay-tls.key"
fi
if [ ! -e "$relay/kivrelay.config" ]; then
  setting() { printf '[Software\\Tavrix\\TrennavarClient\\Settings\\Client\\_KIVRelay_%s]\nvalue = %s\n\n' "$1" "$2"; }
  {
    printf '[Software\\Tavrix\\Trennavar Server\\GlobalOptions]\nStoragePath = %s\n\n' "$relay"
    printf '[Software\\Tavrix\\TrennavarClient\\GlobalOptions]\nStoragePath = %s\n\n' "$client"
    setting HTTPServer_PortNumber "${KIV_PORT:-52311}"
    setting HTTPServer_BindAddressList 127.0.0.1
    setting HTTPServer_UseSSLFlag 1
    setting HTTPServer_SSLCertificateFilePath "$relay/relay-tls.pem"
    setting HTTPServer_SSLPrivateKeyFilePath "$relay/relay-tls.key"
    if [ -n "${KIV_PARENT:-}" ]; then
      client_setting() { printf '[Software\\Tavrix\\TrennavarClient\\Settings\\Client\\%s]\nvalue = %s\n\n' "$1" "$2"; }
      client_setting __Relay_Control_Server1 "$KIV_PARENT"
      client_setting "_Trennavar Server_ClientRegister_ParentRelayURL" "$KIV_PARENT/cgi-bin/qvtrennavar/clientregister.exe"
    fi
  } > "$relay/kivrelay.config"
fi
[ -e "$client/kivclient.config" ] || : > "$client/kivclient.config"
# The deployment masthead: made once from the development PKI unless the environment names one.
if [ -z "${KIVClientActionMastheadPath:-}" ]; then
  export KIVClientActionMastheadPath="$relay/actionsite.afxm"
  [ -f "$KIVClientActionMastheadPath" ] || tools/pki/make-dev-masthead.sh "$KIVClientActionMastheadPath"
fi
# The diagnostics page's script and style sheet, refreshed on every start (they belong to the program).
install -D -m 0644 diagnostics/RelayDiagnostics.js "$relay/wwwrootkiv/Diagnostics/RelayDiagnostics.js"
install -D -m 0644 diagnostics/RelayDiagnostics.css "$relay/wwwrootkiv/Diagnostics/RelayDiagnostics.css"
[ -e "$relay/wwwrootkiv/index.html" ] || printf '<!doctype html><title>KIVRelay</title><p>KIVRelay is running.</p>\n' \
  > "$relay/wwwrootkiv/index.html"

port=$(grep -A1 'HTTPServer_PortNumber\]' "$relay/kivrelay.config" | sed -n 's/^value = //p' || true)
echo "run.sh: KIVRelay on 127.0.0.1:${port:-52311} (log: $KIV_ROOT/var/log/KIVRelay.log); Ctrl-C stops it." >&2
exec build/run/KIVRelay -noservice "$@"
