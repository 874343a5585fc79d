#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The whole test suite (every ctest test, the C consumer and the packaging
# checks included) built with AddressSanitizer and UndefinedBehaviorSanitizer,
# every report fatal. gcc's -fsanitize=undefined leaves out float-to-integer
# overflow, which is exactly where saturating conversions go wrong, so it is
# asked for by name. The two checks of the product's link shape (its exported
# names and its library dependencies) are left out: the sanitizer runtime
# changes both by design. So are the exhaustive Q16 check (a minute natively,
# its subject the arithmetic over every argument, which the unit tests'
# cases reach here) and the perturbed-libm runs (a preloaded library, which
# the sanitizer runtime refuses in front of itself).
source "$(dirname "$0")/check-common.sh"
need_packages cmake ninja-build g++ libgtest-dev libgmock-dev android-liblog-dev

san="-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all -fno-omit-frame-pointer"
dir="$CHECK_DIR/build-rb-asan"
configure_tests "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
    -DCMAKE_C_FLAGS="$san" -DCMAKE_CXX_FLAGS="$san" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined"
build_quietly "$dir"
export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir "$dir" -j "$JOBS" --output-on-failure -E '^(exported_symbols|packaging_library_dependencies|q16_exhaustive|perturbed_libm_(up|down))$' >"$dir.tests.log" 2>&1 || {
    grep -E 'ERROR|runtime error|Failed|FAILED|SUMMARY' "$dir.tests.log" | head -60; exit 1; }
tail -3 "$dir.tests.log" | head -1
echo "sanitizers: clean"
