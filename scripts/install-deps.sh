#!/bin/sh
# Installs the Debian packages that building, running and testing Lumora need,
# when any of them is missing. Runs as root or through sudo.
set -e
packages="cmake ninja-build g++ pkg-config libwxgtk3.2-dev libcurl4-openssl-dev libgtest-dev libgmock-dev
xvfb xauth x11-utils openbox fonts-wqy-zenhei python3-pyftpdlib vsftpd imagemagick lftp curl
g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix dpkg-dev wine wine64 xdotool locales python3
dbus at-spi2-core python3-pyatspi"
missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
if [ -n "$missing" ]; then
    echo "Installing:$missing"
    $SUDO apt-get update
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
fi
# The Windows build is tried under Wine in a Chinese locale, which Wine takes from the host.
if ! locale -a 2>/dev/null | grep -qix 'zh_CN.utf8'; then
    echo "Generating the zh_CN.UTF-8 locale"
    $SUDO sed -i 's/^# *\(zh_CN.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^zh_CN.UTF-8 UTF-8' /etc/locale.gen || echo 'zh_CN.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
    $SUDO locale-gen >/dev/null
fi
