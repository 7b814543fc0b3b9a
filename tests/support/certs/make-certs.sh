#!/usr/bin/env bash
# Makes the certificates of the substitute judge. The PEM files are committed, so this runs only
# when they need replacing; the keys of the two authorities are thrown away afterwards.
#   ca.pem                                 the test authority that tests trust
#   server.pem, server-key.pem             127.0.0.1 and localhost, signed by ca.pem
#   wrong-host.pem, wrong-host-key.pem     only "wrong.example", signed by ca.pem
#   unknown-ca-server.pem, -key.pem        127.0.0.1 and localhost, signed by an authority no test
#                                          trusts
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A hundred years, starting a day early so that a machine whose clock runs behind still accepts them.
start=$(date -u -d '1 day ago' +%Y%m%d%H%M%SZ)
end=$(date -u -d '1 day ago + 100 years' +%Y%m%d%H%M%SZ)

cat >"$work/ca.cnf" <<CNF
[ca]
default_ca = signer
[signer]
database = $work/index.txt
new_certs_dir = $work
serial = $work/serial
default_md = sha256
policy = any
unique_subject = no
[any]
commonName = supplied
[authority]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[leaf]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = \${ENV::SAN}
CNF
touch "$work/index.txt"
echo 1000 >"$work/serial"
export SAN=""

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1"; }

# sign CSR OUT EXTENSIONS AUTHORITY-NAME [-selfsign]
sign() {
  openssl ca -batch -notext -config "$work/ca.cnf" -in "$1" -out "$2" -extensions "$3" \
    -keyfile "$work/$4-key.pem" -cert "$work/$4.pem" -startdate "$start" -enddate "$end" \
    "${@:5}" 2>/dev/null
}

# authority NAME CN
authority() {
  key "$work/$1-key.pem"
  openssl req -new -key "$work/$1-key.pem" -subj "/CN=$2" -out "$work/$1.csr"
  sign "$work/$1.csr" "$work/$1.pem" authority "$1" -selfsign
}

# leaf AUTHORITY-NAME OUT KEY CN SAN
leaf() {
  key "$3"
  openssl req -new -key "$3" -subj "/CN=$4" -out "$work/leaf.csr"
  SAN="$5" sign "$work/leaf.csr" "$2" leaf "$1"
}

authority ca "tarnwick test authority"
authority stranger "tarnwick unknown authority"
cp "$work/ca.pem" ca.pem
leaf ca server.pem server-key.pem localhost "IP:127.0.0.1,DNS:localhost"
leaf ca wrong-host.pem wrong-host-key.pem wrong.example "DNS:wrong.example"
leaf stranger unknown-ca-server.pem unknown-ca-server-key.pem localhost \
  "IP:127.0.0.1,DNS:localhost"
chmod 644 ./*.pem
