#!/bin/sh
# Starts the built program. Without a display it runs on a virtual one (the first
# free display number) with a window manager, says how to look at it, and stops
# both when the program ends.
set -e
exe="$(dirname "$0")/../build/bin/lumora"
if [ -n "$DISPLAY" ] && xdpyinfo >/dev/null 2>&1; then
    exec "$exe"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/lumora-run-XXXXXX")
xvfb=""
wm=""
cleanup() {
    [ -n "$wm" ] && kill "$wm" 2>/dev/null
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Xvfb picks a free display number itself and writes it to descriptor 3.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 1 100); do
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
openbox >/dev/null 2>&1 &
wm=$!
echo "No display: starting Lumora on a virtual display (Xvfb $DISPLAY); it stops with the program."
echo "To see it: DISPLAY=$DISPLAY import -window root lumora.png   (then open lumora.png)"
status=0
"$exe" || status=$?
exit $status
