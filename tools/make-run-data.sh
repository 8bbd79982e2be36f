#!/usr/bin/env bash
# The data folder ./run.sh starts the relay on, made once below KIV_ROOT (default ./data): the settings (port
# KIV_PORT, default 52311, on 127.0.0.1; plain HTTP and TLS; the parent KIV_PARENT, a base URL such as
# http://127.0.0.1:52311, for every road upwards), the relay's TLS certificate from the development PKI (its
# chain up to the development root, which curl can be given with --cacert) and a page in the web root. An
# existing file is kept, so edits to the data folder survive the next start. The masthead is run.sh's.
set -euo pipefail
source_dir=$(cd "$(dirname "$(readlink -f "$0")")/.." && pwd)
root=${KIV_ROOT:-$source_dir/data}
relay=$root/var/opt/KIVRelay
client=$root/var/opt/KIVClient

mkdir -p "$relay/wwwrootkiv" "$client" "$root/var/log"
pki=$source_dir/tools/pki/dev
if [ ! -e "$relay/relay-tls.pem" ]; then
  cat "$pki/relay.cert.pem" "$pki/owner.cert.pem" "$pki/registrar.cert.pem" > "$relay/relay-tls.pem"
  install -m 0600 "$pki/relay.key.pem" "$relay/relay-tls.key"
fi
if [ ! -e "$relay/kivrelay.config" ]; then
  client_setting() { printf '[Software\\Tavrix\\TrennavarClient\\Settings\\Client\\%s]\nvalue = %s\n\n' "$1" "$2"; }
  setting() { client_setting "_KIVRelay_$1" "$2"; }
  {
    printf '[Software\\Tavrix\\Trennavar Server\\GlobalOptions]\nStoragePath = %s\n\n' "$relay"
    printf '[Software\\Tavrix\\TrennavarClient\\GlobalOptions]\nStoragePath = %s\n\n' "$client"
    setting HTTPServer_PortNumber "${KIV_PORT:-52311}"
    setting HTTPServer_BindAddressList 127.0.0.1
    setting HTTPServer_UseSSLFlag 1
    setting HTTPServer_SSLCertificateFilePath "$relay/relay-tls.pem"
    setting HTTPServer_SSLPrivateKeyFilePath "$relay/relay-tls.key"
    if [ -n "${KIV_PARENT:-}" ]; then
      parent=${KIV_PARENT%/}
      # Every road upwards: forwarded requests and downloads, registrations, posted reports, uploads.
      client_setting __Relay_Control_Server1 "$parent"
      client_setting "_Trennavar Server_ClientRegister_ParentRelayURL" "$parent/cgi-bin/qvtrennavar/clientregister.exe"
      setting PostResults_ParentRelayURL "$parent/cgi-bin/qvtrennavar/PostResults.exe"
      setting UploadManager_ParentRelayHost "$parent"
    fi
  } > "$relay/kivrelay.config"
fi
[ -e "$client/kivclient.config" ] || : > "$client/kivclient.config"
[ -e "$relay/wwwrootkiv/index.html" ] || printf '<!doctype html><title>KIVRelay</title><p>KIVRelay is running.</p>\n' \
  > "$relay/wwwrootkiv/index.html"
