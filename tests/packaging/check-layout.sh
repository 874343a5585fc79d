#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Compiles record_layout.c (syntax only) for 64-bit and 32-bit targets, as C99
# and as C++20: the GCC cross compilers for i686, armhf and arm64, and, when
# clang is installed, clang for the four Android ABIs (freestanding, so no NDK
# is needed). A missing compiler is skipped, or is an error when
# VEXNAR_REQUIRE_CROSS=1. Exits 77 when no 32-bit compiler was available.
#
# usage: check-layout.sh <include-dir>
set -uo pipefail
inc=${1:?usage: check-layout.sh <include-dir>}
file=$(cd "$(dirname "$0")" && pwd)/record_layout.c
strict=${VEXNAR_REQUIRE_CROSS:-0}
failed=0 ran32=0

check() {  # label pointer-bytes compiler args...
    local label=$1 bytes=$2 cc=$3; shift 3
    if ! command -v "$cc" >/dev/null 2>&1; then
        if [ "$strict" = 1 ]; then echo "MISSING $label ($cc)"; failed=1; else echo "skip    $label ($cc not installed)"; fi
        return
    fi
    local lang ok=1
    for lang in c c++; do
        local std=-std=c99
        [ "$lang" = c++ ] && std=-std=c++20
        if ! "$cc" "$@" -x "$lang" "$std" -Wall -Wextra -pedantic -Werror -fsyntax-only \
                -DPOINTER_BYTES="$bytes" -I "$inc" "$file"; then
            ok=0
        fi
    done
    if [ $ok = 1 ]; then echo "ok      $label"; else echo "FAIL    $label"; failed=1; fi
    [ "$bytes" = 4 ] && ran32=1
}

check "x86_64 Linux (gcc)" 8 gcc
check "i686 Linux (gcc)" 4 i686-linux-gnu-gcc
check "armhf Linux (gcc)" 4 arm-linux-gnueabihf-gcc
check "arm64 Linux (gcc)" 8 aarch64-linux-gnu-gcc
if command -v clang >/dev/null 2>&1; then
    check "Android arm64-v8a (clang)" 8 clang --target=aarch64-linux-android21 -ffreestanding
    check "Android armeabi-v7a (clang)" 4 clang --target=armv7a-linux-androideabi21 -ffreestanding
    check "Android x86_64 (clang)" 8 clang --target=x86_64-linux-android21 -ffreestanding
    check "Android x86 (clang)" 4 clang --target=i686-linux-android21 -ffreestanding
else
    echo "skip    Android ABIs (clang not installed)"
fi

[ $failed = 0 ] || exit 1
[ $ran32 = 1 ] || { echo "no 32-bit compiler available"; exit 77; }
