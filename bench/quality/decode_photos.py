#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause
"""Decodes the quality benchmark's photographs to one file vexnar-quality reads.

The photographs are Debian's: python3-skimage's data folder and
python3-matplotlib's sample data. They are decoded here (PNG and JPEG through
skimage.io, which uses Debian's imageio/Pillow) to 8-bit sRGB; the benchmark
does the rest (sRGB to linear light, crop, resampling) in C++.

Output: the line "vexnar-photos 1 N", then per photograph a line
"name width height" followed by width * height * 3 bytes, R G B per pixel,
rows from the top.
"""
import os
import sys

import numpy as np
import skimage.data
import skimage.io
import matplotlib.cbook

SKIMAGE = ["astronaut.png", "chelsea.png", "coffee.png", "motorcycle_left.png", "rocket.jpg", "retina.jpg",
           "hubble_deep_field.jpg"]


def sources():
    folder = os.path.dirname(skimage.data.__file__)
    for name in SKIMAGE:
        yield os.path.splitext(name)[0], os.path.join(folder, name)
    yield "grace_hopper", matplotlib.cbook.get_sample_data("grace_hopper.jpg", asfileobj=False)


def rgb8(path):
    a = skimage.io.imread(path)
    if a.ndim == 2:
        a = np.stack([a] * 3, axis=-1)
    a = a[..., :3]
    if a.dtype != np.uint8:
        raise SystemExit(f"{path}: expected 8-bit samples, got {a.dtype}")
    return np.ascontiguousarray(a)


def main():
    if len(sys.argv) != 2:
        raise SystemExit("usage: decode_photos.py OUT")
    photos = [(name, rgb8(path)) for name, path in sources()]
    tmp = sys.argv[1] + ".tmp"
    with open(tmp, "wb") as out:
        out.write(f"vexnar-photos 1 {len(photos)}\n".encode())
        for name, a in photos:
            out.write(f"{name} {a.shape[1]} {a.shape[0]}\n".encode())
            out.write(a.tobytes())
    os.replace(tmp, sys.argv[1])


if __name__ == "__main__":
    main()
