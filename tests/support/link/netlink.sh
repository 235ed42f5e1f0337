#!/bin/bash
# A slow, distant line between two network namespaces of our own, joined by
# linkemu (user-space delay and rate). Needs root.
#   netlink.sh up DELAY_MS_ONE_WAY RATE_MBIT LOGFILE   -> prints linkemu's pid
#   netlink.sh down
# LUMORA_LINK_TAG=t picks the pair lumcli<t>/lumsrv<t> (default 0); several
# lines may exist at once, one per tag. LUMORA_LINKEMU names the linkemu
# binary (default: built from linkemu.c beside this script into $TMPDIR).
# Client side 10.233.1.2 (lumcli<t>), server side 10.233.1.1 (lumsrv<t>);
# neither namespace has any other interface or route.
set -e
here=$(cd "$(dirname "$0")" && pwd)
tag=${LUMORA_LINK_TAG:-0}
cli=lumcli$tag; srv=lumsrv$tag
work=${TMPDIR:-/tmp}/lumora-link$tag
emu=${LUMORA_LINKEMU:-$work/linkemu}
case "$1" in
up)
    delay=${2:-25}; rate=${3:-20}; log=${4:-/dev/null}
    mkdir -p "$work"
    if [ ! -x "$emu" ] || [ "$here/linkemu.c" -nt "$emu" ]; then
        cc -O2 -Wall -o "$emu" "$here/linkemu.c"
    fi
    ip netns add $cli
    ip netns add $srv
    "$emu" --ns-a $cli --if-a lpt-c --ns-b $srv --if-b lpt-s \
        --delay-ms "$delay" --rate-mbit "$rate" --buffer-ms 100 --log "$log" --log-port 2121 \
        > "$work/linkemu.out" 2> "$work/linkemu.err" &
    echo $! > "$work/linkemu.pid"
    for _ in $(seq 50); do grep -q ready "$work/linkemu.out" 2>/dev/null && break; sleep 0.1; done
    ip netns exec $cli ip link set lo up
    ip netns exec $srv ip link set lo up
    ip netns exec $cli ip addr add 10.233.1.2 peer 10.233.1.1 dev lpt-c
    ip netns exec $srv ip addr add 10.233.1.1 peer 10.233.1.2 dev lpt-s
    ip netns exec $cli ip link set lpt-c mtu 1500 up
    ip netns exec $srv ip link set lpt-s mtu 1500 up
    cat "$work/linkemu.pid"
    ;;
down)
    if [ -f "$work/linkemu.pid" ]; then
        kill "$(cat "$work/linkemu.pid")" 2>/dev/null || true
        sleep 0.3
        rm -f "$work/linkemu.pid"
    fi
    ip netns del $cli 2>/dev/null || true
    ip netns del $srv 2>/dev/null || true
    ;;
*) echo "usage: $0 up DELAY RATE LOG | down"; exit 2 ;;
esac
