#!/bin/sh
# Starts the built program. Without a display it runs on a virtual one (the first
# free display number) with a window manager, says how to look at it, and stops
# both when the program ends.
set -e
here=$(dirname "$0")
exe="$here/../build/bin/lumora"
if [ -n "$DISPLAY" ] && xdpyinfo >/dev/null 2>&1; then
    exec "$exe"
fi
# shellcheck disable=SC2016 # expanded by the inner shell, on the virtual display
exec "$here/with-display.sh" sh -c '
    echo "No display: starting Lumora on a virtual display (Xvfb $DISPLAY); it stops with the program."
    echo "To see it: DISPLAY=$DISPLAY import -window root lumora.png   (then open lumora.png)"
    exec "$0"' "$exe"
