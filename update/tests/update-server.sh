#!/bin/bash
# update-server.sh start DIR HTTPS_PORT HTTP_PORT STUB_EXE | stop DIR
# The loopback update server of the update tests, with its test CA, and the stub installer signed
# by two test publishers of that CA, by an untrusted one, and left unsigned (DIR/stub-*.exe).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
command=${1:?usage}; dir=${2:?usage}
if [ "$command" = stop ]; then
    [ -f "$dir/pid" ] && kill "$(cat "$dir/pid")" 2>/dev/null || true
    rm -f "$dir/pid"
    exit 0
fi
https_port=${3:?usage}; http_port=${4:?usage}; stub=${5:?usage}
[ -f "$dir/pid" ] && kill "$(cat "$dir/pid")" 2>/dev/null || true
rm -rf "$dir"; mkdir -p "$dir/files"; cd "$dir"

quiet() { "$@" > /dev/null 2>&1 || { echo "failed: $*" >&2; "$@"; exit 1; }; }
quiet openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=Ombrix Update Test CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout ca.key -out ca.pem
issue() {  # issue NAME SUBJECT EXTENSIONS [CA]
    local ca=${4:-ca}
    quiet openssl req -newkey rsa:2048 -nodes -subj "$2" -keyout "$1.key" -out "$1.csr"
    printf '%b' "$3" > "$1.ext"
    quiet openssl x509 -req -in "$1.csr" -CA "$ca.pem" -CAkey "$ca.key" -CAcreateserial -days 30 \
        -extfile "$1.ext" -out "$1.pem"
}
issue server "/CN=localhost" "subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n"
issue publisher-a "/CN=Ombrix Test Publisher A/O=Ombrix Tests" "extendedKeyUsage=codeSigning\nkeyUsage=digitalSignature\n"
issue publisher-b "/CN=Ombrix Test Publisher B/O=Ombrix Tests" "extendedKeyUsage=codeSigning\nkeyUsage=digitalSignature\n"
quiet openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=Ombrix Update Untrusted CA" \
    -addext "basicConstraints=critical,CA:TRUE" -keyout untrusted-ca.key -out untrusted-ca.pem
issue publisher-u "/CN=Ombrix Test Publisher A/O=Ombrix Tests" "extendedKeyUsage=codeSigning\nkeyUsage=digitalSignature\n" untrusted-ca
openssl x509 -in ca.pem -outform DER -out ca.der

sign() {  # sign PUBLISHER OUT
    quiet osslsigncode sign -certs "$1.pem" -key "$1.key" -h sha256 -n "Ombrix test installer" \
        -in "$stub" -out "$2"
}
cp "$stub" stub-unsigned.exe
sign publisher-a stub-signed-a.exe
sign publisher-b stub-signed-b.exe
sign publisher-u stub-signed-untrusted.exe
# Signed by A, then one byte of its code changed: the signature no longer matches the file.
cp stub-signed-a.exe stub-tampered.exe
printf '\xcc' | dd of=stub-tampered.exe bs=1 seek=1100 conv=notrunc status=none
sha256sum stub-*.exe > sha256.txt

setsid python3 "$here/update_server.py" "$dir" "$https_port" "$http_port" "${UPDATE_SERVER_OWNER_PID:-$PPID}" \
    > server.log 2>&1 < /dev/null &
echo $! > pid
for _ in $(seq 100); do
    [ -f ready ] && exit 0
    sleep 0.1
done
echo "update server did not start:" >&2; cat server.log >&2
exit 1
