#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The library's deepest chain of stack frames on each ABI, from GCC's
# -fstack-usage figures and call graphs (-fcallgraph-info=su): fails when a
# public entry point's chain reaches LIMIT bytes (default 2560), when a frame
# is dynamic and unbounded, or when a call recurses. The C and math
# libraries' frames (log, exp, the log line's vsnprintf and write) come on
# top and are listed by name.
#   scripts/stack-usage.sh [x86_64|aarch64|armv7|armhf|i686 ...]
# BUILD_TYPE (default RelWithDebInfo, the default build; Release also fits).
source "$(dirname "$0")/check-common.sh"
need_packages cmake ninja-build g++ python3 \
    g++-aarch64-linux-gnu g++-arm-linux-gnueabihf g++-i686-linux-gnu

# 2.5 KiB: the deepest bounds came within 32 bytes of 2 KiB (i686's cell
# transform pass spills its 32 lanes, 1,120 bytes), so that a frame growing
# by a few words failed CI; a camera thread's stack is hundreds of times this.
LIMIT="${LIMIT:-2560}"
BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}"
abis=("$@")
[ ${#abis[@]} -eq 0 ] && abis=(x86_64 aarch64 armv7 armhf i686)

rc=0
for abi in "${abis[@]}"; do
    case "$abi" in
        x86_64) toolchain="" ;;
        aarch64) toolchain=aarch64-linux-gnu ;;
        armv7) toolchain=arm-linux-gnueabihf-neon ;;
        armhf) toolchain=arm-linux-gnueabihf ;;
        i686) toolchain=i686-linux-gnu ;;
        *) echo "unknown ABI $abi (x86_64, aarch64, armv7, armhf, i686)"; exit 2 ;;
    esac
    dir="$CHECK_DIR/build-stack-$abi-$BUILD_TYPE"
    args=(-DCMAKE_BUILD_TYPE="$BUILD_TYPE" -DBUILD_TESTING=OFF -DVEXNAR_BUILD_TOOLS=OFF -DVEXNAR_BUILD_BENCH=OFF
        "-DCMAKE_CXX_FLAGS=-fstack-usage -fcallgraph-info=su")
    [ -n "$toolchain" ] && args+=(-DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchains/$toolchain.cmake")
    cmake -S "$ROOT" -B "$dir" -G Ninja -Wno-dev "${args[@]}" >"$dir.configure.log" 2>&1 || {
        cat "$dir.configure.log"; exit 1; }
    cmake --build "$dir" -j "$JOBS" --target vexnar_objects >"$dir.build.log" 2>&1 || {
        tail -40 "$dir.build.log"; exit 1; }
    echo "== $abi (${toolchain:-host compiler}, $BUILD_TYPE)"
    mapfile -t graphs < <(find "$dir/CMakeFiles/vexnar_objects.dir" -name '*.ci' | sort)
    /usr/bin/python3 "$ROOT/bench/stack/deepest_chain.py" "$LIMIT" "${graphs[@]}" || rc=1
done
exit "$rc"
