#!/bin/sh
# Cross-builds the Windows executable and its tests (core, FTP library, vault over FTP, windows), and packs
# dist/lumora-win64.zip (lumora.exe, skins/, char/). The third-party libraries
# come from scripts/build-windows-deps.sh, built once into a cache folder.
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
CACHE=${LUMORA_WIN_CACHE:-$HOME/.cache/lumora-win}
BUILD=${LUMORA_WIN_BUILD:-$ROOT/build-win}
export LUMORA_WIN_CACHE="$CACHE"

"$ROOT/scripts/build-windows-deps.sh"
. "$CACHE/prefixes.sh"

[ -f "$BUILD/build.ninja" ] ||
    echo "== cross-building Lumora and its tests for Windows for the first time (about 10 minutes on two cores)"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" -DLUMORA_WIN_DEPS="$LUMORA_WIN_DEPS" \
    -DwxWidgets_CONFIG_EXECUTABLE="$LUMORA_WX_CONFIG" >/dev/null
cmake --build "$BUILD" --target lumora lumora_unit_tests lumora_ftplib_tests lumora_ftp_tests lumora_gui_tests

# The executable must stand alone: nothing but Windows' own DLLs.
imports=$(x86_64-w64-mingw32-objdump -p "$BUILD/bin/lumora.exe" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z')
for dll in $imports; do
    case "$dll" in
    libstdc++* | libgcc* | libwinpthread* | libcurl* | libjpeg* | libsodium* | wx*)
        echo "lumora.exe depends on $dll" >&2
        exit 1
        ;;
    esac
done

mkdir -p "$ROOT/dist"
python3 - "$BUILD/bin" "$ROOT/dist/lumora-win64.zip" <<'PY'
import os, sys, zipfile
bin_dir, target = sys.argv[1], sys.argv[2]
temporary = target + ".part"
with zipfile.ZipFile(temporary, "w", zipfile.ZIP_DEFLATED) as archive:
    archive.write(os.path.join(bin_dir, "lumora.exe"), "lumora.exe")
    for folder in ("skins", "char"):
        for name in sorted(os.listdir(os.path.join(bin_dir, folder))):
            archive.write(os.path.join(bin_dir, folder, name), folder + "/" + name)
os.replace(temporary, target)
PY
echo "dist/lumora-win64.zip: $(python3 -c 'import sys,zipfile; print(len(zipfile.ZipFile(sys.argv[1]).namelist()))' "$ROOT/dist/lumora-win64.zip") files"
