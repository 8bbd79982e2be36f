#!/bin/sh
# Makes a signed deployment masthead from the development PKI with the openssl command. The site owner's
# certificate signs it (with the registrar and root in the signature), and the masthead's site name and gather
# URL are the owner's "Sitename:" and "GatherURL:" subject entries, so that the masthead policy accepts it.
#
# Usage: make-dev-masthead.sh OUTPUT [PKI directory]   (default: tools/pki/dev beside this script)
# The environment may add to it:
#   MASTHEAD_SERIAL          "x-cadrel-site-serial-number" (default 1)
#   MASTHEAD_EXTRA_HEADERS   further header lines of the signed content, one per line
#   MASTHEAD_GATHER_URL      a gather URL other than the owner's (to make a masthead the policy refuses)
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
gather=${MASTHEAD_GATHER_URL:-$(entry GatherURL)}
[ -n "$site" ] && [ -n "$gather" ] || { echo "owner certificate lacks Sitename: or GatherURL:" >&2; exit 1; }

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
    printf -- '--==kiv-masthead==--\n'
} | sed 's/$/\r/' > "$work/content"

openssl smime -sign -md sha256 -in "$work/content" -signer "$pki/owner.cert.pem" -inkey "$pki/owner.key.pem" \
    -certfile "$pki/chain.pem" -out "$work/masthead"
mv "$work/masthead" "$out"
