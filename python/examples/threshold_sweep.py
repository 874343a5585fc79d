#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause
"""Loads a recording, estimates every frame at three thresholds and plots the R/G and B/G
corrections of the last frame (each output's colour gains relative to the applied table's).

Needs: the vexnar package (from a checkout after the build, or installed) and numpy
(python3-numpy); matplotlib (python3-matplotlib) for the picture, else it prints figures only.

    /usr/bin/python3 python/examples/threshold_sweep.py out/demo/frames \
        --frame 4208x3120 --region 64x64 --levels 2 5 8 --out sweep.png
"""

import argparse
import sys
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))  # the checkout's package, if run from one
import vexnar  # noqa: E402


def colour_gains(table):
    """Per node R/G and B/G, G the mean of Gr and Gb."""
    t = np.asarray(table, dtype=np.float64)
    g = 0.5 * (t[1] + t[2])
    return t[0] / g, t[3] / g


def size(text):
    w, h = text.lower().split("x")
    return int(w), int(h)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("recording", help="folder of bayer_<name>_<frame>.bin files")
    ap.add_argument("--frame", type=size, required=True, help="WIDTHxHEIGHT of the frame")
    ap.add_argument("--region", type=size, required=True, help="WIDTHxHEIGHT of a statistics region")
    ap.add_argument("--levels", type=int, nargs=3, default=[2, 5, 8], help="three thres_level values")
    ap.add_argument("--out", default="out/threshold_sweep.png", help="picture to write (default out/threshold_sweep.png)")
    args = ap.parse_args()

    rec = vexnar.Recording(args.recording)
    print(f"{len(rec)} frames from {args.recording}; library {vexnar.library_version()} at {vexnar.library_path()}")
    corrections = {}
    last = rec[-1]
    for level in args.levels:
        with vexnar.Estimator(*args.frame, *args.region, thres_level=level) as est:
            batch = est.estimate_recording(rec)  # every frame in order; NaN rows where one failed
        if not batch.ok[-1]:
            print(f"thres_level {level}: the last frame returned {batch.rc[-1]}, no correction to show")
            continue
        rg_out, bg_out = colour_gains(batch.tables[-1])
        rg_app, bg_app = colour_gains(last.applied)
        corrections[level] = (rg_out / rg_app, bg_out / bg_app)
        rg, bg = corrections[level]
        print(f"thres_level {level}: R/G correction {rg.min():.3f}..{rg.max():.3f}, B/G {bg.min():.3f}..{bg.max():.3f}")

    if not corrections:
        return
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("matplotlib not installed (python3-matplotlib): no picture")
        return
    spread = max(float(np.max(np.abs(np.concatenate([c.ravel() for pair in corrections.values() for c in pair]) - 1))), 1e-3)
    fig, axes = plt.subplots(2, len(corrections), figsize=(4 * len(corrections), 6), constrained_layout=True,
                             squeeze=False)
    for col, level in enumerate(corrections):
        for row, (name, c) in enumerate(zip(("R/G", "B/G"), corrections[level])):
            ax = axes[row][col]
            im = ax.imshow(c, cmap="RdBu_r", vmin=1 - spread, vmax=1 + spread)
            ax.set_title(f"{name} correction, thres_level {level}")
            ax.set_xlabel("mesh column")
            ax.set_ylabel("mesh row")
    fig.colorbar(im, ax=axes, shrink=0.8, label="correction (1 = none)")
    Path(args.out).parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(args.out, dpi=100)
    print(f"wrote {args.out}")


if __name__ == "__main__":
    main()
