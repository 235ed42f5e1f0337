#!/bin/sh
# Runs a command on a virtual display with a window manager, as a desktop would
# have one: without it no window ever becomes active. Xvfb takes the first free
# display number itself, so runs side by side (or in a chroot sharing the host's
# network, where the lock files in /tmp do not tell) never collide. Both stop with
# the command; its exit status is kept.
set -e
work=$(mktemp -d "${TMPDIR:-/tmp}/lumora-display-XXXXXX")
xvfb=""
wm=""
# Whatever it finds (a window manager already gone), the cleanup must not fail:
# under set -e that would replace the command's exit status with its own.
cleanup() {
    [ -z "$wm" ] || kill "$wm" 2>/dev/null || true
    [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 1 200); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
done
number=$(head -n1 "$work/display" 2>/dev/null || true)
if [ -z "$number" ]; then
    echo "Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$number"
unset XAUTHORITY

openbox >/dev/null 2>&1 &
wm=$!
# Give the window manager a moment to take the screen.
managed=no
for _ in $(seq 1 100); do
    if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window; then
        managed=yes
        break
    fi
    kill -0 "$wm" 2>/dev/null || break
    sleep 0.2
done
[ "$managed" = yes ] || echo "with-display: no window manager on $DISPLAY (openbox did not start); windows will not become active" >&2
status=0
"$@" || status=$?
exit $status
