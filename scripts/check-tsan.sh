#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# ThreadSanitizer over everything that runs library calls on several threads:
# the stress test of concurrent instances (bit for bit against a serial run),
# the in-use flag's tests (overlapping calls refused, teardown waiting), and
# the workbench's commands that run instances side by side (sweep --jobs,
# replay of several recordings).
# Built with clang-14, every report fatal. Only those tests run: the rest of
# the suite is single-threaded and covered by the other sanitizer run.
source "$(dirname "$0")/check-common.sh"
need_packages cmake ninja-build clang-14 libgtest-dev libgmock-dev android-liblog-dev \
    libcli11-dev nlohmann-json3-dev libcairo2-dev fonts-dejavu-core

san="-fsanitize=thread -fno-omit-frame-pointer"
tsan_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
    -DCMAKE_C_FLAGS="$san" -DCMAKE_CXX_FLAGS="$san"
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread")
# Races inside an uninstrumented library that synchronises with its own
# atomics are not the code's: scripts/tsan.supp says which, and why.
export TSAN_OPTIONS="halt_on_error=1:abort_on_error=0:second_deadlock_stack=1:suppressions=$ROOT/scripts/tsan.supp"

# run_clean <test program> <filter> <log>: the tests pass and ThreadSanitizer reports nothing.
run_clean() {
    local program="$1" tests="$2" log="$3"
    "$program" --gtest_brief=1 --gtest_filter="$tests" >"$log" 2>&1 || {
        grep -E 'WARNING: ThreadSanitizer|SUMMARY|^\[  FAILED  \]|Failure' "$log" | head -40
        echo "(full log: $log)"; exit 1; }
    if grep -q 'ThreadSanitizer' "$log"; then
        grep -E 'WARNING: ThreadSanitizer|SUMMARY' "$log" | head -20; exit 1
    fi
    grep -E '^\[==========\] .* ran' "$log"
}

dir="$CHECK_DIR/build-tsan"
build_tests "$dir" "${tsan_flags[@]}"
run_clean "$dir/tests/vexnar_tests" 'Threads.*:Instance.*' "$dir.tests.log"
# The workbench in a build of its own: the one above leaves it out.
wb="$CHECK_DIR/build-tsan-workbench"
configure_quietly "$wb" -DVEXNAR_BUILD_BENCH=OFF "${tsan_flags[@]}"
build_quietly "$wb" --target vexnar_workbench_tests
run_clean "$wb/tools/vexnar_workbench_tests" 'SweepJobs.*:StepJobs.*:Replay.SeveralRecordings*' "$wb.tests.log"
echo "tsan: clean"
