#!/bin/sh
# The windows of the Windows build at 120 and 144 dpi under Wine (its LogPixels
# setting): the main, help and search windows, the transfer window, the address
# dialogs and the picture and phrase windows, laid out grown by 1.25 and 1.5,
# every caption whole, no two controls overlapping, and a new resolution or text
# size followed while a window is open. Runs the size cases of the cross-built window tests,
# build-win/bin/lumora_gui_tests.exe, in a throw-away prefix per resolution, on a
# virtual display of its own. Each run's whole output is kept in
# build-win/size-logs/; what is shown here is its failures and its counts. The
# screenshots of every window land in build-win/screens/ (wine-120-main.bmp, ...).
# Run scripts/build-windows.sh first.
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${LUMORA_WIN_BUILD:-$ROOT/build-win}
TESTS="$BUILD/bin/lumora_gui_tests.exe"

if [ ! -f "$TESTS" ]; then
    echo "$TESTS is missing: cross-build the Windows window tests first (scripts/build-windows.sh)" >&2
    exit 2
fi
# A display of its own, whatever display the caller has: the screenshots show
# only the program's windows.
if [ -z "$LUMORA_SIZES_DISPLAY" ]; then
    LUMORA_SIZES_DISPLAY=1 exec "$ROOT/scripts/with-display.sh" "$0" "$@"
fi

SCREENS="$BUILD/screens"
LOGS="$BUILD/size-logs"
rm -f "$SCREENS"/wine-*.bmp
rm -rf "$LOGS"
mkdir -p "$SCREENS" "$LOGS"
WORK=""
# The cleanup must not fail: under set -e its status would become the script's.
cleanup() {
    wineserver -k 2>/dev/null || true
    [ -z "$WORK" ] || rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

failed=""
for dpi in 120 144; do
    WORK=$(mktemp -d /tmp/lumora-wine-dpi-XXXXXX)
    export WINEPREFIX="$WORK/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    echo "== the window sizes under Wine at $dpi dpi"
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
    # Wine takes the resolution from the user's desktop settings (older versions
    # from the hardware profile): both are set.
    wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
    wine reg add 'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts' \
        /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
    wineserver -w
    scale=$(python3 -c "print($dpi / 96)")
    log="$LOGS/wine-$dpi.log"
    status=0
    LUMORA_EXPECT_SCALE="$scale" LUMORA_SCREENS="Z:$SCREENS" LUMORA_SCREENS_TAG="wine-$dpi" \
        LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 \
        timeout 300 wine "$TESTS" --gtest_filter='SizesTest.*' --gtest_color=no >"$log" 2>&1 || status=$?
    [ "$status" -ne 124 ] || echo "stopped after 300 s, at: $(tr -d '\r' <"$log" | grep '^\[ RUN' | tail -n1)"
    awk '
        { sub(/\r$/, "") }
        /^\[/ { show = 0 }
        /^\[  FAILED  \] [A-Za-z]/ && !summary { print }
        /: Failure$/ { show = 6 }
        show > 0 { print "    " $0; show-- }
        /^\[==========\] .* ran\./ { summary = 1; print }
        summary && /^\[  (PASSED|SKIPPED|FAILED)  ?\] [0-9]/ { print }
    ' "$log"
    if [ "$status" -ne 0 ] || ! grep -q '^\[  PASSED  \] [1-9]' "$log"; then
        grep -q '^\[==========\] .* ran\.' "$log" || tail -n 20 "$log"
        echo "$dpi dpi: exit status $status (whole output: $log)"
        failed="$failed $dpi"
    fi
    wineserver -k 2>/dev/null || true
    rm -rf "$WORK"
    WORK=""
done
echo "screenshots: $(ls "$SCREENS"/wine-*.bmp 2>/dev/null | wc -l) in $SCREENS"
if [ -n "$failed" ]; then
    echo "window sizes failed under Wine at:$failed dpi" >&2
    exit 1
fi
