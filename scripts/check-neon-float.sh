#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# 32-bit ARM: no float arithmetic of the library may run on NEON, which
# flushes subnormals to zero, except in the guarded transforms of
# src/arm32/fft_neon32.cpp, which prove that nothing was flushed. Reads the
# disassembly of a build's library objects and fails on any Advanced SIMD
# instruction with an .f32 type on d or q registers elsewhere, naming the
# object and the function. Scalar VFP (s registers) and the conversions
# between f32 and f64 (VFP, on d registers) are allowed.
# A build configured with tests also builds vexnar_planted_neon_float
# (tests/arm32/planted_neon_float.cpp), whose NEON float code must fail it.
#   scripts/check-neon-float.sh <build dir>...
source "$(dirname "$0")/check-common.sh"
need_packages binutils-arm-linux-gnueabihf

guarded_object=fft_neon32.cpp.o

# neon_float_code <archive or object>: "object function: instruction" for
# each offending function (its first instruction and how many there are).
neon_float_code() {
    arm-linux-gnueabihf-objdump -d -C --no-show-raw-insn "$1" | awk -v guarded="$guarded_object" '
        /file format/ { object = $1; sub(/:$/, "", object) }
        /^[0-9a-f]+ <.*>:$/ { name = substr($0, index($0, "<") + 1); sub(/>:$/, "", name) }
        /^ +[0-9a-f]+:\t/ {
            split($0, field, "\t")
            mnemonic = field[2]; operands = field[3]
            if (mnemonic !~ /^v[a-z0-9]*\.([a-z0-9]+\.)*f32/) next
            if (mnemonic ~ /\.(f64\.f32|f32\.f64)$/) next
            if (operands !~ /(^|[ ,{])[dq][0-9]+/) next
            if (object == guarded) { allowed++; next }
            key = object " " name
            if (!(key in count)) { first[key] = mnemonic " " operands; order[++n] = key }
            count[key]++
        }
        END {
            for (i = 1; i <= n; i++) print order[i] ": " first[order[i]] " (" count[order[i]] " such)"
            printf "%d guarded\n", allowed > "/dev/stderr"
        }'
}

for dir in "$@"; do
    archive="$dir/libvexnar_internal.a"
    [ -f "$archive" ] || { echo "FAIL: no $archive"; exit 1; }
    found=$(neon_float_code "$archive" 2>"$dir.neon-float.log")
    if [ -n "$found" ]; then
        echo "FAIL: NEON float arithmetic outside the guarded transforms in $archive:"
        while IFS= read -r line; do echo "   $line"; done <<<"$found"
        exit 1
    fi
    echo "   no NEON float arithmetic outside the guarded transforms ($(cat "$dir.neon-float.log") instructions)"

    if grep -q '^BUILD_TESTING:BOOL=ON' "$dir/CMakeCache.txt" 2>/dev/null; then
        build_quietly "$dir" --target vexnar_planted_neon_float
        planted=$(find "$dir" -name 'planted_neon_float.cpp.o' | head -1)
        if ! neon_float_code "$planted" 2>/dev/null | grep -q 'planted_neon_float_sum'; then
            echo "FAIL: the check does not see the planted NEON float code in $planted"; exit 1
        fi
        echo "   the planted NEON float code fails it"
    fi
done
