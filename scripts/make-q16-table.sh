#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Regenerates the library's own answers for what its kernels cannot decide,
# from this machine's math library (the reference platform: x86-64, Debian's
# glibc): src/core/q16_math_table.h whole, and prints the 32-point twiddles
# for src/fft/twiddle.cpp's kTwiddles32. Only needed when a kernel or its
# margins change; the exhaustive check (CTest q16_exhaustive) then proves the
# new table complete. A changed integer in the table is a changed result.
#   scripts/make-q16-table.sh [build dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ "$(uname -m)" = x86_64 ] || { echo "the table comes from the reference platform, x86-64 glibc"; exit 2; }
cmake --build "$build" --target vexnar_q16_exhaustive >/dev/null
"$build/tests/vexnar_q16_exhaustive" --print-table >src/core/q16_math_table.h.new
mv src/core/q16_math_table.h.new src/core/q16_math_table.h
echo "src/core/q16_math_table.h written; kTwiddles32 of src/fft/twiddle.cpp:"
"$build/tests/vexnar_q16_exhaustive" --print-twiddles
