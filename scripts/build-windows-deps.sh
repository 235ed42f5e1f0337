#!/bin/sh
# Cross-builds, for 64-bit Windows with mingw-w64, the static libraries that
# lumora.exe links: libjpeg-turbo (for the JPEG skin), wxWidgets (MSW port),
# libcurl (Schannel, no OpenSSL) and GoogleTest. Sources are Debian's own source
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
GTEST_VERSION=$(dpkg-query -W -f='${Version}' googletest 2>/dev/null | sed 's/-.*//')
[ -n "$GTEST_VERSION" ] || GTEST_VERSION=system

JPEG=$CACHE/libjpeg-turbo-$JPEG_VERSION
WX=$CACHE/wxwidgets-$WX_VERSION
CURL=$CACHE/curl-$CURL_VERSION
GTEST=$CACHE/googletest-$GTEST_VERSION

mkdir -p "$CACHE/src"

say() { echo "== $*"; }

# Debian's source packages need a deb-src entry for the running suite.
ensure_deb_src() {
    if ! apt-cache showsrc wxwidgets3.2 2>/dev/null | grep -q '^Package:'; then
        SUDO=""
        [ "$(id -u)" -ne 0 ] && SUDO=sudo
        say "adding deb-src entries"
        sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
            $SUDO tee /etc/apt/sources.list.d/lumora-deb-src.sources >/dev/null
        $SUDO apt-get update -q
    fi
}

# fetch <source package> <upstream version>: prints the unpacked folder.
fetch() {
    dir=$(ls -d "$CACHE/src/$1-$2"* 2>/dev/null | head -n1 || true)
    if [ -z "$dir" ] || [ ! -d "$dir" ]; then
        ensure_deb_src
        (cd "$CACHE/src" && apt-get source -q "$1" >/dev/null 2>&1) || {
            echo "could not fetch the source of $1" >&2
            exit 1
        }
        dir=$(ls -d "$CACHE/src/$1-$2"* | head -n1)
    fi
    echo "$dir"
}

if [ ! -f "$JPEG/.done" ]; then
    say "libjpeg-turbo $JPEG_VERSION"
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
    say "libcurl $CURL_VERSION"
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

if [ ! -f "$GTEST/.done" ]; then
    say "GoogleTest $GTEST_VERSION"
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
    say "wxWidgets $WX_VERSION (MSW, static)"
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
LUMORA_WIN_DEPS="$JPEG;$WX;$CURL;$GTEST"
LUMORA_WX_CONFIG="$WX/bin/wx-config"
EOC
