#!/bin/sh
# Makes the project's development PKI with the openssl command: the deployment hierarchy that the relay's
# signature, chain and TLS code is built and tested against. Nothing here comes from a real deployment.
#
#   root (4096 bits, self-signed)
#   └─ registrar                       action-site registrar
#      └─ owner                        site owner, the masthead signer (GatherURL, Sitename, Hash attributes)
#         ├─ operator                  Type, CustomActions, CustomRetrievedProperties attributes
#         ├─ serversigning             CN "ServerSigningCertificate", Server attribute
#         ├─ relay                     TLS server certificate for localhost / 127.0.0.1 / ::1
#         ├─ client                    a managed computer's certificate
#         ├─ expired, notyetvalid      leaves outside their validity period
#         └─ revoked                   listed in owner.crl.pem
#
# Usage: make-dev-pki.sh [output directory]   (default: tools/pki/dev beside this script)
# Outputs: NAME.cert.pem, NAME.key.pem (unencrypted PKCS#8), owner.crl.pem, and chain.pem (owner, registrar,
# root). Site attributes are subject entries of the attribute type "name" (2.5.4.41) whose values begin with
# their head ("GatherURL:", ...). Every validity period is fixed so that regenerated files differ only in keys,
# serial numbers and signatures.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
out=${1:-"$here/dev"}
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kiv-pki.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
umask 077

gather='http://relay.example.test:52311/cgi-bin/kivgather.exe/actionsite'

cat > "$work/openssl.cnf" <<EOF
[ ca ]
default_ca = ca_any

[ ca_any ]
dir              = $work
database         = \$dir/index.txt
new_certs_dir    = \$dir/issued
serial           = \$dir/serial
crlnumber        = \$dir/crlnumber
default_md       = sha256
default_crl_days = 9000
policy           = policy_any
unique_subject   = no
copy_extensions  = none
email_in_dn      = no
preserve         = yes

[ policy_any ]
commonName       = supplied
organizationName = optional
name             = optional

[ req ]
distinguished_name = req_dn
prompt             = no
[ req_dn ]
CN = unused

[ v3_root ]
basicConstraints       = critical, CA:true
keyUsage               = critical, keyCertSign, cRLSign, digitalSignature
subjectKeyIdentifier   = hash

[ v3_ca ]
basicConstraints       = critical, CA:true
keyUsage               = critical, keyCertSign, cRLSign, digitalSignature
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid:always

[ v3_signer ]
basicConstraints       = critical, CA:false
keyUsage               = critical, digitalSignature, keyEncipherment
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid:always

[ v3_relay ]
basicConstraints       = critical, CA:false
keyUsage               = critical, digitalSignature, keyEncipherment
extendedKeyUsage       = serverAuth, clientAuth
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid:always
subjectAltName         = DNS:localhost, DNS:relay.example.test, IP:127.0.0.1, IP:::1

[ v3_client ]
basicConstraints       = critical, CA:false
keyUsage               = critical, digitalSignature, keyEncipherment
extendedKeyUsage       = clientAuth
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid:always

[ crl_ext ]
authorityKeyIdentifier = keyid:always
EOF

: > "$work/index.txt"
echo 1000 > "$work/serial"
echo 01 > "$work/crlnumber"
mkdir -p "$work/issued"

ossl() { openssl "$@" 2>"$work/last.err" || { cat "$work/last.err" >&2; exit 1; }; }

key() { # name bits
    ossl genpkey -algorithm RSA -pkeyopt "rsa_keygen_bits:$2" -out "$work/$1.key.pem"
}

# issue NAME ISSUER EXTENSIONS START END SUBJECT [BITS]
issue() {
    key "$1" "${7:-2048}"
    ossl req -new -key "$work/$1.key.pem" -subj "$6" -utf8 -config "$work/openssl.cnf" -out "$work/$1.csr.pem"
    ossl ca -batch -notext -config "$work/openssl.cnf" -cert "$work/$2.cert.pem" -keyfile "$work/$2.key.pem" \
        -extensions "$3" -startdate "$4" -enddate "$5" -in "$work/$1.csr.pem" -out "$work/$1.cert.pem"
}

key root 4096
ossl req -new -key "$work/root.key.pem" -config "$work/openssl.cnf" \
    -subj "/O=KIV Development/CN=KIV Development Root" -out "$work/root.csr.pem"
ossl ca -batch -notext -selfsign -config "$work/openssl.cnf" -keyfile "$work/root.key.pem" -extensions v3_root \
    -startdate 20240101000000Z -enddate 20491231235959Z -in "$work/root.csr.pem" -out "$work/root.cert.pem"

issue registrar root v3_ca 20240101000000Z 20491231235959Z \
    "/O=KIV Development/CN=KIV Development Action Site Registrar"
issue owner registrar v3_ca 20240101000000Z 20491231235959Z \
    "/O=KIV Development/CN=KIV Development Site Owner/name=GatherURL:$(echo "$gather" | sed 's|/|\\/|g')/name=Sitename:actionsite/name=Hash:sha256"
issue operator owner v3_signer 20240101000000Z 20491231235959Z \
    "/O=KIV Development/CN=operator1/name=Type:Administrator/name=CustomActions:Enable/name=CustomRetrievedProperties:Enable"
issue serversigning owner v3_signer 20240101000000Z 20491231235959Z \
    "/O=KIV Development/CN=ServerSigningCertificate/name=Server:relay.example.test"
issue relay owner v3_relay 20240101000000Z 20491231235959Z \
    "/O=KIV Development/CN=localhost"
issue client owner v3_client 20240101000000Z 20491231235959Z \
    "/O=KIV Development/CN=client.example.test"
issue expired owner v3_client 20200101000000Z 20210101000000Z \
    "/O=KIV Development/CN=expired.example.test"
issue notyetvalid owner v3_client 20450101000000Z 20491231235959Z \
    "/O=KIV Development/CN=notyetvalid.example.test"
issue revoked owner v3_client 20240101000000Z 20491231235959Z \
    "/O=KIV Development/CN=revoked.example.test"

ossl ca -config "$work/openssl.cnf" -cert "$work/owner.cert.pem" -keyfile "$work/owner.key.pem" \
    -revoke "$work/revoked.cert.pem" -crl_reason keyCompromise
ossl ca -gencrl -config "$work/openssl.cnf" -cert "$work/owner.cert.pem" -keyfile "$work/owner.key.pem" \
    -crlexts crl_ext -crldays 9000 -out "$work/owner.crl.pem"

umask 022
for name in root registrar owner operator serversigning relay client expired notyetvalid revoked; do
    cp "$work/$name.cert.pem" "$out/$name.cert.pem"
    chmod 0644 "$out/$name.cert.pem"
    # Development keys only: still owner-only, as every private key.
    (umask 077 && cp "$work/$name.key.pem" "$out/$name.key.pem")
done
cp "$work/owner.crl.pem" "$out/owner.crl.pem"
cat "$work/owner.cert.pem" "$work/registrar.cert.pem" "$work/root.cert.pem" > "$out/chain.pem"
chmod 0644 "$out/owner.crl.pem" "$out/chain.pem"
