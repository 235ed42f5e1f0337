#!/bin/sh
# A local FTP account for trying the chat-record vault: user "demo", password
# "demo", on 127.0.0.1:2121, serving a fresh temporary folder that is removed when
# the server stops (Ctrl-C).
set -e
home="$(mktemp -d "${TMPDIR:-/tmp}/lumora-ftp-demo-XXXXXX")"
trap 'rm -rf "$home"' EXIT INT TERM
echo "FTP demo account: host 127.0.0.1:2121, user demo, password demo"
echo "Uploaded records land in $home (removed on Ctrl-C)."
/usr/bin/python3 -m pyftpdlib -i 127.0.0.1 -p 2121 -u demo -P demo -w -d "$home"
