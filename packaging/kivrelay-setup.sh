#!/bin/sh
# Makes what the service unit kivrelay.service needs before its first start: the service user and the relay's
# data directory (/var/opt/KIVRelay with its settings file, masthead and TLS files, /var/opt/KIVClient,
# /var/opt/KIVCommon and the log directory /var/log/KIVRelay), owned by that user, a page in the web root, and
# a sysctl drop-in that keeps the port out of the ephemeral range. Run it as root. Run again on a relay already
# set up, it keeps the settings file (the relay rewrites it itself) and writes into it only what the options
# given name (the parent of every road, the port, the addresses, TLS), each replacing its old value; given files
# replace the ones there.
#
# Usage: kivrelay-setup --masthead FILE [--tls-cert FILE --tls-key FILE] [--port N] [--bind ADDRESSES]
#                       [--parent URL] [--user NAME]
#   --masthead   the deployment's masthead (the relay does not start without one)
#   --tls-cert   the relay's certificate with its chain (PEM) and --tls-key its key: TLS on the relay's port
#                beside plain HTTP; without them the relay answers plain HTTP only
#   --port       the port (default 52311, or on a relay already set up the one its settings name); --bind the
#                addresses to listen on (default every address)
#   --parent     the parent relay's base URL, e.g. https://parent.example.test:52311 (default none): the parent
#                of every road, forwarded requests and downloads, registrations, reports and uploads
#   --user       the service user (default kivrelay; made when missing, as a system user and group)
# KIV_ROOT, when set, puts every location below that directory (to try it out; the unit sets none).
set -eu

usage() { sed -n 's/^# \{0,1\}//; /^Usage:/,/^KIV_ROOT/p' "$0" >&2; exit 2; }
masthead= cert= key= port=52311 port_given= bind= parent= user=kivrelay
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || usage
  case $1 in
    --masthead) masthead=$2 ;;
    --tls-cert) cert=$2 ;;
    --tls-key) key=$2 ;;
    --port) port=$2 port_given=1 ;;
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

# Without --port, a relay already set up keeps the port its settings name: that one is reserved and checked.
if [ -z "$port_given" ] && [ -e "$relay/kivrelay.config" ]; then
  kept=$(awk '
    /^[ \t]*\[/ { s = $0; sub(/^[ \t]*\[/, "", s); sub(/\][ \t\r]*$/, "", s)
                  in_port = (tolower(s) == tolower("Software\\Tavrix\\TrennavarClient\\Settings\\Client\\_KIVRelay_HTTPServer_PortNumber")); next }
    in_port && (i = index($0, "=")) > 0 {
      k = substr($0, 1, i - 1); gsub(/^[ \t]+|[ \t]+$/, "", k)
      if (tolower(k) == "value") { v = substr($0, i + 1); gsub(/^[ \t]+|[ \t\r]+$/, "", v); print v; exit }
    }' "$relay/kivrelay.config")
  case $kept in '' | *[!0-9]*) ;; *) port=$kept ;; esac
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

# The settings the options name, one "name<TAB>value" line each; the first setup writes them beside the storage
# paths and the log, a later one into the file it keeps.
given=$(
  # A "%" is written as "%25": the relay percent-decodes the values it reads.
  given() { printf '%s\t%s\n' "$1" "$(printf '%s' "$2" | sed 's/%/%25/g')"; }
  [ -z "$port_given" ] || given _KIVRelay_HTTPServer_PortNumber "$port"
  [ -z "$bind" ] || given _KIVRelay_HTTPServer_BindAddressList "$bind"
  if [ -n "$cert" ]; then
    given _KIVRelay_HTTPServer_UseSSLFlag 1
    given _KIVRelay_HTTPServer_SSLCertificateFilePath "$relay/relay-tls.pem"
    given _KIVRelay_HTTPServer_SSLPrivateKeyFilePath "$relay/relay-tls.key"
  fi
  if [ -n "$parent" ]; then
    # Every road upwards: forwarded requests and downloads, registrations, posted reports, uploads.
    given __Relay_Control_Server1 "$parent"
    given "_Trennavar Server_ClientRegister_ParentRelayURL" "$parent/cgi-bin/qvtrennavar/clientregister.exe"
    given _KIVRelay_PostResults_ParentRelayURL "$parent/cgi-bin/qvtrennavar/PostResults.exe"
    given _KIVRelay_UploadManager_ParentRelayHost "$parent"
  fi
)
# What was written, in words.
written=
[ -z "$parent" ] || written="the parent $parent (every road)"
[ -z "$port_given" ] || written="${written:+$written, }the port $port"
[ -z "$bind" ] || written="${written:+$written, }the addresses $bind"
[ -z "$cert" ] || written="${written:+$written, }TLS with the given certificate and key"

settings=$relay/kivrelay.config
tmp=$relay/.kivrelay.config.new
if [ -e "$settings" ] && [ -z "$given" ]; then
  echo "kivrelay-setup: kept the settings in $settings"
elif [ -e "$settings" ]; then
  # Each given setting's "value" entry replaced in its section (sections and entry names match ignoring ASCII
  # case, as the relay reads them; the relay may have re-aligned the lines), a section the file lacks appended;
  # every other line stays as it is.
  printf '%s\n' "$given" | awk -F '\t' '
    function flush() { if (cur != "" && !(cur in done)) { print "value = " want[cur]; done[cur] = 1 } }
    FNR == NR { k = tolower("Software\\Tavrix\\TrennavarClient\\Settings\\Client\\" $1)
                want[k] = $2; name[++n] = $1; key[n] = k; next }
    /^[ \t]*\[/ {
      flush()
      s = $0; sub(/^[ \t]*\[/, "", s); sub(/\][ \t\r]*$/, "", s)
      cur = (tolower(s) in want) ? tolower(s) : ""
      print; next
    }
    cur != "" && (i = index($0, "=")) > 0 {
      k = substr($0, 1, i - 1); gsub(/^[ \t]+|[ \t]+$/, "", k)
      if (tolower(k) == "value") { if (!(cur in done)) { print "value = " want[cur]; done[cur] = 1 }; next }
    }
    { print }
    END {
      flush()
      for (i = 1; i <= n; i++)
        if (!(key[i] in done)) printf "\n[Software\\Tavrix\\TrennavarClient\\Settings\\Client\\%s]\nvalue = %s\n", name[i], want[key[i]]
    }
  ' - "$settings" > "$tmp"
  chown "$user:$group" "$tmp"
  chmod --reference="$settings" "$tmp"
  mv "$tmp" "$settings"
  echo "kivrelay-setup: wrote $written into $settings, its other settings kept"
  echo "kivrelay-setup: a running relay takes them at its next start: systemctl restart kivrelay"
else
  setting() { printf '[Software\\Tavrix\\TrennavarClient\\Settings\\Client\\%s]\nvalue = %s\n\n' "$1" "$2"; }
  {
    printf '[Software\\Tavrix\\Trennavar Server\\GlobalOptions]\nStoragePath = %s\n\n' "$relay"
    printf '[Software\\Tavrix\\TrennavarClient\\GlobalOptions]\nStoragePath = %s\n\n' "$client"
    setting _KIVRelay_HTTPServer_PortNumber "$port"
    setting _KIVRelay_HTTPServer_LogFilePath "$logs/KIVRelay.log"
    printf '%s\n' "$given" | while IFS="$(printf '\t')" read -r name value; do
      [ -z "$name" ] || [ "$name" = _KIVRelay_HTTPServer_PortNumber ] || setting "$name" "$value"
    done
  } > "$tmp"
  chown "$user:$group" "$tmp"
  chmod 0640 "$tmp"
  mv "$tmp" "$settings"
  echo "kivrelay-setup: wrote $settings (port $port${parent:+, parent $parent})"
fi
echo "kivrelay-setup: start it with: systemctl enable --now kivrelay; its log: $logs/KIVRelay.log"
echo "kivrelay-setup: then check it answers: curl -i http://127.0.0.1:$port/index.html"
