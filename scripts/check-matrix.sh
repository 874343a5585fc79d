#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Compiler matrix: gcc and clang at -O0, -O2, -O3 and -O3 -march=native,
# each running the whole test suite, golden vectors and pinned spectral bits
# included. The flags are the user's CMAKE_<LANG>_FLAGS (build type None adds
# nothing), so this is also what a packager's flags do to the results. On an
# FMA machine -march=native is where a contraction would show; the library's
# objects are also checked to contain no fused multiply-add at all.
#   scripts/check-matrix.sh [gcc|clang ...]
source "$(dirname "$0")/check-common.sh"
need_packages cmake ninja-build g++ clang-14 libgtest-dev libgmock-dev binutils

compilers=("$@")
[ ${#compilers[@]} -eq 0 ] && compilers=(gcc clang)
levels=("-O0" "-O2" "-O3" "-O3 -march=native")

for cc in "${compilers[@]}"; do
    case "$cc" in
        gcc) c=gcc; cxx=g++ ;;
        clang) c=clang-14; cxx=clang++-14 ;;
        *) echo "unknown compiler $cc"; exit 2 ;;
    esac
    for flags in "${levels[@]}"; do
        tag=$(echo "$cc$flags" | tr -d ' =' | tr -- '-' '_')
        # VEXNAR_MATRIX_SKIP lists tags already covered elsewhere (e.g. gcc_O2).
        case " ${VEXNAR_MATRIX_SKIP:-} " in *" $tag "*) echo "-- $cc $flags: skipped (covered elsewhere)"; continue ;; esac
        dir="$CHECK_DIR/build-rb-$tag"
        echo "-- $cc $flags"
        build_tests "$dir" -DCMAKE_BUILD_TYPE=None -DCMAKE_C_COMPILER="$c" -DCMAKE_CXX_COMPILER="$cxx" \
            -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags"
        run_tests "$dir"
        fused=$(objdump -d --no-show-raw-insn "$dir/libvexnar_internal.a" | grep -cE '\svf(n)?m(add|sub)[0-9]' || true)
        if [ "$fused" -ne 0 ]; then
            echo "FAIL: $fused fused multiply-add instructions in the library ($cc $flags):"
            objdump -d --no-show-raw-insn "$dir/libvexnar_internal.a" | grep -E '^[0-9a-f]+ <|\svf(n)?m(add|sub)[0-9]' \
                | grep -B1 -E '\svf(n)?m(add|sub)[0-9]' | head -20
            exit 1
        fi
    done
done
echo "compiler matrix: all builds pass"
