#!/bin/sh
# Makes what the service unit kivrelay.service needs before its first start: the service user and the relay's
# data directory (/var/opt/KIVRelay with its settings file, masthead and TLS files, /var/opt/KIVClient,
# /var/opt/KIVCommon and the log directory /var/log/KIVRelay), owned by that user, a page in the web root, and
# a sysctl drop-in that keeps the port out of the ephemeral range. Run it as root once; an existing settings
# file is kept (the relay rewrites it itself), given files replace the ones there.
#
# Usage: kivrelay-setup --masthead FILE [--tls-cert FILE --tls-key FILE] [--port N] [--bind ADDRESSES]
#                       [--parent URL] [--user NAME]
#   --masthead   the deployment's masthead (the relay does not start without one)
#   --tls-cert   the relay's certificate with its chain (PEM) and --tls-key its key: TLS on the relay's port
#                beside plain HTTP; without them the relay answers plain HTTP only
#   --port       the port (default 52311); --bind the addresses to listen on (default every address)
#   --parent     the parent relay's base URL, e.g. https://parent.example.test:52311 (default none): the parent
#                of every road, forwarded requests and downloads, registrations, reports and uploads
#   --user       the service user (default kivrelay; made when missing, as a system user and group)
# KIV_ROOT, when set, puts every location below that directory (to try it out; the unit sets none).
set -eu

usage() { sed -n 's/^# \{0,1\}//; /^Usage:/,/^KIV_ROOT/p' "$0" >&2; exit 2; }
masthead= cert= key= port=52311 bind= parent= user=kivrelay
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || usage
  case $1 in
    --masthead) masthead=$2 ;;
    --tls-cert) cert=$2 ;;
    --tls-key) key=$2 ;;
    --port) port=$2 ;;
    --bind) bind=$2 ;;
    --parent) parent=${2%/} ;;
    --user) user=$2 ;;
    *) usage ;;
  esac
  shift 2
done
case $port in '' | *[!0-9]*) echo "kivrelay-setup: --port takes a number" >&2; exit 2 ;; esac
if [ -n "$cert$key" ] && { [ -z "$cert" ] || [ -z "$key" ]; }; then
  echo "kivrelay-setup: --tls-cert and --tls-key go together" >&2; exit 2
fi
for f in "$masthead" "$cert" "$key"; do
  [ -z "$f" ] || [ -r "$f" ] || { echo "kivrelay-setup: cannot read $f" >&2; exit 1; }
done

root=${KIV_ROOT:-}
relay=$root/var/opt/KIVRelay
client=$root/var/opt/KIVClient
logs=$root/var/log/KIVRelay
[ -n "$masthead" ] || [ -f "$relay/actionsite.afxm" ] || { echo "kivrelay-setup: --masthead is needed" >&2; usage; }

if ! id -u "$user" >/dev/null 2>&1; then
  useradd --system --user-group --home-dir "$relay" --no-create-home --shell /usr/sbin/nologin "$user"
  echo "kivrelay-setup: made the system user $user"
fi
group=$(id -gn "$user")

install -d -m 0750 -o "$user" -g "$group" "$relay" "$relay/wwwrootkiv" "$client" "$root/var/opt/KIVCommon" "$logs"
[ -z "$masthead" ] || install -m 0644 -o "$user" -g "$group" "$masthead" "$relay/actionsite.afxm"
if [ -n "$cert" ]; then
  install -m 0644 -o "$user" -g "$group" "$cert" "$relay/relay-tls.pem"
  install -m 0600 -o "$user" -g "$group" "$key" "$relay/relay-tls.key"
fi
[ -e "$client/kivclient.config" ] || install -m 0640 -o "$user" -g "$group" /dev/null "$client/kivclient.config"
# A page that answers once the relay runs, so that the check after the start has something to fetch.
if [ ! -e "$relay/wwwrootkiv/index.html" ]; then
  printf '<!doctype html><title>KIVRelay</title><p>KIVRelay is running.</p>\n' > "$relay/wwwrootkiv/index.html"
  chown "$user:$group" "$relay/wwwrootkiv/index.html"
  chmod 0644 "$relay/wwwrootkiv/index.html"
fi

# The relay's port lies in Linux's ephemeral range (32768-60999): an outgoing connection given it as its local
# port makes the relay's bind fail until that connection ends. Reserved, it is never handed out that way. The
# file lists the ports already reserved too, since a later value of the setting replaces an earlier one.
sysctl_dir=$root/etc/sysctl.d
reserved_file=$sysctl_dir/60-kivrelay.conf
key=net.ipv4.ip_local_reserved_ports
current=$(cat /proc/sys/net/ipv4/ip_local_reserved_ports 2>/dev/null || true)
case ",$current," in
  *",$port,"*) reserved=$current ;;
  ,,) reserved=$port ;;
  *) reserved=$current,$port ;;
esac
mkdir -p "$sysctl_dir"
printf '# Written by kivrelay-setup: the relay port %s kept out of the ephemeral range.\n%s = %s\n' \
  "$port" "$key" "$reserved" > "$reserved_file"
if [ -z "$root" ] && command -v sysctl >/dev/null 2>&1; then
  sysctl -q -p "$reserved_file" >/dev/null 2>&1 ||
    echo "kivrelay-setup: could not apply $reserved_file now (it applies at the next boot)" >&2
fi
echo "kivrelay-setup: reserved port $port from the ephemeral range ($reserved_file)"

if [ -e "$relay/kivrelay.config" ]; then
  echo "kivrelay-setup: kept the settings in $relay/kivrelay.config"
else
  setting() { printf '[Software\\Tavrix\\TrennavarClient\\Settings\\Client\\%s]\nvalue = %s\n\n' "$1" "$2"; }
  tmp=$relay/.kivrelay.config.new
  {
    printf '[Software\\Tavrix\\Trennavar Server\\GlobalOptions]\nStoragePath = %s\n\n' "$relay"
    printf '[Software\\Tavrix\\TrennavarClient\\GlobalOptions]\nStoragePath = %s\n\n' "$client"
    setting _KIVRelay_HTTPServer_PortNumber "$port"
    [ -z "$bind" ] || setting _KIVRelay_HTTPServer_BindAddressList "$bind"
    setting _KIVRelay_HTTPServer_LogFilePath "$logs/KIVRelay.log"
    if [ -n "$cert" ]; then
      setting _KIVRelay_HTTPServer_UseSSLFlag 1
      setting _KIVRelay_HTTPServer_SSLCertificateFilePath "$relay/relay-tls.pem"
      setting _KIVRelay_HTTPServer_SSLPrivateKeyFilePath "$relay/relay-tls.key"
    fi
    if [ -n "$parent" ]; then
      # Every road upwards: forwarded requests and downloads, registrations, posted reports, uploads.
      setting __Relay_Control_Server1 "$parent"
      setting "_Trennavar Server_ClientRegister_ParentRelayURL" "$parent/cgi-bin/qvtrennavar/clientregister.exe"
      setting _KIVRelay_PostResults_ParentRelayURL "$parent/cgi-bin/qvtrennavar/PostResults.exe"
      setting _KIVRelay_UploadManager_ParentRelayHost "$parent"
    fi
  } > "$tmp"
  chown "$user:$group" "$tmp"
  chmod 0640 "$tmp"
  mv "$tmp" "$relay/kivrelay.config"
  echo "kivrelay-setup: wrote $relay/kivrelay.config (port $port)"
fi
echo "kivrelay-setup: start it with: systemctl enable --now kivrelay; its log: $logs/KIVRelay.log"
echo "kivrelay-setup: then check it answers: curl -i http://127.0.0.1:$port/index.html"
