#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The tools at the library's speed, measured side by side in one run: the
# library's own loop over a recording's files (bench/vexnar_loop), replay,
# sweep --levels 1-10 on one core and on N, and the Python batch, on one
# 3,000-frame recording of the demo's scene (three demo runs of 1,000 frames,
# numbered on; made once and kept in the build folder). Prints each figure
# and its ratio to the loop. The machine may be shared: repeat, and read the
# ratios rather than the times.
#
#   scripts/bench-tools.sh                 # one core: CPU 2; sweep on 2, 4 and 8
#   CPU=5 JOBS="2 4" scripts/bench-tools.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${VEXNAR_BUILD_DIR:-build}
cpu=${CPU:-2}
jobs=${JOBS:-"2 4 8"}
wb=$build/tools/vexnar-workbench
loop=$build/bench/vexnar_loop
for b in "$wb" "$loop"; do
    [ -x "$b" ] || { echo "$b: not built (cmake --build $build)" >&2; exit 1; }
done
geometry=(--frame 4208x3120 --region 64x64)
rec=$build/bench-recording-3000
if [ ! -f "$rec/.complete" ]; then
    echo "making $rec (three 1,000-frame demo runs, a few minutes) ..."
    rm -rf "$rec" "$rec.parts"
    mkdir -p "$rec" "$rec.parts"
    for part in 0 1 2; do
        "$wb" --quiet demo --frames 1000 --seed $((part + 1)) --out "$rec.parts/$part" &
    done
    wait
    /usr/bin/python3 - "$rec" "$rec.parts" <<'EOF'
import os, re, sys
rec, parts = sys.argv[1], sys.argv[2]
for part in range(3):
    src = os.path.join(parts, str(part), "frames")
    for name in os.listdir(src):
        m = re.fullmatch(r"(bayer_.+_)(\d+)\.bin", name)
        if m:
            os.rename(os.path.join(src, name), os.path.join(rec, f"{m[1]}{int(m[2]) + 1000 * part}.bin"))
EOF
    rm -rf "$rec.parts"
    touch "$rec/.complete"
fi
frames=3000
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# Wall seconds of a command, its output dropped.
seconds() {
    local t0 t1
    t0=$(date +%s.%N)
    "$@" > /dev/null
    t1=$(date +%s.%N)
    awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }'
}
# CPU seconds (user and system) of a command, its output dropped: on a shared
# machine the one-core figures wait for the core less than the wall does.
cpu_seconds() {
    local TIMEFORMAT='%U %S' t
    t=$( { time "$@" > /dev/null 2>&1; } 2>&1 )
    awk -v t="$t" 'BEGIN { split(t, a, " "); print a[1] + a[2] }'
}
us_per_frame() { awk -v s="$1" -v n="$frames" 'BEGIN { print s * 1000000 / n }'; }

taskset -c "$cpu" "$loop" "$rec" > /dev/null  # the recording into the page cache, as for every run below
loop_line=$(taskset -c "$cpu" "$loop" "$rec")
loop_us=$(echo "$loop_line" | sed -E 's/.*: ([0-9.]+) us a frame read and estimated.*/\1/')
loop_est=$(echo "$loop_line" | sed -E 's/.*, ([0-9.]+) us the estimation alone.*/\1/')
replay_s=$(seconds taskset -c "$cpu" "$wb" --quiet replay "$rec" "${geometry[@]}" --out "$out/replay")
replay_us=$(us_per_frame "$replay_s")
sweep1_s=$(seconds taskset -c "$cpu" "$wb" --quiet sweep "$rec" "${geometry[@]}" --levels 1-10 --jobs 1 --out "$out/sweep1")
sweep1_us=$(us_per_frame "$sweep1_s")
python_us=$(VEXNAR_BUILD_DIR=$build PYTHONPATH=python taskset -c "$cpu" /usr/bin/python3 - "$rec" <<'EOF'
import os, sys, time
import vexnar  # the library of $VEXNAR_BUILD_DIR
st = vexnar.Recording(sys.argv[1]).stack()
with vexnar.Estimator(4208, 3120, 64, 64, 8) as est:
    est.estimate_frames(st.cnt[:10], st.sum[:10], st.applied[:10], st.base[:10])
    t0 = time.perf_counter()
    b = est.estimate_frames(st.cnt, st.sum, st.applied, st.base)
    t1 = time.perf_counter()
assert b.ok.all()
print((t1 - t0) * 1e6 / len(b.rc))
EOF
)
# The same three on CPU time, each whole process (start-up, listing and checks included).
loop_cpu_us=$(us_per_frame "$(cpu_seconds taskset -c "$cpu" "$loop" "$rec")")
replay_cpu_us=$(us_per_frame "$(cpu_seconds taskset -c "$cpu" "$wb" --quiet replay "$rec" "${geometry[@]}" --out "$out/replay-cpu")")
sweep1_cpu_us=$(us_per_frame "$(cpu_seconds taskset -c "$cpu" "$wb" --quiet sweep "$rec" "${geometry[@]}" --levels 1-10 --jobs 1 --out "$out/sweep1-cpu")")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { print a / b }'; }
printf 'on CPU %s, %d frames of %s\n' "$cpu" "$frames" "$rec"
printf '  %-44s %8.1f us a frame (estimation alone %.1f us)\n' "library loop (vexnar_loop)" "$loop_us" "$loop_est"
printf '  %-44s %8.1f us a frame   %5.2f x the loop (target <= 3.3)\n' "replay" "$replay_us" "$(ratio "$replay_us" "$loop_us")"
printf '  %-44s %8.1f us a frame   %5.2f x the loop\n' "sweep --levels 1-10 --jobs 1" "$sweep1_us" "$(ratio "$sweep1_us" "$loop_us")"
printf '  %-44s %8.1f us a frame   %5.2f x the loop (target <= 1.1), %.2f x its estimation alone\n' \
    "Python estimate_frames (from memory)" "$python_us" "$(ratio "$python_us" "$loop_us")" "$(ratio "$python_us" "$loop_est")"
printf 'CPU time of each process, per frame:\n'
printf '  %-44s %8.1f us a frame\n' "library loop (vexnar_loop)" "$loop_cpu_us"
printf '  %-44s %8.1f us a frame   %5.2f x the loop (target <= 3.3)\n' "replay" "$replay_cpu_us" "$(ratio "$replay_cpu_us" "$loop_cpu_us")"
printf '  %-44s %8.1f us a frame   %5.2f x the loop\n' "sweep --levels 1-10 --jobs 1" "$sweep1_cpu_us" "$(ratio "$sweep1_cpu_us" "$loop_cpu_us")"
printf 'sweep on several CPUs, wall time:\n'
for n in $jobs; do
    cpus="$cpu-$((cpu + n - 1))"
    s=$(seconds taskset -c "$cpus" "$wb" --quiet sweep "$rec" "${geometry[@]}" --levels 1-10 --jobs "$n" --out "$out/sweep$n")
    speedup=$(ratio "$sweep1_s" "$s")
    printf '  %-44s %8.1f us a frame   %5.2f x one core, %.2f of %d (target >= 0.7)\n' \
        "sweep --levels 1-10 --jobs $n on CPUs $cpus" "$(us_per_frame "$s")" "$speedup" "$(ratio "$speedup" "$n")" "$n"
done
