#!/bin/sh
# Starts the built program. Without a display it runs on a virtual one and says
# how to look at it.
set -e
exe="$(dirname "$0")/../build/bin/lumora"
if [ -n "$DISPLAY" ] && xdpyinfo >/dev/null 2>&1; then
    exec "$exe"
fi
echo "No display: starting Lumora on a virtual display (Xvfb :77)."
echo "To see it: DISPLAY=:77 import -window root lumora.png   (then open lumora.png)"
Xvfb :77 -screen 0 1280x1024x24 >/dev/null 2>&1 &
sleep 1
DISPLAY=:77 openbox >/dev/null 2>&1 &
DISPLAY=:77 exec "$exe"
