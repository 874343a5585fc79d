#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Helpers sourced by the check-*.sh scripts: where builds go, how many jobs,
# and a build of the library and its test binary alone.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT/scripts/need-packages.sh"

# Build directories live beside the tree unless VEXNAR_CHECK_DIR says otherwise.
CHECK_DIR="${VEXNAR_CHECK_DIR:-$ROOT}"
mkdir -p "$CHECK_DIR"
# Two jobs by default, the CI machine's core count; never more than four.
JOBS="${VEXNAR_JOBS:-$(( $(nproc) < 4 ? $(nproc) : 4 ))}"

# configure_tests <build dir> [cmake args...]: the library and vexnar_tests
# only; the workbench and benchmarks are not part of these checks.
configure_tests() {
    local dir="$1"; shift
    cmake -S "$ROOT" -B "$dir" -G Ninja -Wno-dev \
        -DVEXNAR_BUILD_TOOLS=OFF -DVEXNAR_BUILD_BENCH=OFF "$@" >"$dir.configure.log" 2>&1 || {
        cat "$dir.configure.log"; return 1; }
}

build_tests() {
    local dir="$1"; shift
    configure_tests "$dir" "$@"
    cmake --build "$dir" -j "$JOBS" --target vexnar_tests >"$dir.build.log" 2>&1 || {
        tail -50 "$dir.build.log"; return 1; }
}

# The gtest binary in one process: faster than one process per test, which
# matters under qemu and valgrind.
# Under qemu and valgrind a program runs tens of times slower. One dump test
# interrupts its own write with SIGALRM every 200 microseconds; slowed down
# like that, the handler alone fills each interval and the test never ends.
# Slowed runs leave it out (set SLOW_FILTER= to run it anyway). They also
# leave out the tests that start threads: the threaded stress test belongs to
# the native and ThreadSanitizer runs, and qemu-i386 cannot run a thread here.
SLOW_FILTER="${SLOW_FILTER--Dump.ShortWritesAndInterruptionsAreRetriedAndTheDescriptorIsCloseOnExec:Threads.*:Instance.DeinitWaitsForTheCallInProgress}"

# run_tests <build dir> [runner...]: a runner (emulator, valgrind) means a slowed run.
run_tests() {
    local dir="$1"; shift
    local rc=0 filter=()
    [ $# -gt 0 ] && [ -n "$SLOW_FILTER" ] && filter=(--gtest_filter="$SLOW_FILTER")
    "$@" "$dir/tests/vexnar_tests" --gtest_brief=1 "${filter[@]}" >"$dir.tests.log" 2>&1 || rc=$?
    grep -E '^\[==========\] .* ran|^\[  PASSED  \]' "$dir.tests.log" | tr '\n' ' '; echo
    if [ "$rc" -ne 0 ]; then
        grep -E '^\[  FAILED  \]|Failure|Expected|Which is|ERROR|runtime error|^==[0-9]+== [A-Z]' "$dir.tests.log" \
            | head -60 || true
        echo "(full log: $dir.tests.log)"
        return 1
    fi
}
