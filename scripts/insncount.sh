#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Instructions per steady-state estimation on each ABI the library ships for,
# in total and for the busiest functions. Each ABI's driver
# (bench/insncount/driver.cpp) is cross-built, linked statically and run under
# QEMU's user-mode emulator with the project's counting plugin
# (bench/insncount/plugin.c), once with K estimations and once with none,
# both after the same two warm-up estimations: per estimation = (K - 0) / K.
# The frame is the benchmarks' first 4208 x 3120 frame with 64 x 64 regions
# (the workbench's synthetic frames), each estimation's log line included.
# Counts are exact and repeatable; they are not times.
#   scripts/insncount.sh [x86_64|aarch64|armv7|armhf|i686 ...]
# Without arguments: x86_64, aarch64, armv7, i686. armv7 is ARMv7-A with
# NEON-VFPv4 and Thumb-2 (cmake/toolchains/arm-linux-gnueabihf-neon.cmake,
# close to Android's armeabi-v7a but hard-float); armhf is Debian's baseline
# (VFPv3-D16). QEMU runs "-cpu max": the x86-64 library chooses its AVX2
# kernels at run time. Environment: K (estimations, default 32), TOP
# (functions listed, default 10), GEOMETRY (0: 4208 x 3120, 1: 1920 x 1080),
# FRAME (0..3), MODES (the modes counted, default "0 1 2": 0 the defined
# mode on the global interface; 1 the robust mode on an instance; 2 the
# temporal robust mode on an instance), BUILD_TYPE (default Release),
# COMPILER (gcc, the default, or clang: clang and lld for every ABI, with
# the *-clang toolchain files).
source "$(dirname "$0")/check-common.sh"
COMPILER="${COMPILER:-gcc}"
need_packages cmake ninja-build gcc g++ qemu-user python3 \
    g++-aarch64-linux-gnu g++-arm-linux-gnueabihf g++-i686-linux-gnu
case "$COMPILER" in
    gcc) suffix="" ;;
    clang) suffix="-clang"; need_packages clang lld ;;
    *) echo "unknown COMPILER $COMPILER (gcc, clang)"; exit 2 ;;
esac

K="${K:-32}"
TOP="${TOP:-10}"
GEOMETRY="${GEOMETRY:-0}"
FRAME="${FRAME:-0}"
MODES="${MODES:-${MODE:-0 1 2}}"  # MODE: the one mode of earlier versions
BUILD_TYPE="${BUILD_TYPE:-Release}"

abis=("$@")
[ ${#abis[@]} -eq 0 ] && abis=(x86_64 aarch64 armv7 i686)

work="$CHECK_DIR/build-insncount"
mkdir -p "$work"
plugin="$work/libvexnar_insncount.so"
cc -O2 -Wall -Wextra -Werror -fPIC -shared -o "$plugin" "$ROOT/bench/insncount/plugin.c"

for abi in "${abis[@]}"; do
    case "$abi" in
        x86_64) toolchain="" qemu=qemu-x86_64 nm=nm ;;
        aarch64) toolchain=aarch64-linux-gnu qemu=qemu-aarch64 nm=aarch64-linux-gnu-nm ;;
        armv7) toolchain=arm-linux-gnueabihf-neon qemu=qemu-arm nm=arm-linux-gnueabihf-nm ;;
        armhf) toolchain=arm-linux-gnueabihf qemu=qemu-arm nm=arm-linux-gnueabihf-nm ;;
        i686) toolchain=i686-linux-gnu qemu=qemu-i386 nm=i686-linux-gnu-nm ;;
        *) echo "unknown ABI $abi (x86_64, aarch64, armv7, armhf, i686)"; exit 2 ;;
    esac
    dir="$work/$abi-$COMPILER"
    # The stderr log writer on every ABI (a host liblog.so cannot link statically).
    args=(-DCMAKE_BUILD_TYPE="$BUILD_TYPE" -DBUILD_TESTING=OFF -DVEXNAR_BUILD_TOOLS=OFF -DVEXNAR_LIBLOG=OFF)
    if [ -n "$toolchain" ]; then
        toolchain="$toolchain$suffix"
        args+=(-DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchains/$toolchain.cmake")
    elif [ "$COMPILER" = clang ]; then
        toolchain="host clang"
        args+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld)
    fi
    cmake -S "$ROOT" -B "$dir" -G Ninja -Wno-dev "${args[@]}" >"$dir.configure.log" 2>&1 || {
        cat "$dir.configure.log"; exit 1; }
    cmake --build "$dir" -j "$JOBS" --target vexnar_insncount_driver >"$dir.build.log" 2>&1 || {
        tail -40 "$dir.build.log"; exit 1; }
    driver="$dir/bench/insncount/vexnar_insncount_driver"
    "$nm" -C -n -S --defined-only "$driver" >"$dir.symbols"
    for mode in $MODES; do
        run="$dir.mode$mode"
        for n in "$K" 0; do
            "$qemu" -cpu max -plugin "$plugin,out=$run.counts-$n" "$driver" "$n" "$GEOMETRY" "$FRAME" "$mode" \
                >"$run.run-$n.log" 2>"$run.run-$n.stderr" || {
                cat "$run.run-$n.log"; tail -5 "$run.run-$n.stderr"; exit 1; }
        done
        echo "== $abi (${toolchain:-host compiler}, $BUILD_TYPE, mode $mode): $(cat "$run.run-$K.log")"
        /usr/bin/python3 "$ROOT/bench/insncount/report.py" "$dir.symbols" "$run.counts-$K" "$run.counts-0" "$K" "$TOP"
    done
done
