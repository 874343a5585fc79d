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
