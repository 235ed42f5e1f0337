#!/bin/sh
# Cross-builds, for 64-bit Windows with mingw-w64, the static libraries that
# lumora.exe links: libjpeg-turbo (for the JPEG skin), wxWidgets (MSW port),
# libcurl (Schannel, no OpenSSL), libsodium (the records' encryption) and
# GoogleTest. Sources are Debian's own source
# packages. Each library lands in its own folder of the cache, named by its
# version, and is built only once:
#   ${LUMORA_WIN_CACHE:-~/.cache/lumora-win}/<name>-<version>/
# The script prints nothing on a warm cache and ends by writing the prefixes to
# $CACHE/prefixes.sh for scripts/build-windows.sh.
set -e

CACHE=${LUMORA_WIN_CACHE:-$HOME/.cache/lumora-win}
HOST=x86_64-w64-mingw32
JOBS=${JOBS:-$(nproc)}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
TOOLCHAIN=$ROOT/cmake/mingw-w64.cmake

JPEG_VERSION=2.1.5
WX_VERSION=3.2.2
CURL_VERSION=7.88.1
SODIUM_VERSION=1.0.18
GTEST_VERSION=$(dpkg-query -W -f='${Version}' googletest 2>/dev/null | sed 's/-.*//')
[ -n "$GTEST_VERSION" ] || GTEST_VERSION=system

JPEG=$CACHE/libjpeg-turbo-$JPEG_VERSION
WX=$CACHE/wxwidgets-$WX_VERSION
CURL=$CACHE/curl-$CURL_VERSION
SODIUM=$CACHE/libsodium-$SODIUM_VERSION
GTEST=$CACHE/googletest-$GTEST_VERSION

mkdir -p "$CACHE/src"

# Progress goes to stderr: fetch's standard output is captured by $( ).
say() { echo "== $*" >&2; }

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo

# deb-src twins of the machine's own entries for the running release (its suite,
# -updates, -security), from one-line lists (sources.list, *.list) and deb822
# files (*.sources) alike. Entries of other suites are left alone: their
# repositories may carry no sources.
write_deb_src_entries() {
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    [ -n "$codename" ] || codename=bookworm
    lists=""
    [ -f /etc/apt/sources.list ] && lists=/etc/apt/sources.list
    for f in /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] && [ "$f" != /etc/apt/sources.list.d/lumora-deb-src.list ] && lists="$lists $f"
    done
    if [ -n "$lists" ]; then
        # deb [options] URI suite components...
        # shellcheck disable=SC2086
        awk -v codename="$codename" '
            $1 != "deb" { next }
            { suite = $3
              if ($2 ~ /^\[/) for (i = 2; i <= NF; i++) if ($i ~ /\]$/) { suite = $(i + 2); break }
              if (suite == codename || index(suite, codename "-") == 1) { $1 = "deb-src"; print } }
        ' $lists | sort -u | $SUDO tee /etc/apt/sources.list.d/lumora-deb-src.list >/dev/null
    fi
    sources=""
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && [ "$f" != /etc/apt/sources.list.d/lumora-deb-src.sources ] && sources="$sources $f"
    done
    if [ -n "$sources" ]; then
        # Stanzas of "Field: value" lines (continuations indented) separated by blank lines.
        # shellcheck disable=SC2086
        awk -v codename="$codename" '
            function flush() {
                if (text != "" && debs && !disabled && wanted) {
                    sub(/\nTypes:[^\n]*/, "\nTypes: deb-src", text)
                    printf "%s\n\n", substr(text, 2)
                }
                text = ""; debs = 0; disabled = 0; wanted = 0
            }
            FNR == 1 { flush() }
            /^[ \t]*$/ { flush(); next }
            /^#/ { next }
            { text = text "\n" $0 }
            tolower($1) == "types:" { for (i = 2; i <= NF; i++) if ($i == "deb") debs = 1 }
            tolower($1) == "enabled:" && tolower($2) == "no" { disabled = 1 }
            tolower($1) == "suites:" {
                for (i = 2; i <= NF; i++) if ($i == codename || index($i, codename "-") == 1) wanted = 1
            }
            END { flush() }
        ' $sources | $SUDO tee /etc/apt/sources.list.d/lumora-deb-src.sources >/dev/null
    fi
}

# Debian's source packages need deb-src entries for the running release.
ensure_deb_src() {
    apt-cache showsrc "$1" 2>/dev/null | grep -q '^Package:' && return 0
    say "adding deb-src entries for Debian's source packages, and reading their lists (a minute)"
    write_deb_src_entries
    $SUDO apt-get update -q || true
}

# fetch <source package> <upstream version>: prints the unpacked folder, and only
# that, on standard output.
fetch() {
    dir=$(ls -d "$CACHE/src/$1-$2"* 2>/dev/null | head -n1 || true)
    if [ -z "$dir" ] || [ ! -d "$dir" ]; then
        ensure_deb_src "$1" >&2
        say "downloading the source of $1 $2"
        (cd "$CACHE/src" && apt-get source -q "$1" >/dev/null 2>&1) || {
            echo "could not fetch the source of $1 (is there a deb-src entry for $(. /etc/os-release && echo "$VERSION_CODENAME")?)" >&2
            exit 1
        }
        dir=$(ls -d "$CACHE/src/$1-$2"* | head -n1)
    fi
    echo "$dir"
}

if [ ! -f "$JPEG/.done" ]; then
    say "building libjpeg-turbo $JPEG_VERSION for Windows, about a minute, once"
    src=$(fetch libjpeg-turbo $JPEG_VERSION)
    rm -rf "$CACHE/build-jpeg"
    cmake -S "$src" -B "$CACHE/build-jpeg" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$JPEG" -DENABLE_SHARED=OFF \
        -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DWITH_JPEG8=OFF >/dev/null
    cmake --build "$CACHE/build-jpeg" -j"$JOBS" --target jpeg-static >/dev/null
    mkdir -p "$JPEG/lib" "$JPEG/include"
    cp "$CACHE/build-jpeg/libjpeg.a" "$JPEG/lib/"
    cp "$src/jpeglib.h" "$src/jmorecfg.h" "$src/jerror.h" "$CACHE/build-jpeg/jconfig.h" "$JPEG/include/"
    rm -rf "$CACHE/build-jpeg"
    touch "$JPEG/.done"
fi

if [ ! -f "$CURL/.done" ]; then
    say "building libcurl $CURL_VERSION (Schannel) for Windows, about 2 minutes, once"
    src=$(fetch curl $CURL_VERSION)
    rm -rf "$CACHE/build-curl"
    cmake -S "$src" -B "$CACHE/build-curl" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$CURL" -DBUILD_SHARED_LIBS=OFF \
        -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
        -DCURL_USE_LIBSSH2=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_LIBIDN2=OFF \
        -DUSE_NGHTTP2=OFF -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DENABLE_UNICODE=ON >/dev/null
    cmake --build "$CACHE/build-curl" -j"$JOBS" >/dev/null
    cmake --install "$CACHE/build-curl" >/dev/null
    rm -rf "$CACHE/build-curl"
    touch "$CURL/.done"
fi

if [ ! -f "$SODIUM/.done" ]; then
    say "building libsodium $SODIUM_VERSION for Windows, about 2 minutes, once"
    src=$(fetch libsodium $SODIUM_VERSION)
    # Debian's source carries no configure script: its build makes one, as here.
    [ -x "$src/configure" ] || (cd "$src" && autoreconf -fi >/dev/null 2>&1) || {
        echo "autoreconf failed in $src (are autoconf, automake and libtool installed?)" >&2
        exit 1
    }
    rm -rf "$CACHE/build-sodium"
    mkdir -p "$CACHE/build-sodium"
    # Static, so that lumora.exe carries it; SODIUM_STATIC keeps its headers from
    # asking for a DLL's imports.
    (cd "$CACHE/build-sodium" &&
        "$src/configure" --host=$HOST --build=x86_64-linux-gnu --prefix="$SODIUM" \
            CC=$HOST-gcc-posix --disable-shared --enable-static --disable-dependency-tracking \
            >configure.log 2>&1 || { tail -n 30 configure.log >&2; exit 1; })
    make -C "$CACHE/build-sodium" -j"$JOBS" >"$CACHE/sodium-build.log" 2>&1 || {
        tail -n 40 "$CACHE/sodium-build.log" >&2
        exit 1
    }
    make -C "$CACHE/build-sodium" install >/dev/null
    rm -rf "$CACHE/build-sodium"
    touch "$SODIUM/.done"
fi

if [ ! -f "$GTEST/.done" ]; then
    say "building GoogleTest $GTEST_VERSION for Windows, about a minute, once"
    rm -rf "$CACHE/build-gtest"
    cmake -S /usr/src/googletest -B "$CACHE/build-gtest" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$GTEST" -DBUILD_SHARED_LIBS=OFF \
        -DBUILD_GMOCK=ON >/dev/null
    cmake --build "$CACHE/build-gtest" -j"$JOBS" >/dev/null
    cmake --install "$CACHE/build-gtest" >/dev/null
    rm -rf "$CACHE/build-gtest"
    touch "$GTEST/.done"
fi

if [ ! -f "$WX/.done" ]; then
    say "building wxWidgets $WX_VERSION (MSW, static) for Windows, about 10 minutes, once"
    src=$(fetch wxwidgets3.2 $WX_VERSION)
    rm -rf "$CACHE/build-wx"
    mkdir -p "$CACHE/build-wx"
    (cd "$CACHE/build-wx" &&
        CPPFLAGS="-I$JPEG/include" LDFLAGS="-L$JPEG/lib" \
        "$src/configure" --host=$HOST --build=x86_64-linux-gnu --prefix="$WX" \
            CC=$HOST-gcc-posix CXX=$HOST-g++-posix \
            --disable-shared --with-msw --enable-unicode --disable-debug_info \
            --without-libpng --with-libjpeg=sys --without-libtiff --without-zlib \
            --without-expat --without-regex --without-liblzma --without-opengl --disable-xrc \
            --disable-html --disable-webview --disable-stc \
            --disable-richtext --disable-propgrid --disable-ribbon --disable-aui \
            --disable-mediactrl --disable-svg --disable-debugreport --disable-webrequest \
            >configure.log 2>&1 || { tail -n 30 configure.log >&2; exit 1; })
    make -C "$CACHE/build-wx" -j"$JOBS" >"$CACHE/wx-build.log" 2>&1 || {
        tail -n 40 "$CACHE/wx-build.log" >&2
        exit 1
    }
    make -C "$CACHE/build-wx" install >/dev/null
    rm -rf "$CACHE/build-wx"
    touch "$WX/.done"
fi

cat >"$CACHE/prefixes.sh" <<EOC
LUMORA_WIN_DEPS="$JPEG;$WX;$CURL;$SODIUM;$GTEST"
LUMORA_WX_CONFIG="$WX/bin/wx-config"
EOC
