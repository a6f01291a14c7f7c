#!/usr/bin/env bash
# Makes a throw-away root and a server certificate for 127.0.0.1 in the given
# folder, for the loopback TLS tests. Nothing here is kept in the repository:
# every build makes its own, and the root's key is deleted once the server
# certificate is signed, so nothing else can ever be signed with it.
set -euo pipefail
out=$1
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/ext.cnf" <<'CNF'
subjectAltName=IP:127.0.0.1
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
CNF
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/ca-key.pem" \
  -out "$work/test-ca.pem" -days 36500 -subj "/CN=Vestrilo Test Root (tests only)" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/server-key.pem" \
  -out "$work/server.csr" -subj "/CN=127.0.0.1" 2>/dev/null
openssl x509 -req -in "$work/server.csr" -CA "$work/test-ca.pem" -CAkey "$work/ca-key.pem" \
  -CAcreateserial -out "$work/server.pem" -days 36500 -extfile "$work/ext.cnf" 2>/dev/null
chmod 600 "$work/server-key.pem"
mv "$work/test-ca.pem" "$work/server.pem" "$work/server-key.pem" "$out/"
