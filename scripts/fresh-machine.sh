#!/bin/sh
# Repeats the first `make test` of a newcomer on a minimal Debian 12: a
# `debootstrap --variant=minbase bookworm` system with only git, make and
# ca-certificates added, its apt sources in one of the two formats a Debian
# machine has, the repository cloned into it, and `make test` run there as root.
# Not part of `make test`: it takes as long as a first run does (packages, the
# Linux build, the Windows libraries).
#
#   scripts/fresh-machine.sh one-line|deb822 FOLDER [--ref REF] [--repo URL] [--mirror URL] [--remove]
#
#   one-line   /etc/apt/sources.list as the Debian installer writes it
#   deb822     /etc/apt/sources.list.d/debian.sources, as newer images have it
#   FOLDER     where the system is made; it must not exist yet
#   --ref      the commit or branch to test (default: this checkout's HEAD)
#   --repo     a URL to clone instead of this checkout
#   --mirror   the Debian mirror (default http://deb.debian.org/debian)
#   --remove   delete FOLDER at the end (kept by default, for a look inside)
#
# Runs as root (debootstrap, chroot and mount need it). /proc, /sys, /dev and
# /dev/pts are bound into the system for the run and unbound on exit, however it ends.
set -e

usage() {
    sed -n '9,19p' "$0" >&2
    exit 2
}
[ $# -ge 2 ] || usage
format=$1
root=$2
shift 2
case "$format" in one-line | deb822) ;; *) usage ;; esac
here=$(cd "$(dirname "$0")/.." && pwd)
ref=HEAD
repo=""
mirror=http://deb.debian.org/debian
remove=no
while [ $# -gt 0 ]; do
    case "$1" in
    --ref) ref=$2; shift 2 ;;
    --repo) repo=$2; shift 2 ;;
    --mirror) mirror=$2; shift 2 ;;
    --remove) remove=yes; shift ;;
    *) usage ;;
    esac
done
if [ "$(id -u)" -ne 0 ]; then
    echo "run this as root: debootstrap, chroot and mount need it" >&2
    exit 1
fi
if [ -e "$root" ]; then
    echo "$root exists already; give a folder that does not" >&2
    exit 1
fi
root=$(mkdir -p "$root" && cd "$root" && pwd)

say() { echo "== $(date -u +%H:%M:%S) $*"; }

mounted=""
cleanup() {
    status=$?
    # Whatever the run left behind inside (a wineserver, an Xvfb) would keep the
    # mounts busy: end the processes whose root is this system.
    for link in /proc/[0-9]*/root; do
        [ "$(readlink "$link" 2>/dev/null)" = "$root" ] || continue
        pid=${link#/proc/}
        pid=${pid%/root}
        kill -9 "$pid" 2>/dev/null || true
    done
    for m in $mounted; do
        umount "$root$m" 2>/dev/null || umount -l "$root$m" 2>/dev/null || true
    done
    # Mounts the run made itself (`ip netns` binds /run/netns onto itself for
    # the emulated-line tests), the deepest first.
    for m in $(awk -v root="$root/" 'index($2, root) == 1 { print $2 }' /proc/self/mounts | sort -r); do
        umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true
    done
    if [ "$remove" = yes ]; then
        rm -rf --one-file-system "$root"
    fi
    exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if ! command -v debootstrap >/dev/null; then
    say "installing debootstrap"
    apt-get install -y --no-install-recommends debootstrap >/dev/null ||
        { apt-get update -q >/dev/null && apt-get install -y --no-install-recommends debootstrap >/dev/null; }
fi

say "debootstrap --variant=minbase bookworm into $root (a few minutes)"
debootstrap --variant=minbase --include=git,make,ca-certificates bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 || {
    tail -n 20 "$root.debootstrap.log" >&2
    exit 1
}
rm -f "$root.debootstrap.log"

security=$(echo "$mirror" | sed 's#/debian/*$#/debian-security#')
case "$security" in */debian-security) ;; *) security=http://deb.debian.org/debian-security ;; esac
if [ "$format" = one-line ]; then
    # As the Debian installer writes it, without deb-src lines.
    cat >"$root/etc/apt/sources.list" <<EOS
deb $mirror/ bookworm main non-free-firmware

deb $security bookworm-security main non-free-firmware

# bookworm-updates, to get updates before a point release is made;
deb $mirror/ bookworm-updates main non-free-firmware
EOS
    rm -f "$root/etc/apt/sources.list.d/"*.sources
else
    rm -f "$root/etc/apt/sources.list"
    cat >"$root/etc/apt/sources.list.d/debian.sources" <<EOS
Types: deb
URIs: $mirror
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: $security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOS
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"
# Services that packages install (vsftpd) are not started: there is no init
# inside, and they would listen in the host's network.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod +x "$root/usr/sbin/policy-rc.d"
echo lumora-fresh >"$root/etc/hostname"

for m in /proc /sys /dev /dev/pts; do
    mount --bind "$m" "$root$m"
    mounted="$m $mounted"
done

# The clone is made by the new system's own git, from a copy of the repository put
# inside it (or straight from --repo).
inside() {
    chroot "$root" /usr/bin/env -i HOME=/root TERM="${TERM:-dumb}" LANG=C.UTF-8 \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
}
if [ -z "$repo" ]; then
    commit=$(git -C "$here" rev-parse --verify "$ref^{commit}")
    git clone -q --bare --no-local "$here" "$root/tmp/origin.git"
    say "cloning the repository ($commit) into /root/lumora"
    inside git clone -q /tmp/origin.git /root/lumora
    inside git -C /root/lumora checkout -q --detach "$commit"
    rm -rf "$root/tmp/origin.git"
else
    say "cloning $repo ($ref) into /root/lumora"
    inside git clone -q "$repo" /root/lumora
    inside git -C /root/lumora checkout -q --detach "$ref"
fi

say "make test in the new system ($format sources)"
start=$(date +%s)
status=0
inside sh -c 'cd /root/lumora && make test' || status=$?
took=$(($(date +%s) - start))
say "make test ended with status $status after $((took / 60)) min $((took % 60)) s ($format sources)"
exit $status
