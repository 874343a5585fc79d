#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The README's main command: the demo builds, runs and leaves its pictures.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
log="$out/demo.log"
bash scripts/demo.sh --out "$out/demo" --frames 3 | tee "$log"
tail -n 1 "$log" | grep -qF "$out/demo" || { echo "the last line does not name the output folder"; exit 1; }
for png in applied base out correction greycard_before_after scene_before_after; do
    [ -s "$out/demo/$png.png" ] || { echo "missing picture $png.png"; exit 1; }
done
[ -s "$out/demo/report.html" ] || { echo "missing report.html"; exit 1; }
# A relative --out is the caller's: run from another folder, the demo writes there.
repo=$PWD
(cd "$out" && bash "$repo/scripts/demo.sh" --out reldemo --frames 1 --frame 1920x1080 --region 30x22 >/dev/null)
[ -s "$out/reldemo/out.png" ] || { echo "demo.sh --out reldemo did not write into the caller's folder"; exit 1; }
[ ! -e "$repo/reldemo" ] || { echo "demo.sh --out reldemo wrote into the repository"; exit 1; }
