#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds vexnar configured for the default prefix and installs it into a
# temporary one (cmake --install --prefix), then builds two programs against
# the installed files only: a C99 one through pkg-config and a C++ one through
# find_package(vexnar CONFIG). Both run an estimation. The installed tree is
# then moved elsewhere and both are built and run again: the install must not
# remember where it was put. Then the same for the static archive, unless
# VEXNAR_SKIP_STATIC=1, and, unless VEXNAR_SKIP_SANITIZED=1, a shared library
# built by clang with AddressSanitizer, linked and run by a sanitized C program.
#
# usage: install-and-consume.sh [work-dir]   (default: a fresh directory in /tmp)
# VEXNAR_PKG_CMAKE_ARGS adds options to both library configurations.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
here=$src/tests/packaging
work=${1:-$(mktemp -d /tmp/vexnar-pkg.XXXXXX)}
jobs=${VEXNAR_JOBS:-4}
mkdir -p "$work"
echo "packaging work dir: $work"

fail() { echo "FAIL: $*" >&2; exit 1; }

# The project version as written in project(), and the word it stands for.
version=$(sed -n 's/^project(vexnar VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
[ -n "$version" ] || fail "no project version in CMakeLists.txt"
IFS=. read -r major minor patch <<<"$version"
word=$(printf '0x%04x%04x' "$major" "$minor")
libdir=lib

build_and_install() {  # variant cmake-args...
    local variant=$1; shift
    local build=$work/build-$variant prefix=$work/prefix-$variant
    rm -rf "$build" "$prefix"
    cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
        -DVEXNAR_BUILD_BENCH=OFF -DCMAKE_INSTALL_LIBDIR=$libdir \
        ${VEXNAR_PKG_CMAKE_ARGS:-} "$@" >"$work/configure-$variant.log" || { cat "$work/configure-$variant.log"; fail "configure ($variant)"; }
    cmake --build "$build" -j "$jobs" >"$work/build-$variant.log" || { tail -50 "$work/build-$variant.log"; fail "build ($variant)"; }
    cmake --install "$build" --prefix "$prefix" >"$work/install-$variant.log" || { cat "$work/install-$variant.log"; fail "install ($variant)"; }
    for f in include/vexnar.h $libdir/pkgconfig/vexnar.pc $libdir/cmake/vexnar/vexnarConfig.cmake \
             $libdir/cmake/vexnar/vexnarConfigVersion.cmake $libdir/cmake/vexnar/vexnarTargets.cmake; do
        [ -f "$prefix/$f" ] || fail "$variant: $f not installed"
    done
    if grep -q "vexnar-workbench" "$build/build.ninja"; then
        [ -x "$prefix/bin/vexnar-workbench" ] || fail "$variant: the workbench was built but not installed"
        for f in share/man/man1/vexnar-workbench.1 share/bash-completion/completions/vexnar-workbench; do
            [ -f "$prefix/$f" ] || fail "$variant: $f not installed with the workbench"
        done
        # It must start from the prefix, finding the library installed beside it.
        env -u LD_LIBRARY_PATH "$prefix/bin/vexnar-workbench" --help >/dev/null \
            || fail "$variant: the installed workbench does not start"
        if [ "$variant" = shared ]; then
            local loaded
            loaded=$(env -u LD_LIBRARY_PATH ldd "$prefix/bin/vexnar-workbench" | sed -n "s/.*libvexnar\.so\.$major => \(.*\) (.*/\1/p")
            [ -n "$loaded" ] && [ "$(realpath "$loaded")" = "$(realpath "$prefix/$libdir/libvexnar.so.$major")" ] \
                || fail "$variant: the installed workbench loads '${loaded}', not the library beside it"
        fi
        # Its run path finds the library beside it and liblog; nothing of the build.
        local wb_runpath
        wb_runpath=$(readelf -d "$prefix/bin/vexnar-workbench" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
        case ":$wb_runpath:" in
            *"$work"*|*"$src"*|*::*) fail "$variant: the workbench's run path '$wb_runpath' names the build or an empty entry" ;;
        esac
        echo "$variant: workbench installed and starts"
    else
        echo "$variant: workbench not built in this configuration"
    fi
}

consume() {  # variant prefix [pkg-config-flags]
    local variant=$1 prefix=$2; shift 2
    local out=$work/consumers-$variant-$(basename "$prefix")
    rm -rf "$out"; mkdir -p "$out"
    # Copies: nothing in the source tree may leak into the consumers' builds.
    cp -r "$here/consumer-c" "$here/consumer-cxx" "$out/"

    export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
    [ "$(pkg-config --modversion vexnar)" = "$version" ] || fail "$variant: vexnar.pc version"
    local cflags libs
    cflags=$(pkg-config "$@" --cflags vexnar)
    libs=$(pkg-config "$@" --libs vexnar)
    # shellcheck disable=SC2086
    ${CC:-cc} -std=c99 -Wall -Wextra -pedantic -Werror -DEXPECTED_VERSION_WORD="$word" $cflags \
        "$out/consumer-c/consumer.c" -o "$out/consumer-c/consumer" $libs \
        -Wl,-rpath,"$(pkg-config --variable=libdir vexnar)" -lm
    "$out/consumer-c/consumer"

    cmake -S "$out/consumer-cxx" -B "$out/consumer-cxx/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
        -DVEXNAR_WANT="$major.$minor" >"$out/cxx-configure.log" || { cat "$out/cxx-configure.log"; fail "$variant: find_package"; }
    cmake --build "$out/consumer-cxx/build" >"$out/cxx-build.log" || { cat "$out/cxx-build.log"; fail "$variant: C++ consumer build"; }
    "$out/consumer-cxx/build/consumer"

    # Another major version is another ABI: find_package must refuse it.
    if cmake -S "$out/consumer-cxx" -B "$out/consumer-cxx/build-next" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
        -DVEXNAR_WANT="$((major + 1)).0" >/dev/null 2>&1; then
        fail "$variant: find_package(vexnar $((major + 1)).0) accepted version $version"
    fi
}

# ---- shared library ---------------------------------------------------------
build_and_install shared
prefix=$work/prefix-shared
lib=$prefix/$libdir/libvexnar.so.$version
[ -f "$lib" ] || fail "libvexnar.so.$version not installed"
[ "$(readlink "$prefix/$libdir/libvexnar.so.$major")" = "libvexnar.so.$version" ] || fail "libvexnar.so.$major link"
[ "$(readlink "$prefix/$libdir/libvexnar.so")" = "libvexnar.so.$major" ] || fail "libvexnar.so link"
soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libvexnar.so.$major" ] || fail "SONAME is '$soname'"
echo "shared: installed $(basename "$lib"), SONAME $soname, version word $word"
# The installed file, after install rewrote its run path, still exports exactly the public names
# and needs nothing beyond the C library, libm and liblog.
cmake -DNM=nm -DLIB="$lib" -DEXPECTED="$src/tests/exported_symbols.txt" -P "$src/tests/check_exports.cmake"
# Its run path is exactly Debian's private liblog folder (where liblog is used), never a build-tree path.
runpath=""
if readelf -d "$lib" | grep -q 'Shared library: \[liblog'; then
    liblog=$(sed -n 's/^VEXNAR_ANDROID_LOG_LIBRARY:FILEPATH=//p' "$work/build-shared/CMakeCache.txt")
    runpath=$(dirname "$liblog")
fi
cmake -DREADELF=readelf -DNM=nm -DLIB="$lib" -DRUNPATH="$runpath" -P "$here/check_dependencies.cmake"
echo "shared: run path '${runpath}'"
consume shared "$prefix"
# Moved elsewhere, the tree still serves both consumers and the workbench.
moved=$work/moved-shared
rm -rf "$moved"; mv "$prefix" "$moved"
grep -q "$work" "$moved/$libdir/pkgconfig/vexnar.pc" && fail "shared: vexnar.pc names the install prefix"
consume shared "$moved"
if [ -x "$moved/bin/vexnar-workbench" ]; then
    env -u LD_LIBRARY_PATH "$moved/bin/vexnar-workbench" --help >/dev/null \
        || fail "shared: the moved workbench does not start"
fi
echo "shared: the moved install still works"

# ---- static archive ---------------------------------------------------------
if [ "${VEXNAR_SKIP_STATIC:-0}" != 1 ]; then
    build_and_install static -DVEXNAR_BUILD_STATIC=ON -DVEXNAR_BUILD_TOOLS=OFF
    [ -f "$work/prefix-static/$libdir/libvexnar.a" ] || fail "libvexnar.a not installed"
    pkg-config --cflags "$work/prefix-static/$libdir/pkgconfig/vexnar.pc" | grep -q -- -DVEXNAR_STATIC \
        || fail "static vexnar.pc does not define VEXNAR_STATIC"
    consume static "$work/prefix-static" --static
    mv "$work/prefix-static" "$work/moved-static"
    consume static "$work/moved-static" --static
    for exe in "$work"/consumers-static-*/consumer-c/consumer "$work"/consumers-static-*/consumer-cxx/build/consumer; do
        ! readelf -d "$exe" | grep -q 'libvexnar' || fail "$exe needs libvexnar.so in the static variant"
    done
    echo "static: the moved install still works"
fi

# ---- shared library, sanitized by clang ---------------------------------------
# The sanitizer runtime lives in the executable, so the library's link must
# not insist that it names every symbol itself.
if [ "${VEXNAR_SKIP_SANITIZED:-0}" != 1 ]; then
    command -v clang-14 >/dev/null || fail "clang-14 is needed for the sanitized build (or VEXNAR_SKIP_SANITIZED=1)"
    san="-fsanitize=address -fno-omit-frame-pointer"
    CC=clang-14 CXX=clang++-14 build_and_install asan -DVEXNAR_BUILD_TOOLS=OFF \
        -DCMAKE_C_FLAGS="$san" -DCMAKE_CXX_FLAGS="$san"
    PKG_CONFIG_PATH=$work/prefix-asan/$libdir/pkgconfig
    export PKG_CONFIG_PATH
    # shellcheck disable=SC2046
    clang-14 -std=c99 -Wall -Wextra -pedantic -Werror $san -DEXPECTED_VERSION_WORD="$word" \
        $(pkg-config --cflags vexnar) "$here/consumer-c/consumer.c" -o "$work/consumer-asan" \
        $(pkg-config --libs vexnar) -Wl,-rpath,"$(pkg-config --variable=libdir vexnar)" -lm
    ASAN_OPTIONS=detect_leaks=1 "$work/consumer-asan"
    echo "asan: the sanitized shared library links and runs"
fi
echo "install-and-consume: ok"
