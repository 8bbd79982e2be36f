#!/bin/sh
# Makes a signed deployment masthead from the development PKI with the openssl command. With the PKI's root,
# registrar and owner keys it issues, at run time, an action-site registrar (CN "ActionSite Registrar: ...")
# and a site owner whose "Server:", "GatherURL:" and "Sitename:" subject entries and organisation match the
# masthead's headers; the owner signs, with the registrar and the root in the signature, so that the
# deployment's masthead policy accepts it.
#
# Usage: make-dev-masthead.sh OUTPUT [PKI directory]   (default: tools/pki/dev beside this script)
# The environment may add to it:
#   MASTHEAD_SERIAL          "x-cadrel-site-serial-number" (default 1)
#   MASTHEAD_EXTRA_HEADERS   further header lines of the signed content, one per line
#   MASTHEAD_GATHER_URL      a gather URL other than the owner's (to make a masthead the policy refuses)
#   MASTHEAD_ENCRYPTION_CERTIFICATE  a PEM file to carry as the "Encryption-Certificate" part
set -eu

here=$(cd "$(dirname "$0")" && pwd)
out=${1:?usage: make-dev-masthead.sh OUTPUT [PKI directory]}
pki=${2:-"$here/dev"}
work=$(mktemp -d "${TMPDIR:-/tmp}/kiv-masthead.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

subject=$(openssl x509 -in "$pki/owner.cert.pem" -noout -subject -nameopt sep_multiline,utf8)
entry() { printf '%s\n' "$subject" | sed -n "s/^ *name=$1:\(.*\)\$/\1/p" | head -n 1; }
organization=$(printf '%s\n' "$subject" | sed -n 's/^ *O=\(.*\)$/\1/p' | head -n 1)
site=$(entry Sitename)
ownerGather=$(entry GatherURL)
[ -n "$site" ] && [ -n "$ownerGather" ] || { echo "owner certificate lacks Sitename: or GatherURL:" >&2; exit 1; }
gather=${MASTHEAD_GATHER_URL:-$ownerGather}
server=$(printf '%s\n' "$ownerGather" | sed 's|^[a-zA-Z]*://||; s|[:/].*$||')
# A value inside -subj, whose "/" separates entries.
esc() { printf '%s' "$1" | sed 's|/|\\/|g'; }

# The registrar and owner of an action site, keyed with the PKI's keys.
cat > "$work/ext.cnf" <<'CNF'
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign, digitalSignature
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[leaf]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign, digitalSignature, nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF
openssl req -new -key "$pki/registrar.key.pem" -subj "/CN=ActionSite Registrar: $organization/O=$organization" \
    -out "$work/registrar.csr"
openssl x509 -req -in "$work/registrar.csr" -CA "$pki/root.cert.pem" -CAkey "$pki/root.key.pem" -set_serial 9001 \
    -days 3650 -extfile "$work/ext.cnf" -extensions ca -out "$work/registrar.cert.pem" 2>/dev/null
openssl req -new -key "$pki/owner.key.pem" \
    -subj "/CN=$organization Site Owner/O=$organization/name=Server:$server/name=GatherURL:$(esc "$ownerGather")/name=Sitename:$site" \
    -out "$work/owner.csr"
openssl x509 -req -in "$work/owner.csr" -CA "$work/registrar.cert.pem" -CAkey "$pki/registrar.key.pem" \
    -set_serial 9002 -days 3650 -extfile "$work/ext.cnf" -extensions leaf -out "$work/owner.cert.pem" 2>/dev/null
cat "$work/registrar.cert.pem" "$pki/root.cert.pem" > "$work/chain.pem"

# The signed content, with CR LF line ends as the format's writers use.
{
    printf 'Content-Type: multipart/related; type="Application/x-Cadrel-Site-Masthead"; boundary="==kiv-masthead=="\n'
    printf 'x-cadrel-site-name: %s\n' "$site"
    printf 'x-cadrel-site-gather-url: %s\n' "$gather"
    printf 'organization: %s\n' "$organization"
    printf 'x-cadrel-site-serial-number: %s\n' "${MASTHEAD_SERIAL:-1}"
    printf 'x-cadrel-site-masthead-version: 2\n'
    printf 'x-cadrel-site-unique-site-id: 4711\n'
    printf 'x-cadrel-site-update-frequency: day\n'
    printf 'x-cadrel-site-download-hash-algorithms: sha256; sha1\n'
    printf 'x-cadrel-site-signature-hash-algorithms: sha256; sha1\n'
    printf 'x-kiv-ywf-charset: UTF-8\n'
    printf 'x-kiv-report-charset: UTF-8\n'
    if [ -n "${MASTHEAD_EXTRA_HEADERS:-}" ]; then printf '%s\n' "$MASTHEAD_EXTRA_HEADERS"; fi
    printf '\n'
    printf -- '--==kiv-masthead==\n'
    printf 'Content-Type: text/plain\n\n'
    printf 'Development deployment of %s\n' "$organization"
    printf -- '--==kiv-masthead==\n'
    printf 'Content-Type: text/plain\nContent-ID: Operator-List\n\n'
    printf 'version=2\n:seq=1:cn=operator1:type=Administrator:dbname=operator1:actions=Enable:dbis=false:\n\n'
    if [ -n "${MASTHEAD_ENCRYPTION_CERTIFICATE:-}" ]; then
        printf -- '--==kiv-masthead==\n'
        printf 'Content-Type: text/plain\nContent-ID: Encryption-Certificate\n\n'
        cat "$MASTHEAD_ENCRYPTION_CERTIFICATE"
    fi
    printf -- '--==kiv-masthead==--\n'
} | sed 's/$/\r/' > "$work/content"

openssl smime -sign -md sha256 -in "$work/content" -signer "$work/owner.cert.pem" -inkey "$pki/owner.key.pem" \
    -certfile "$work/chain.pem" -out "$work/masthead"
mv "$work/masthead" "$out"
