#!/bin/sh
# The twip-laid windows of the Windows build at 120 and 144 dpi under Wine (its
# LogPixels setting): the layout grown by 1.25 and 1.5, every caption whole, no
# two controls overlapping. Runs the size cases of the cross-built window tests,
# build-win/bin/lumora_gui_tests.exe, in a throw-away prefix per resolution, and
# keeps screenshots of every window in build-win/screens/ (wine-120-main.bmp, ...).
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${LUMORA_WIN_BUILD:-$ROOT/build-win}
TESTS="$BUILD/bin/lumora_gui_tests.exe"

if [ ! -f "$TESTS" ]; then
    echo "$TESTS is missing: cross-build the Windows window tests first" >&2
    exit 2
fi
if [ -z "$LUMORA_INNER_DISPLAY" ]; then
    exec "$ROOT/scripts/with-display.sh" "$0" "$@"
fi

SCREENS="$BUILD/screens"
mkdir -p "$SCREENS"
status=0
for dpi in 120 144; do
    WORK=$(mktemp -d /tmp/lumora-wine-dpi-XXXXXX)
    export WINEPREFIX="$WORK/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
    # Wine takes the resolution from the user's desktop settings (older versions
    # from the hardware profile): both are set.
    wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
    wine reg add 'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts' \
        /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
    wineserver -w
    scale=$(python3 -c "print($dpi / 96)")
    echo "== $dpi dpi (layout scale $scale)"
    LUMORA_EXPECT_SCALE="$scale" LUMORA_SCREENS="Z:$SCREENS" LUMORA_SCREENS_TAG="wine-$dpi" \
        LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 \
        wine "$TESTS" --gtest_filter='SizesTest.*' || status=1
    wineserver -k 2>/dev/null || true
    rm -rf "$WORK"
done
echo "screenshots: $SCREENS"
exit $status
