#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Line and branch coverage of the library sources by the test suite (gcc
# --coverage at -O0, gcovr). Prints the per-file table and the totals, and
# writes an HTML report to <build>/coverage/index.html.
#   VEXNAR_MIN_LINE_COVERAGE=95 scripts/check-coverage.sh   fail below 95 %
source "$(dirname "$0")/check-common.sh"
need_packages cmake ninja-build g++ libgtest-dev libgmock-dev gcovr

dir="$CHECK_DIR/build-rb-coverage"
build_tests "$dir" -DCMAKE_BUILD_TYPE=None -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
    -DCMAKE_C_FLAGS="-O0 --coverage" -DCMAKE_CXX_FLAGS="-O0 --coverage" -DCMAKE_EXE_LINKER_FLAGS="--coverage"
find "$dir" -name '*.gcda' -delete
# A slowed run: the long native-only tests stay out, the repeated-path rows
# stay in (they reach the other kernels' lines).
SLOW_KINDS=long run_tests "$dir"
mkdir -p "$dir/coverage"
# Branches the compiler adds for exceptions are not the code's own decisions.
gcovr_args=(-r "$ROOT" --object-directory "$dir" --filter "$ROOT/src/" --exclude-directories ".*/CompilerId.*"
    --exclude-throw-branches
    --exclude-unreachable-branches "$dir")  # search only this build, not stale ones in the tree
gcovr "${gcovr_args[@]}" --branches --txt "$dir/coverage/branches.txt" --html-details "$dir/coverage/index.html" \
    --print-summary >"$dir/coverage/summary.txt"
gcovr "${gcovr_args[@]}" --txt "$dir/coverage/lines.txt"
cat "$dir/coverage/lines.txt"
cat "$dir/coverage/summary.txt"
line=$(awk '/^lines:/ {print $2}' "$dir/coverage/summary.txt" | tr -d '%')
if [ -n "${VEXNAR_MIN_LINE_COVERAGE:-}" ] && awk -v l="$line" -v m="$VEXNAR_MIN_LINE_COVERAGE" 'BEGIN {exit !(l < m)}'; then
    echo "FAIL: line coverage $line % is below $VEXNAR_MIN_LINE_COVERAGE %"; exit 1
fi
