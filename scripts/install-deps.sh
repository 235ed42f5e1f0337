#!/bin/sh
# Installs the Debian packages that building, running and testing Lumora need,
# when any of them is missing. Runs as root or through sudo.
set -e
packages="cmake ninja-build g++ pkg-config libwxgtk3.2-dev libcurl4-openssl-dev libgtest-dev libgmock-dev
xvfb xauth x11-utils openbox fonts-wqy-zenhei python3-pyftpdlib vsftpd imagemagick lftp curl"
missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
