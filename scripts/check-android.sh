#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The library's sources for the Android ABIs with clang, compile-only (there
# is no NDK here to link with): the targets and flags the NDK gives
# arm64-v8a and armeabi-v7a, Debian's cross headers in place of the NDK's
# (armel's for the soft-float calling convention of armeabi-v7a), every
# warning an error. The armeabi-v7a objects then go through the NEON float
# check. x86 and x86_64 are the i686 and x86-64 builds of the other checks.
#   scripts/check-android.sh [android-arm64-v8a|android-armeabi-v7a ...]
source "$(dirname "$0")/check-common.sh"
need_packages cmake ninja-build clang binutils-arm-linux-gnueabihf \
    libstdc++-12-dev-arm64-cross libstdc++-12-dev-armel-cross

targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(android-arm64-v8a android-armeabi-v7a)

for t in "${targets[@]}"; do
    toolchain="$ROOT/cmake/toolchains/$t.cmake"
    [ -f "$toolchain" ] || { echo "no toolchain file for $t"; exit 2; }
    echo "-- $t: the library's objects, -Werror"
    dir="$CHECK_DIR/build-rb-$t"
    configure_quietly "$dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DVEXNAR_WERROR=ON \
        -DBUILD_TESTING=OFF -DVEXNAR_BUILD_TOOLS=OFF -DVEXNAR_BUILD_BENCH=OFF -DVEXNAR_LIBLOG=OFF
    # The archive only: objects, no link.
    build_quietly "$dir" --target vexnar_internal
    if [ "$t" = android-armeabi-v7a ]; then
        bash "$ROOT/scripts/check-neon-float.sh" "$dir"
    fi
done
echo "android builds: all pass"
