#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause
"""Replays a recording at several damping speeds and compares what a tuner weighs: how much the
output table moves from frame to frame, how far the centre's colour drifts, and how much residual
colour shading is left, with the workbench's definitions (vexnar.metrics).

Needs: the vexnar package (from a checkout after the build, or installed) and numpy
(python3-numpy); matplotlib (python3-matplotlib) for the picture, else it prints figures only.

    /usr/bin/python3 python/examples/damping_study.py out/demo/frames \
        --frame 4208x3120 --region 64x64 --thres 8 --speeds 65536 16384 4096 --out damping.png
"""

import argparse
import sys
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))  # the checkout's package, if run from one
import vexnar  # noqa: E402
from vexnar import metrics  # noqa: E402


def size(text):
    w, h = text.lower().split("x")
    return int(w), int(h)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("recording", help="folder of bayer_<name>_<frame>.bin files")
    ap.add_argument("--frame", type=size, required=True, help="WIDTHxHEIGHT of the frame")
    ap.add_argument("--region", type=size, required=True, help="WIDTHxHEIGHT of a statistics region")
    ap.add_argument("--thres", type=int, default=8, help="thres_level")
    ap.add_argument("--speeds", type=int, nargs="+", default=[65536, 16384, 4096],
                    help="damping speeds, Q16 (65536 = off, 16384 = a quarter of the way per frame)")
    ap.add_argument("--out", default="out/damping_study.png", help="picture to write (default out/damping_study.png)")
    args = ap.parse_args()

    rec = vexnar.Recording(args.recording)
    frames = rec.stack()  # every frame's statistics and tables, stacked
    geometry = (*args.frame, *args.region)
    print(f"{len(rec)} frames from {args.recording}; library {vexnar.library_version()}")
    print(f"{'speed':>6} {'ok':>4} {'inner change %':>15} {'edge change %':>14} {'centre R/G drift %':>19} "
          f"{'R/G left %':>11} {'B/G left %':>11}")
    centre = {}
    for speed in args.speeds:
        with vexnar.Estimator(*geometry, thres_level=args.thres, damping=speed) as est:
            batch = est.estimate_recording(rec)  # (frames, 4, 13, 17), NaN where a frame failed
        s = metrics.stability(batch.tables)
        left = metrics.residual_summary(
            metrics.chroma_residual(geometry, frames.cnt, frames.sum, frames.applied, batch.tables))
        centre[speed] = [metrics.centre_gains(t).rg if ok else np.nan for t, ok in zip(batch.tables, batch.ok)]
        print(f"{speed:>6} {int(batch.ok.sum()):>4} {s.inner_mean_pct:>15.2f} {s.edge_mean_pct:>14.2f} "
              f"{s.centre_rg_pct:>19.2f} {left.rg_mean:>11.2f} {left.bg_mean:>11.2f}")

    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("matplotlib not installed (python3-matplotlib): no picture")
        return
    fig, ax = plt.subplots(figsize=(8, 4), constrained_layout=True)
    for speed, values in centre.items():
        ax.plot(frames.indices, values, marker="o", label=f"damping {speed}")
    ax.set_xlabel("frame")
    ax.set_ylabel("centre R/G of the output table")
    ax.legend()
    Path(args.out).parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(args.out, dpi=100)
    print(f"wrote {args.out}")


if __name__ == "__main__":
    main()
