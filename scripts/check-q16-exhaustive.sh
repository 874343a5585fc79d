#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The exhaustive Q16 log/exp check (tests/core/exhaustive) on the device ABIs
# under qemu-user: every float pattern and the exp's whole range through that
# ABI's kernels (AdvSIMD and the portable twin on aarch64, the portable
# kernels' element-wise code on 32-bit arm), against that ABI's glibc. The
# native run is the CTest q16_exhaustive. The table's integers come from the
# reference platform; where this ABI's libm gives another integer for a table
# argument, the check reports it and passes (the table is what makes the
# devices agree). Too slow for CI's two cores (see docs/testing.md for the
# measured times): run it when a kernel, its margins or the table change.
#   scripts/check-q16-exhaustive.sh [aarch64-linux-gnu|arm-linux-gnueabihf|arm-linux-gnueabihf-neon|i686-linux-gnu ...]
#   VEXNAR_EXHAUSTIVE_THREADS=N   threads per run (default: the job count)
#   VEXNAR_EXHAUSTIVE_ONLY=log|exp  one domain only (the exp's takes a minute)
source "$(dirname "$0")/check-common.sh"
need_packages cmake ninja-build qemu-user googletest g++-aarch64-linux-gnu g++-arm-linux-gnueabihf g++-i686-linux-gnu

targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(aarch64-linux-gnu arm-linux-gnueabihf)
threads="${VEXNAR_EXHAUSTIVE_THREADS:-$JOBS}"

for t in "${targets[@]}"; do
    cross_target "$t"
    # The same build directory as scripts/check-cross.sh: one build serves both.
    dir="$CHECK_DIR/build-rb-$t"
    configure_tests "$dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo
    build_quietly "$dir" --target vexnar_q16_exhaustive
    echo "-- $t under $qemu, $threads threads"
    start=$(date +%s)
    only=()
    [ -n "${VEXNAR_EXHAUSTIVE_ONLY:-}" ] && only=(--only "$VEXNAR_EXHAUSTIVE_ONLY")
    "$qemu" -L "$sysroot" "$dir/tests/vexnar_q16_exhaustive" --threads "$threads" "${only[@]}"
    echo "-- $t: $(( $(date +%s) - start )) s"
done
echo "exhaustive Q16 check: all ABIs pass"
