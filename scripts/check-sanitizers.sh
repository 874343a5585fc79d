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
need_packages cmake ninja-build g++ libgtest-dev libgmock-dev android-liblog-dev clang-14 libclang-rt-14-dev

# Flags, exclusions and the sanitizers' options: the "sanitizers" presets.
# The build is the configure preset's folder, build-ci/build-sanitizers, as
# its test preset runs the tests found there (VEXNAR_CHECK_DIR moves the
# other builds, not this one).
dir="$ROOT/build-ci/build-sanitizers"
mkdir -p "$ROOT/build-ci"
configure_preset sanitizers "$dir"
build_quietly "$dir"
test_preset sanitizers >"$dir.tests.log" 2>&1 || {
    grep -E 'ERROR|runtime error|Failed|FAILED|SUMMARY' "$dir.tests.log" | head -60; exit 1; }
grep -E "tests passed|tests failed" "$dir.tests.log"

# clang's UBSan splits its runtime into a C and a C++ half: the same preset
# built with clang must still link and run the C host of the C++ library.
dir="$CHECK_DIR/build-sanitizers-clang"
configure_preset sanitizers "$dir" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
build_quietly "$dir" --target vexnar_c_consumer
ctest --test-dir "$dir" -R '^c_consumer$' --no-tests=error --output-on-failure >"$dir.tests.log" 2>&1 || {
    cat "$dir.tests.log"; exit 1; }
echo "clang: the C host links and runs"
echo "sanitizers: clean"
