#!/bin/sh
# Runs a command on a virtual display with a window manager, as a desktop would
# have one: without it no window ever becomes active.
set -e
if [ -n "$LUMORA_INNER_DISPLAY" ]; then
    openbox >/dev/null 2>&1 &
    wm=$!
    # Give the window manager a moment to take the screen.
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break
        sleep 0.2
    done
    status=0
    "$@" || status=$?
    kill "$wm" 2>/dev/null || true
    exit $status
fi
export LUMORA_INNER_DISPLAY=1
exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
