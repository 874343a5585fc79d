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
# FRAME (0..3), MODE (0: the defined mode on the global interface, the
# default; 1: the robust mode on an instance; 2: the temporal robust mode on
# an instance), BUILD_TYPE (default Release).
source "$(dirname "$0")/check-common.sh"
need_packages cmake ninja-build gcc g++ qemu-user python3 \
    g++-aarch64-linux-gnu g++-arm-linux-gnueabihf g++-i686-linux-gnu

K="${K:-32}"
TOP="${TOP:-10}"
GEOMETRY="${GEOMETRY:-0}"
FRAME="${FRAME:-0}"
MODE="${MODE:-0}"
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
    dir="$work/$abi"
    # The stderr log writer on every ABI (a host liblog.so cannot link statically).
    args=(-DCMAKE_BUILD_TYPE="$BUILD_TYPE" -DBUILD_TESTING=OFF -DVEXNAR_BUILD_TOOLS=OFF -DVEXNAR_LIBLOG=OFF)
    [ -n "$toolchain" ] && args+=(-DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchains/$toolchain.cmake")
    cmake -S "$ROOT" -B "$dir" -G Ninja -Wno-dev "${args[@]}" >"$dir.configure.log" 2>&1 || {
        cat "$dir.configure.log"; exit 1; }
    cmake --build "$dir" -j "$JOBS" --target vexnar_insncount_driver >"$dir.build.log" 2>&1 || {
        tail -40 "$dir.build.log"; exit 1; }
    driver="$dir/bench/insncount/vexnar_insncount_driver"
    for n in "$K" 0; do
        "$qemu" -cpu max -plugin "$plugin,out=$dir.counts-$n" "$driver" "$n" "$GEOMETRY" "$FRAME" "$MODE" \
            >"$dir.run-$n.log" 2>"$dir.run-$n.stderr" || {
            cat "$dir.run-$n.log"; tail -5 "$dir.run-$n.stderr"; exit 1; }
    done
    "$nm" -C -n -S --defined-only "$driver" >"$dir.symbols"
    echo "== $abi (${toolchain:-host compiler}, $BUILD_TYPE): $(cat "$dir.run-$K.log")"
    /usr/bin/python3 "$ROOT/bench/insncount/report.py" "$dir.symbols" "$dir.counts-$K" "$dir.counts-0" "$K" "$TOP"
done
