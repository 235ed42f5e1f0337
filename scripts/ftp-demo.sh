#!/bin/sh
# A local FTP account for trying the chat-record vault: user "demo", password
# "demo", on 127.0.0.1:2121, serving a fresh temporary folder that is removed when
# the server stops (Ctrl-C).
#
# With --tls the server requires TLS (AUTH TLS, control and data) with a
# self-signed certificate made for this run; its SHA-256 fingerprint is printed
# so that it can be compared with the one Lumora shows when it asks.
set -e
home="$(mktemp -d "${TMPDIR:-/tmp}/lumora-ftp-demo-XXXXXX")"
trap 'rm -rf "$home"' EXIT INT TERM
if [ "$1" = "--tls" ]; then
    pem="$home.pem"
    trap 'rm -rf "$home" "$pem" "$pem.key"' EXIT INT TERM
    openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=lumora-ftp-demo \
        -addext subjectAltName=IP:127.0.0.1 -keyout "$pem.key" -out "$pem" 2>/dev/null
    cat "$pem.key" >> "$pem"
    echo "FTP demo account with TLS required: host ftpes://127.0.0.1:2121 (or 127.0.0.1:2121),"
    echo "user demo, password demo. The certificate is self-signed; Lumora asks whether to trust:"
    openssl x509 -in "$pem" -noout -fingerprint -sha256
    echo "Uploaded records land in $home (removed on Ctrl-C)."
    # The test suite's server, which speaks TLS as pyftpdlib's command line does not.
    /usr/bin/python3 "$(dirname "$0")/../tests/support/ftp_server.py" --home "$home" --user demo \
        --password demo --port 2121 --tls-cert "$pem" --tls-required >/dev/null
    exit
fi
echo "FTP demo account: host 127.0.0.1:2121, user demo, password demo"
echo "Uploaded records land in $home (removed on Ctrl-C)."
/usr/bin/python3 -m pyftpdlib -i 127.0.0.1 -p 2121 -u demo -P demo -w -d "$home"
