#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Instructions per steady-state estimation, in total and per stage, counted
# by valgrind's callgrind (stable on a noisy machine, unlike times).
#   scripts/callgrind.sh [geometry 0|1] [estimations] [portable] [instance]
# The estimations go through the global interface (vexnar_entry, its trace
# line included), the path every count in docs/performance.md was taken on, so that
# the counts stay comparable with them; "instance" counts vexnar_ctx_estimate
# on an instance instead (no trace line). "portable" switches the AVX2
# kernels off (the figures of CPUs without it).
# Builds bench/ in build-perf with the default flags (RelWithDebInfo, no
# -march) unless VEXNAR_BUILD_DIR names another build.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/need-packages.sh
need_packages cmake ninja-build g++ valgrind libbenchmark-dev
geometry=${1:-0}
count=${2:-20}
build=${VEXNAR_BUILD_DIR:-build-perf}
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j 4 --target vexnar_callgrind_driver >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$out/cg.out" \
    "$build/bench/vexnar_callgrind_driver" "$geometry" "$count" "${@:3}" 2>"$out/valgrind.log" | tail -1
total=$(sed -n 's/^totals: //p' "$out/cg.out" | head -1)
echo "instructions per steady-state estimation: $((total / count))  (total $total over $count, $(uname -m))"
echo "per stage and kernel (inclusive, per estimation):"
# Lines of the form "1,234 (5.6%)  file:function(args) [object]"; keep the
# stages, the toolkit and the math-library calls they make.
callgrind_annotate --inclusive=yes --auto=no --threshold=100 "$out/cg.out" 2>/dev/null |
    awk -v n="$count" '
        /^ *[0-9,]+ / {
            c = $1; gsub(",", "", c); c += 0
            name = $0; sub(/^ *[0-9,]+ +\([^)]*\) +/, "", name); sub(/ \[[^]]*\]$/, "", name)
            sub(/^(=> )?[^ ]*(\.(cpp|h|c|S)|\?\?\?):/, "", name); sub(/\(.*$/, "", name)
            if (name ~ /^(vexnar::)?(\(anonymous namespace\)::)?(bin_statistics|prepare_log_chroma|mesh_to_grid|log_in_place|edit_gradients|reconstruct_shading|solve_poisson|remove_mean|smooth_to_gains|box_smooth|grid_to_mesh|finish_output_table|fft2d|ifft2d|fun_fft|vexnar_arr_exp_scaling|q16_[a-z0-9_]+)$/ ||
                name ~ /^(log|exp)(@@.*)?$/) {
                if (!(name in seen) || c > seen[name]) seen[name] = c
            }
        }
        END { for (k in seen) printf "  %10d  %s\n", seen[k] / n, k }' | sort -rn
