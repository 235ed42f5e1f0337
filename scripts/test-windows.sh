#!/bin/sh
# Proves the Windows build under Wine: the cross-built core tests, then a start-up
# of lumora.exe from dist/lumora-win64.zip on a virtual display. Each run uses a
# throw-away Wine prefix. Run scripts/build-windows.sh first.
#
# The start-up check puts an OICQ2000.CFG with two numbers on the prefix's C: drive, starts
# the program with a Chinese locale, and waits for the search window (379 x 271) to
# find it, go, and leave the main window (407 x 300). A screenshot of the screen
# is kept beside the output, in build-win/smoke/.
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${LUMORA_WIN_BUILD:-$ROOT/build-win}

if [ -z "$DISPLAY" ] || ! xdpyinfo >/dev/null 2>&1; then
    exec "$ROOT/scripts/with-display.sh" "$0" "$@"
fi

WORK=$(mktemp -d /tmp/lumora-wine-XXXXXX)
export WINEPREFIX="$WORK/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
    wineserver -k 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

wineboot -i >/dev/null 2>&1 || true
wineserver -w

echo "== core tests under Wine"
wine "$BUILD/bin/lumora_unit_tests.exe" --gtest_brief=1

echo "== start-up under Wine"
SMOKE="$BUILD/smoke"
rm -rf "$SMOKE"
mkdir -p "$SMOKE" "$WORK/app"
python3 -c 'import sys,zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' \
    "$ROOT/dist/lumora-win64.zip" "$WORK/app"
dat="$WINEPREFIX/drive_c/Program Files/Tencent/OICQ/DAT"
mkdir -p "$dat"
# Two remembered numbers: the list starts after two characters, runs of digits
# separated by other bytes.
printf '\0\00012345\00067890\r\n' >"$dat/OICQ2000.CFG"

LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 wine "$WORK/app/lumora.exe" >"$SMOKE/lumora.log" 2>&1 &
program=$!

# Sizes of the program's visible windows, one "WxH" a line.
windowSizes() {
    for id in $(xdotool search --onlyvisible --name '.*' 2>/dev/null); do
        xdotool getwindowgeometry "$id" 2>/dev/null | sed -n 's/^ *Geometry: //p'
    done
}

sawSearch=no
result=fail
for _ in $(seq 1 240); do
    sizes=$(windowSizes)
    echo "$sizes" | grep -qx '379x271' && sawSearch=yes
    # The main window's client area is 407 x 300; Wine's X window also holds the
    # window's simple one-pixel border.
    if echo "$sizes" | grep -Eqx '407x300|409x302' && ! echo "$sizes" | grep -qx '379x271'; then
        result=pass
        break
    fi
    kill -0 "$program" 2>/dev/null || break
    sleep 0.5
done
sleep 3  # let the main window finish loading the number list
import -window root "$SMOKE/screen.png" 2>/dev/null || true
echo "$sizes" >"$SMOKE/windows.txt"
kill "$program" 2>/dev/null || true

echo "search window seen: $sawSearch; windows at the end: $(echo $sizes); screenshot: $SMOKE/screen.png"
if [ "$result" != pass ]; then
    echo "lumora.exe did not reach its main window (407x300) with the search window gone" >&2
    exit 1
fi
echo "start-up: main window open, search window gone"
