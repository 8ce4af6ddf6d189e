#!/usr/bin/env bash
# Certificates for the TLS tests, made fresh in DIR with openssl (about a
# second): a site CA and, signed by it, server certificates for
# localhost/127.0.0.1 (good), for another name (other) and one already
# expired; a stranger CA and a localhost certificate of its (unknown
# issuer); client certificates for the user "doorclient" from each CA,
# with ser2net's folder of allowed client certificates (auth/, which takes
# the site CA's); and the server key's pin in curl's form (good.pin). Keys
# are unencrypted test keys, owner-only.
#   make_test_certs.sh DIR
set -euo pipefail
dir=$1
cd "$dir"
umask 077
ssl() { openssl "$@" 2>/dev/null; }
key() { ssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1"; }
ca() { # name key subject
  ssl req -x509 -new -key "$2" -out "$1.pem" -days 30 -subj "/CN=$3" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
}
sign() { # name key ca days subject alt-names usage
  ssl req -new -key "$2" -out "$1.csr" -subj "/CN=$5"
  printf 'subjectAltName=%s\nextendedKeyUsage=%s\nbasicConstraints=CA:FALSE\n' "$6" "$7" >"$1.ext"
  ssl x509 -req -in "$1.csr" -CA "$3.pem" -CAkey "$3.key" -CAcreateserial -out "$1.pem" \
    -days "$4" -extfile "$1.ext"
  rm -f "$1.csr" "$1.ext"
}
key ca.key
key stranger-ca.key
key server.key
key client.key
ca ca ca.key "Test Site CA"
ca stranger-ca stranger-ca.key "Stranger CA"
here='DNS:localhost,IP:127.0.0.1'
sign good server.key ca 30 localhost "$here" serverAuth
sign other server.key ca 30 door-server 'DNS:door-server' serverAuth
sign expired server.key ca -1 localhost "$here" serverAuth
sign stranger server.key stranger-ca 30 localhost "$here" serverAuth
sign client client.key ca 30 doorclient 'DNS:doorclient' clientAuth
sign stranger-client client.key stranger-ca 30 doorclient 'DNS:doorclient' clientAuth
# ser2net takes a client certificate whose common name is a user with
# allowed_certs that lead to it; the site CA there allows all it signed.
mkdir -p auth/doorclient/allowed_certs
cp ca.pem auth/doorclient/allowed_certs/
openssl rehash auth/doorclient/allowed_certs
openssl x509 -in good.pem -pubkey -noout | openssl pkey -pubin -outform DER |
  openssl dgst -sha256 -binary | base64 | sed 's|^|sha256//|' >good.pin
