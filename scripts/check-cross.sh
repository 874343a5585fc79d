#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Cross builds for the device CPUs: arm64, 32-bit arm (hard float) and
# 32-bit x86 with SSE2 arithmetic. For each: the library alone configures and
# builds with nothing but the cross compiler (tools and benchmarks left at
# their defaults, so their dependencies must be optional), then the whole
# test suite runs under qemu-user, golden vectors included. 32-bit arm runs
# twice: Debian's VFPv3-D16 baseline and ARMv7-A with NEON-VFPv4 (-neon).
# Every ABI is built twice: by GCC and by clang with lld (-clang), the
# compiler Android builds with. 32-bit arm objects then go through the NEON
# float check (scripts/check-neon-float.sh). Each target is a configure preset
# of the same name (CMakePresets.json), which holds its flags.
#   scripts/check-cross.sh [aarch64-linux-gnu|arm-linux-gnueabihf|arm-linux-gnueabihf-neon|i686-linux-gnu ...]
#   (each also as ...-clang)
source "$(dirname "$0")/check-common.sh"
need_packages cmake ninja-build qemu-user googletest binutils-multiarch \
    g++-aarch64-linux-gnu g++-arm-linux-gnueabihf g++-i686-linux-gnu clang lld

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for t in aarch64-linux-gnu arm-linux-gnueabihf arm-linux-gnueabihf-neon i686-linux-gnu; do
        targets+=("$t" "$t-clang")
    done
fi

for t in "${targets[@]}"; do
    cross_target "$t"

    echo "-- $t: library alone"
    lib="$CHECK_DIR/build-rb-$t-lib"
    # The preset leaves the workbench and benchmarks out; here they are back at
    # their defaults, so that a build without their dependencies is shown to work.
    configure_preset "$t" "$lib" -DBUILD_TESTING=OFF -DVEXNAR_BUILD_TOOLS=ON -DVEXNAR_BUILD_BENCH=ON
    grep -iE 'skip|not found|optional' "$lib.configure.log" | sed 's/^/   /' || true
    build_quietly "$lib" --target vexnar

    echo "-- $t: test suite under $qemu"
    dir="$CHECK_DIR/build-rb-$t"
    configure_preset "$t" "$dir"
    build_quietly "$dir" --target vexnar_tests
    run_tests "$dir" "$qemu" -L "$sysroot"

    if [[ "$t" == arm-* ]]; then
        bash "$ROOT/scripts/check-neon-float.sh" "$dir"
    fi

    if [[ "$t" == i686-* ]]; then
        # SSE2 arithmetic: no x87 instruction that rounds (loads and stores
        # of returned values are exact and allowed).
        x87=$(objdump -d --no-show-raw-insn "$dir/libvexnar_internal.a" \
            | grep -cE '\sf(add|sub|subr|mul|div|divr|sqrt|prem|prem1|rndint|scale|sin|cos|sincos|ptan|patan|yl2x|yl2xp1|2xm1)p?\s' || true)
        if [ "$x87" -ne 0 ]; then
            echo "FAIL: $x87 x87 arithmetic instructions in the i686 library"; exit 1
        fi
    fi
done
echo "cross builds: all pass"
