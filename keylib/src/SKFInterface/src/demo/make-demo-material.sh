#!/bin/sh
# Makes the demo flows' test material once, with the openssl program, and
# prints it as the C++ source DemoMaterial.cpp:
#   sh make-demo-material.sh > DemoMaterial.cpp
# One test CA (RSA-2048) issues an RSA-2048 certificate and two SM2
# certificates; the second SM2 certificate is for the SM2 key pair that the
# self-test imports, the SM4 key wraps that pair's private value. The
# certificates carry no revocation or access-information extensions.
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

cat > ext.cnf <<'CNF'
[ca]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[sign]
basicConstraints = CA:false
keyUsage = critical, digitalSignature, nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[exchange]
basicConstraints = CA:false
keyUsage = critical, keyEncipherment, dataEncipherment, keyAgreement
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF

org="/C=CN/O=Marovia Test Authority"
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out ca.key 2>/dev/null
openssl req -new -x509 -key ca.key -sha256 -days 7300 -subj "$org/CN=Marovia Test CA" \
  -config ext.cnf -extensions ca -set_serial 1 -out ca.pem

issue() {  # key, subject, extension section, serial, output
  openssl req -new -key "$1" -subj "$2" -out "$5.csr"
  openssl x509 -req -in "$5.csr" -CA ca.pem -CAkey ca.key -sha256 -days 3650 \
    -extfile ext.cnf -extensions "$3" -set_serial "$4" -outform DER -out "$5.der" 2>/dev/null
}

openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa.key 2>/dev/null
openssl genpkey -algorithm SM2 -out sm2sign.key
openssl genpkey -algorithm SM2 -out sm2enc.key
issue rsa.key "$org/CN=Marovia Test RSA" sign 2 rsa
issue sm2sign.key "$org/CN=Marovia Test SM2 Sign" sign 3 sm2sign
issue sm2enc.key "$org/CN=Marovia Test SM2 Exchange" exchange 4 sm2enc

# The SM2 pair's private scalar and uncompressed public point, from the
# key's text form.
private=$(openssl pkey -in sm2enc.key -text -noout | sed -n '/^priv:/,/^pub:/p' | sed '1d;$d' | tr -d ' :\n')
public=$(openssl pkey -in sm2enc.key -text -noout | sed -n '/^pub:/,/^ASN1/p' | sed '1d;$d' | tr -d ' :\n')
# A leading zero byte of the scalar's text form is dropped; keep 32 bytes.
private=$(printf '%064s' "$private" | tr ' ' 0 | tail -c 64)
sm4=$(openssl rand -hex 16)

hex() { od -An -v -tx1 "$1" | tr -d ' \n'; }
wrapped() {  # name, hex text: a C string cut into lines of 64 hex digits
  printf 'const char %s[] =\n' "$1"
  printf '%s\n' "$2" | fold -w 64 | sed 's/.*/    "&"/;$s/$/;/'
  printf '\n'
}

cat <<'HEAD'
// The demo flows' test material, made once by make-demo-material.sh (beside
// this file) with the openssl program. Test use only.

#include "DemoMaterial.h"

namespace demo {

HEAD
wrapped kRsaCertificateHex "$(hex rsa.der)"
wrapped kSm2SignCertificateHex "$(hex sm2sign.der)"
wrapped kSm2ExchangeCertificateHex "$(hex sm2enc.der)"
wrapped kSm2PublicKeyHex "$public"
wrapped kSm2PrivateKeyHex "$private"
wrapped kSm4KeyHex "$sm4"
printf '}  // namespace demo\n'
