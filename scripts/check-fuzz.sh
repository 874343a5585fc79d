#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds the libFuzzer targets (clang 14, ASan + UBSan, every report fatal)
# and runs each one from a freshly generated seed corpus.
#   scripts/check-fuzz.sh [seconds per target, default 60] [target ...]
# A long run, for instance an hour per target on four workers:
#   VEXNAR_FUZZ_JOBS=4 scripts/check-fuzz.sh 3600
# Findings are written to <build>/findings/<target>/ (crash-*, leak-*,
# timeout-*); reproduce one with  build-ci/build-rb-fuzz/fuzz_<target> <file>.
source "$(dirname "$0")/check-common.sh"
need_packages cmake ninja-build clang-14 libclang-rt-14-dev python3 android-liblog-dev nlohmann-json3-dev

seconds="${1:-60}"
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(estimate instances fft exp_scaling dump workbench_formats)
workers="${VEXNAR_FUZZ_JOBS:-1}"

dir="$CHECK_DIR/build-rb-fuzz"
san="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all -fno-omit-frame-pointer -g"
SRC="$ROOT/fuzz" configure_quietly "$dir" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS="$san" -DCMAKE_CXX_FLAGS="$san"
build_quietly "$dir"

rm -rf "$dir/seeds"
python3 "$ROOT/fuzz/make_corpus.py" "$dir/seeds"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
status=0
for t in "${targets[@]}"; do
    # The working corpus grows across runs; the seeds are regenerated each time.
    corpus="$dir/corpus/$t"
    findings="$dir/findings/$t"
    mkdir -p "$corpus" "$findings"
    log="$dir/fuzz_$t.log"
    rc=0
    ( cd "$findings" && TMPDIR="$findings" "$dir/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -jobs="$workers" -workers="$workers" -artifact_prefix="$findings/" \
        "$corpus" "$dir/seeds/$t" ) >"$log" 2>&1 || rc=$?
    if [ "$workers" -gt 1 ]; then cat "$findings"/fuzz-*.log >>"$log" 2>/dev/null || true; fi
    execs=$(grep -h 'stat::number_of_executed_units' "$log" | awk '{s += $2} END {print s + 0}')
    echo "fuzz_$t: $execs executions in ${seconds} s, corpus $(find "$corpus" -mindepth 1 -maxdepth 1 | wc -l) inputs"
    found=$(find "$findings" -mindepth 1 -maxdepth 1 -regextype posix-extended -regex '.*/(crash|leak|timeout|oom)-[^/]*')
    if [ "$rc" -ne 0 ] || [ -n "$found" ]; then
        grep -E 'ERROR|invariant failed|runtime error|SUMMARY' "$log" | head -20 || true
        echo "FAIL: fuzz_$t found a problem; inputs in $findings, log in $log"
        status=1
    fi
done
exit $status
