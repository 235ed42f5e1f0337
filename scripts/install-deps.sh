#!/bin/sh
# Installs the Debian packages Lumora needs, when any of them is missing. Runs as
# root or through sudo.
#   install-deps.sh run    what building and running the program need (make run)
#   install-deps.sh test   that, plus what every test needs: the FTP servers, the
#                          mingw-w64 cross compiler, Wine (make test; the default)
set -e
what=${1:-test}

# Building (the test binaries are configured too, hence GoogleTest) and running,
# on the user's display or on a virtual one.
run_packages="cmake ninja-build g++ pkg-config libwxgtk3.2-dev libcurl4-openssl-dev libsodium-dev libgtest-dev libgmock-dev
xvfb xauth x11-utils openbox fonts-wqy-zenhei imagemagick"
# The tests: FTP servers on 127.0.0.1, the emulated distant line (network
# namespaces joined through TUN devices, set up with ip), window checks, and the
# Windows build under Wine (autotools make the configure script that Debian's
# libsodium source lacks).
test_packages="python3 python3-pyftpdlib python3-openssl openssl vsftpd lftp curl xdotool iproute2
g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix dpkg-dev autoconf automake libtool wine wine64 locales
dbus at-spi2-core python3-pyatspi"

case "$what" in
run) packages=$run_packages ;;
test) packages="$run_packages $test_packages" ;;
*)
    echo "usage: $0 [run|test]" >&2
    exit 2
    ;;
esac

missing=""
count=0
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
        count=$((count + 1))
    fi
done
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
if [ -n "$missing" ]; then
    if [ "$what" = test ] && [ "$count" -gt 10 ]; then
        echo "== installing $count packages with their dependencies (about 1 GB, 5 to 10 minutes, once):$missing"
    else
        echo "== installing $count packages with their dependencies (a few minutes, once):$missing"
    fi
    $SUDO apt-get update
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
fi

[ "$what" = test ] || exit 0
# The Windows build is tried under Wine in a Chinese locale, which Wine takes from the host.
if ! locale -a 2>/dev/null | grep -qix 'zh_CN.utf8'; then
    echo "== generating the zh_CN.UTF-8 locale"
    $SUDO sed -i 's/^# *\(zh_CN.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^zh_CN.UTF-8 UTF-8' /etc/locale.gen || echo 'zh_CN.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
    $SUDO locale-gen >/dev/null
fi
