#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause
"""The sweep and the replay stream the recording: the peak memory of a run over
3,000 frames stays within 1.2 times that of a run over 300, so that it does not
grow with the recording (an hour at 30 fps is 108,000 frames; a few KB a frame
there is hundreds of MB, and 300 frames against 3,000 shows the slope).

Usage: peak_memory_test.py VEXNAR_WORKBENCH SCRATCH_DIR

Each run is a child of its own, its peak resident size read from wait4's
rusage (ru_maxrss, KiB). The recordings repeat one demo frame under 30 and 300
indices (hard links, so they cost no disk); the figures do not matter here,
only what the program keeps while it reads them.
"""
import os
import shutil
import subprocess
import sys
from pathlib import Path

FRAMES = (300, 3000)
MAX_GROWTH = 1.2
GEOMETRY = ["--frame", "1920x1080", "--region", "30x22"]


def peak_kib(argv):
    pid = os.fork()
    if pid == 0:
        try:
            fd = os.open(os.devnull, os.O_WRONLY)
            os.dup2(fd, 1)
            os.execv(argv[0], argv)
        finally:
            os._exit(127)
    _, status, usage = os.wait4(pid, 0)
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit(f"{' '.join(argv)}: exit {code}")
    return usage.ru_maxrss


def recording(demo_frames, dest, n):
    dest.mkdir(parents=True)
    for f in demo_frames.glob("bayer_*_0.bin"):
        for i in range(n):
            os.link(f, dest / f.name.replace("_0.bin", f"_{i}.bin"))


def main():
    workbench, scratch = sys.argv[1], Path(sys.argv[2])
    shutil.rmtree(scratch, ignore_errors=True)
    scratch.mkdir(parents=True)
    subprocess.run([workbench, "demo", "--frames", "1", *GEOMETRY, "--out", str(scratch / "demo")],
                   check=True, stdout=subprocess.DEVNULL)
    peaks = {}
    for n in FRAMES:
        rec = scratch / f"rec{n}"
        recording(scratch / "demo" / "frames", rec, n)
        peaks[("sweep", n)] = peak_kib([workbench, "sweep", str(rec), *GEOMETRY, "--out", str(scratch / f"s{n}")])
        peaks[("replay", n)] = peak_kib([workbench, "replay", str(rec), *GEOMETRY, "--no-compare",
                                         "--out", str(scratch / f"r{n}")])
    failed = False
    for command in ("sweep", "replay"):
        small, large = peaks[(command, FRAMES[0])], peaks[(command, FRAMES[1])]
        print(f"{command}: peak {small} KiB over {FRAMES[0]} frames, {large} KiB over {FRAMES[1]}")
        if large > MAX_GROWTH * small:
            print(f"{command}: the peak grows with the recording", file=sys.stderr)
            failed = True
    shutil.rmtree(scratch, ignore_errors=True)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
