#!/bin/sh
# Proves the Windows build under Wine, in a throw-away prefix on a virtual display:
# the cross-built core tests, the FTP tests against pyftpdlib and vsftpd on the
# host's 127.0.0.1, the window tests, then a start-up of lumora.exe from
# dist/lumora-win64.zip. Each must pass. Run scripts/build-windows.sh first.
#
# The prefix has two drives: C:, its own, and B:, the host's root, where the test
# programs, their temporary folders and the source tree are (Wine's usual Z: is
# gone: the program's drive search walks every drive from C: up, B: it never
# sees). The tests lay out further drives through Wine's mount manager. Each test
# program's whole output is kept in build-win/test-logs/; what is shown here is
# its failures, its skipped tests with their reasons, and its counts.
#
# The start-up check puts an OICQ2000.CFG with two numbers on the prefix's C: drive, starts
# the program with a Chinese locale, and waits for the search window (379 x 271) to
# find it, go, and leave the main window (407 x 300). A screenshot of the screen
# is kept beside the output, in build-win/smoke/.
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${LUMORA_WIN_BUILD:-$ROOT/build-win}

# A display of its own with a window manager, whatever display the caller has:
# without a manager Wine waits two seconds for each window it hides, and the
# window tests run out of time.
if [ -z "$LUMORA_WINE_DISPLAY" ]; then
    LUMORA_WINE_DISPLAY=1 exec "$ROOT/scripts/with-display.sh" "$0" "$@"
fi

WORK=$(mktemp -d /tmp/lumora-wine-XXXXXX)
export WINEPREFIX="$WORK/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
helper=""
cleanup() {
    if [ -n "$helper" ]; then
        kill "$helper" 2>/dev/null || true
        wait "$helper" 2>/dev/null || true
    fi
    wineserver -k 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "== a Wine prefix for the tests"
wineboot -i >/dev/null 2>&1 || true
wineserver -w
rm -f "$WINEPREFIX/dosdevices/z:"
ln -s / "$WINEPREFIX/dosdevices/b:"
mkdir -p "$WORK/tmp"
windowsTemp="B:$(echo "$WORK/tmp" | tr / '\\')"
for name in TEMP TMP; do
    wine reg add 'HKCU\Environment' /v $name /t REG_SZ /d "$windowsTemp" /f >/dev/null 2>&1
done
wineserver -w

# What the tests cannot do from inside Wine (FTP servers, links) this helper does on the host.
/usr/bin/python3 "$ROOT/tests/support/host_helper.py" >"$WORK/helper.port" 2>"$WORK/helper.err" &
helper=$!
for _ in $(seq 1 100); do
    [ -s "$WORK/helper.port" ] && break
    sleep 0.1
done
LUMORA_HOST_HELPER=$(head -n1 "$WORK/helper.port")
[ -n "$LUMORA_HOST_HELPER" ] || { cat "$WORK/helper.err" >&2; exit 1; }
export LUMORA_HOST_HELPER

LOGS="$BUILD/test-logs"
rm -rf "$LOGS"
mkdir -p "$LOGS"
failed=""
counts=""
# runTests <name> <program> <time limit in s> [locale]: runs a test program under
# Wine from B:, in that locale if given, shows its failures, skips and counts; a
# failure fails the run.
runTests() {
    # LUMORA_WINE_ONLY="ftplib ftp" runs those programs alone (and GTEST_FILTER
    # reaches the tests through Wine), for a quick look while working.
    if [ -n "$LUMORA_WINE_ONLY" ] && ! echo " $LUMORA_WINE_ONLY " | grep -q " $1 "; then
        return 0
    fi
    echo "== $1 tests under Wine"
    status=0
    (
        cd "$WORK"
        if [ -n "$4" ]; then export LANG="$4" LC_ALL="$4"; fi
        timeout "$3" wine "$2" --gtest_color=no
    ) >"$LOGS/$1.log" 2>&1 || status=$?
    [ "$status" -ne 124 ] || echo "$1 tests: stopped after $3 s, at: $(tr -d '\r' <"$LOGS/$1.log" | grep '^\[ RUN' | tail -n1)"
    awk '
        { sub(/\r$/, "") }
        /^\[  FAILED  \] [A-Za-z]/ && !summary { print }
        /: Failure$/ { show = 6 }
        show > 0 { print "    " $0; show-- }
        /: Skipped$/ { skip = 1; reason = ""; next }
        skip && /^\[  SKIPPED \]/ { sub(/ \([0-9]+ ms\)$/, ""); print $0 " -" reason; skip = 0; next }
        skip { reason = reason " " $0 }
        /^\[ SKIPPED CASE \]/ { print }
        /^\[==========\] .* ran\./ { summary = 1; print }
        summary && /^\[  (PASSED|SKIPPED|FAILED)  ?\] [0-9]/ { print }
    ' "$LOGS/$1.log"
    counts="$counts${counts:+; }$1 $(tr -d '\r' <"$LOGS/$1.log" | awk '
        /^\[  (PASSED|SKIPPED|FAILED)  ?\] [0-9]+ tests?[.,]/ { n[$2] = $4 }
        END { printf "%d passed, %d skipped, %d failed", n["PASSED"], n["SKIPPED"], n["FAILED"] }')"
    if [ "$status" -ne 0 ]; then
        grep -q '^\[==========\] .* ran\.' "$LOGS/$1.log" || tail -n 20 "$LOGS/$1.log"
        echo "$1 tests: exit status $status (whole output: $LOGS/$1.log)"
        failed="$failed $1"
    fi
}

# The core tests name files in Chinese too: Wine needs a UTF-8 locale for them on
# the host, whatever the caller's (a bare environment has none).
runTests core "$BUILD/bin/lumora_unit_tests.exe" 180 C.UTF-8
# The FTP and window tests run as the program's users run it: on a Chinese
# system, whose code page is 936 (GBK), with Chinese file and font names. (Wine
# also names the host's files in the locale's character set: Chinese file names
# need a UTF-8 locale.)
runTests ftplib "$BUILD/bin/lumora_ftplib_tests.exe" 300 zh_CN.UTF-8
runTests ftp "$BUILD/bin/lumora_ftp_tests.exe" 300 zh_CN.UTF-8
runTests window "$BUILD/bin/lumora_gui_tests.exe" 600 zh_CN.UTF-8
echo "== under Wine: $counts"

[ -z "$LUMORA_WINE_ONLY" ] || { [ -z "$failed" ] || exit 1; exit 0; }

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
if [ -n "$failed" ]; then
    echo "failed under Wine:$failed" >&2
    exit 1
fi
