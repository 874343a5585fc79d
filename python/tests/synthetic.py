# SPDX-License-Identifier: BSD-2-Clause
"""The golden frames of tests/e2e/golden_test.cpp, generated again in Python bit for bit, and the
library's global interface (vexnar_init / vexnar_entry) through ctypes, to compare with.

The generator uses doubles with every operation in the C++ order (Python floats round each
operation on its own, as the C++ build does with contraction off); conversions to float32 and
to integers are spelled as the C++ casts do them.
"""

from __future__ import annotations

import ctypes
import math
from dataclasses import dataclass
from pathlib import Path
from typing import List, Tuple

import numpy as np

from vexnar import _library as L
from vexnar.formats import Table

M64 = (1 << 64) - 1
M32 = (1 << 32) - 1
ROOT = Path(__file__).resolve().parents[2]
GOLDEN_DIR = ROOT / "tests" / "data" / "golden"


class SplitMix:
    def __init__(self, seed: int):
        self.s = seed & M64

    def next(self) -> int:
        self.s = (self.s + 0x9E3779B97F4A7C15) & M64
        z = self.s
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M64
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M64
        return z ^ (z >> 31)

    def uniform(self, lo: float = None, hi: float = None) -> float:
        u = float(self.next() >> 11) * 2.0**-53
        return u if lo is None else lo + (hi - lo) * u


def lround(x: float) -> int:
    """std::lround: to nearest, halves away from zero."""
    t = math.trunc(x)
    if abs(x - t) >= 0.5:
        t += 1 if x > 0 else -1
    return t


def smooth_field(rng: SplitMix, amplitude: float):
    a = rng.uniform(-1, 1) * amplitude
    b = rng.uniform(-1, 1) * amplitude
    c = -rng.uniform(0, 1) * amplitude
    d = -rng.uniform(0, 1) * amplitude
    e = rng.uniform(-1, 1) * amplitude * 0.5
    return lambda x, y: 1 + a * x + b * y + c * x * x + d * y * y + e * x * y


def smooth_table(rng: SplitMix, r: float, b: float, amplitude: float) -> Table:
    fr = smooth_field(rng, amplitude)
    fg = smooth_field(rng, amplitude * 0.3)
    fb = smooth_field(rng, amplitude)
    host_word = rng.next() & M32
    g = np.zeros((4, 13, 17), dtype=np.float32)
    for row in range(13):
        for col in range(17):
            x, y = col / 8.0 - 1, row / 6.0 - 1
            g[0, row, col] = r * fr(x, y)
            g[1, row, col] = fg(x, y)
            g[2, row, col] = fg(x, y) * 1.01
            g[3, row, col] = b * fb(x, y)
    return Table(g, host_word)


@dataclass
class Geometry:
    width: int
    height: int
    elem_w: int
    elem_h: int


def sample_mesh(plane: List[float], g: Geometry, px: float, py: float) -> float:
    x = min(max(px * 16.0 / g.width, 0.0), 16.0)
    y = min(max(py * 12.0 / g.height, 0.0), 12.0)
    u = min(int(x), 15)
    t = min(int(y), 11)
    fx, fy = x - u, y - t

    def m(tt, uu):
        return plane[tt * 17 + uu]

    return (1 - fy) * ((1 - fx) * m(t, u) + fx * m(t, u + 1)) + fy * ((1 - fx) * m(t + 1, u) + fx * m(t + 1, u + 1))


def render_frame(g: Geometry, scene, shade_r, shade_b, applied: Table) -> Tuple[np.ndarray, np.ndarray]:
    cnt = np.zeros((4, 48, 64), dtype=np.uint32)
    sums = np.zeros((4, 48, 64), dtype=np.uint32)
    planes = [[float(v) for v in applied.gains[p].reshape(-1)] for p in range(4)]
    off_h = (g.width - 64 * g.elem_w) // 2
    off_v = (g.height - 48 * g.elem_h) // 2
    pixels = g.elem_w * g.elem_h // 4
    for ry in range(48):
        for rx in range(64):
            px = off_h + (rx + 0.5) * g.elem_w
            py = off_v + (ry + 0.5) * g.elem_h
            x = 2.0 * px / g.width - 1.0
            y = 2.0 * py / g.height - 1.0
            cr, cg, cb = scene(x, y)
            means = (
                cr * shade_r(x, y) * sample_mesh(planes[0], g, px, py),
                cg * sample_mesh(planes[1], g, px, py),
                cg * sample_mesh(planes[2], g, px, py),
                cb * shade_b(x, y) * sample_mesh(planes[3], g, px, py),
            )
            for k, mean in enumerate(means):
                if mean >= 255.0:
                    kept = pixels - pixels // 3
                    cnt[k, ry, rx] = kept
                    sums[k, ry, rx] = lround(kept * 250.0) & M32
                else:
                    cnt[k, ry, rx] = pixels
                    sums[k, ry, rx] = lround(max(mean, 0.0) * pixels) & M32
    return cnt, sums


def generate(g: Geometry, overfull: bool, rng: SplitMix, applied: Table):
    cards = []
    for _ in range(5):
        x = rng.uniform(-1, 0.7)
        y = rng.uniform(-1, 0.7)
        x1 = x + rng.uniform(0.1, 0.4)
        y1 = y + rng.uniform(0.1, 0.4)
        colour = (rng.uniform(20, 240), rng.uniform(20, 240), rng.uniform(20, 240))
        cards.append((x, y, x1, y1, colour))
    light = rng.uniform(60, 200)

    def scene(x, y):
        for x0, y0, x1, y1, colour in cards:
            if x >= x0 and x < x1 and y >= y0 and y < y1:
                return colour
        texture = 1 + 0.03 * ((int((x + 1) * 40) + int((y + 1) * 30)) % 3)
        return (light * texture, light * 1.05 * texture, light * 0.9 * texture)

    depth = rng.uniform(0.3, 0.6)

    def lens(x, y):
        return 1.0 - depth * (x * x + y * y) / 2.0

    colour_r = smooth_field(rng, 0.1)
    colour_b = smooth_field(rng, 0.1)

    def lit(x, y):
        r, gg, b = scene(x, y)
        return (r, gg * lens(x, y), b)

    cnt, sums = render_frame(
        g, lit, lambda x, y: lens(x, y) * colour_r(x, y), lambda x, y: lens(x, y) * colour_b(x, y), applied
    )
    c64 = cnt.astype(np.int64)
    s64 = sums.astype(np.int64)
    for ch in range(4):
        flat_c, flat_s = c64[ch].reshape(-1), s64[ch].reshape(-1)
        for i in range(3072):
            z = rng.next()
            flat_s[i] = (flat_s[i] + z % 2001 - 1000) & M32
            if overfull and z % 97 == 0:
                flat_c[i] = (flat_c[i] + 3) & M32
    return c64.astype(np.uint32), s64.astype(np.uint32)


@dataclass
class GoldenCase:
    name: str
    geometry: Geometry
    level: int
    seed: int
    overfull: bool


CASES = [
    GoldenCase("sensor_4208x3120_level8", Geometry(4208, 3120, 64, 64), 8, 1, False),
    GoldenCase("fhd_1920x1080_level5", Geometry(1920, 1080, 30, 22), 5, 2, False),
    GoldenCase("vga_640x480_level10", Geometry(640, 480, 10, 10), 10, 3, False),
    GoldenCase("odd_4000x3000_level3_overfull", Geometry(4000, 3000, 62, 62), 3, 4, True),
    GoldenCase("small_regions_1280x960_level7", Geometry(1280, 960, 20, 20), 7, 5, False),
]


@dataclass
class GoldenInputs:
    applied: Table
    base_a: Table
    base_b: Table
    first: Tuple[np.ndarray, np.ndarray]
    second: Tuple[np.ndarray, np.ndarray]


def golden_inputs(c: GoldenCase) -> GoldenInputs:
    """The inputs golden_test.cpp generates for a case. Its call sequence: init; estimate(first,
    base_a); estimate(second, base_b); init again; estimate(second, base_b)."""
    rng = SplitMix(c.seed)
    applied = smooth_table(rng, 1.6, 1.4, 0.2)
    base_a = smooth_table(rng, 1.7, 1.5, 0.15)
    base_b = smooth_table(rng, 1.5, 1.3, 0.25)
    first = generate(c.geometry, c.overfull, rng, applied)
    second = generate(c.geometry, c.overfull, rng, applied)
    return GoldenInputs(applied, base_a, base_b, first, second)


def read_golden(c: GoldenCase) -> List[Tuple[int, np.ndarray]]:
    """The recorded (result, words 1..884 as uint32) of each estimation."""
    runs: List[Tuple[int, list]] = []
    for line in (GOLDEN_DIR / f"{c.name}.txt").read_text().splitlines():
        if not line or line.startswith("#"):
            continue
        words = line.split()
        if words[0] == "estimation":
            runs.append((int(words[3]), []))
        else:
            runs[-1][1].extend(int(w, 16) for w in words)
    return [(rc, np.array(w, dtype=np.uint32)) for rc, w in runs]


class GlobalApi:
    """vexnar_init / vexnar_entry / vexnar_deinit: the library's default instance."""

    def __init__(self):
        self.lib, _ = L.load()

    def init(self, w, h, ew, eh, level) -> int:
        cfg = L.Config(w, h, ew, eh, level)
        return self.lib.vexnar_init(ctypes.byref(cfg))

    def deinit(self) -> None:
        self.lib.vexnar_deinit()

    def entry(self, cnt, sums, applied: Table, base: Table) -> Tuple[int, np.ndarray]:
        """Returns the result and words 1..884 of out (zeroed before the call)."""
        cnt = np.ascontiguousarray(cnt, dtype=np.uint32)
        sums = np.ascontiguousarray(sums, dtype=np.uint32)
        chans = (L.Channel * 4)()
        for k in range(4):
            chans[k].cnt = cnt[k].ctypes.data
            chans[k].sum = sums[k].ctypes.data
        a, b = applied.to_words(), base.to_words()
        out = np.zeros(L.MESH_WORDS, dtype=np.uint32)
        rc = self.lib.vexnar_entry(
            *(ctypes.byref(chans[k]) for k in range(4)), a.ctypes.data, b.ctypes.data, out.ctypes.data
        )
        return rc, out[1:].copy()
