#!/bin/sh
# Makes, in the folder given, the credentials the update-check tests use:
# a CA and a second, rogue CA; server certificates for localhost signed by
# each, one naming another host, and one for 127.0.0.1; client certificates
# signed by each CA with their keys in DER; a key that belongs to neither;
# and a server certificate that names localhost in its common name only.
# PEM files feed the test servers, DER files the client.
set -eu
dir=$1
mkdir -p "$dir"
cd "$dir"
umask 077
days=2

ca() {  # name subject
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days $days \
    -subj "/CN=$2" -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
  openssl x509 -in "$1.pem" -outform DER -out "$1.der"
}

leaf() {  # name ca extensions [common name]
  openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=${4:-$1}" 2>/dev/null
  printf '%s\n' "$3" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -set_serial "0x$(openssl rand -hex 8)" \
    -days $days -extfile "$1.ext" -out "$1.pem" 2>/dev/null
  openssl x509 -in "$1.pem" -outform DER -out "$1.der"
  openssl rsa -in "$1.key" -outform DER -traditional -out "$1.key.der" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}

ca ca "Update Test CA"
ca rogue_ca "Rogue Test CA"
server="extendedKeyUsage=serverAuth"
client="extendedKeyUsage=clientAuth"
leaf server ca "subjectAltName=DNS:localhost
$server"
leaf server_ip ca "subjectAltName=IP:127.0.0.1
$server"
leaf wrong_host ca "subjectAltName=DNS:elsewhere.invalid
$server"
leaf cn_only ca "$server" localhost
leaf rogue_server rogue_ca "subjectAltName=DNS:localhost
$server"
leaf client ca "$client"
leaf rogue_client rogue_ca "$client"
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out other.key 2>/dev/null
openssl rsa -in other.key -outform DER -traditional -out other.key.der 2>/dev/null
