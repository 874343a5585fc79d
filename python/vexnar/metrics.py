# SPDX-License-Identifier: BSD-2-Clause
"""The workbench's figures of merit, computed as vexnar-workbench computes them (the same
operations in the same order, so the numbers agree to the last bit before the workbench rounds
them for its summaries).

Residual colour shading, corner against centre (``chroma_residual``)
    Per statistics region, the channel means of the counted pixels (sum / count), R, the mean of
    the two greens and B. Regions that lost more than 1 % of a channel's pixels (to saturation)
    are left out. Each of five zones of 8 x 6 regions (the four corners of the 64 x 48 grid and
    its centre) takes the median R/G and B/G of its usable regions; a corner's residual is
    (corner ratio / centre ratio - 1) * 100, in percent; the "worst" is the corner of largest
    magnitude, with its sign. With ``replacement`` (an output table), the statistics are first
    re-rendered as if that table had been programmed in place of ``applied``: every region's
    means are multiplied by replacement / applied, both taken bilinearly at the region centre.
    On a flat grey target the residual is the lens's; on a scene it includes the scene's colours.

Grey-card residual for a known lens (``grey_card_statistics``, ``grey_card_residual``)
    The statistics of an evenly lit grey card seen through a lens, rendered pixel by pixel with
    the workbench demo's sensor model and noise: the built-in lens, or the one a calibration
    table corrects (``lens``: the table ``vexnar-workbench demo --lens`` takes; the lens's fall-off
    is the table's inverse, each plane normalised to its centre node). Its residual through an
    output table is what a tuner would measure on that card.

Frame-to-frame change (``stability``, ``change``)
    Per mesh node, the colour gains R/G and B/G (G the mean of Gr and Gb) of two consecutive output
    tables, and the change of each, |next / prev - 1| * 100. Mean and maximum over the inner nodes
    (rows 1-11, columns 1-15) and over the outer ring (the 56 edge nodes), apart, over every pair
    of consecutive tables.

Centre drift (``stability``, ``centre_gains``)
    The colour gains R/G and B/G of the centre node (row 6, column 8) over the tables: lowest,
    highest, and the spread highest / lowest - 1 in percent. It shows the global white-balance
    shift that the corner-vs-centre residual cannot.

``residual_summary`` gives the workbench's per-sequence figures: mean and maximum of |worst|.

Geometry is (frame width, frame height, region width, region height), a tuple, a
vexnar.Geometry or an Estimator's ``geometry``. Statistics are (4, 48, 64) and tables
(4, 13, 17) as everywhere in the package; stacks of frames ((frames, 4, 48, 64) and
(frames, 4, 13, 17), as Estimator.estimate_recording and Recording.stack give them) give
stacked results, and a table row of NaN (a frame that did not return VEXNAR_OK) gives NaN
figures or is left out, as the workbench leaves failed frames out.
"""

from __future__ import annotations

import math
from typing import NamedTuple, Tuple

import numpy as np

from ._library import MESH_COLS, MESH_NODES, MESH_ROWS, STATS_COLS, STATS_ROWS
from .estimator import Geometry, TABLE_SHAPE
from .formats import Table, check_counts, check_table_array
from .recording import STATS_SHAPE

__all__ = [
    "Residual",
    "Stability",
    "CentreGains",
    "ResidualSummary",
    "region_colours",
    "chroma_residual",
    "residual_summary",
    "centre_gains",
    "stability",
    "change",
    "lens_falloff",
    "grey_card_statistics",
    "grey_card_residual",
]

R, GR, GB, B = 0, 1, 2, 3
USABLE_SHARE = 0.99  # of a region's pixels, in every channel
ZONE_COLS, ZONE_ROWS = STATS_COLS // 8, STATS_ROWS // 8  # 8 x 6 regions
CENTRE_NODE = (MESH_ROWS // 2) * MESH_COLS + MESH_COLS // 2
CORNERS = ("top_left", "top_right", "bottom_left", "bottom_right")


def _geometry(g) -> Geometry:
    if hasattr(g, "geometry") and not isinstance(g, tuple):
        g = g.geometry
    try:
        w, h, ew, eh = (int(v) for v in g)
    except (TypeError, ValueError):
        raise ValueError(f"geometry: expected (width, height, elem_width, elem_height), got {g!r}") from None
    if not (ew >= 1 and eh >= 1 and STATS_COLS * ew <= w and STATS_ROWS * eh <= h):
        raise ValueError(f"geometry: the 64 x 48 regions of {ew} x {eh} do not fit in a {w} x {h} frame")
    return Geometry(w, h, ew, eh)


def _window(g: Geometry) -> Tuple[int, int]:
    """Top-left pixel of the centred 64 x 48 statistics window."""
    return (g.width - STATS_COLS * g.elem_width) // 2, (g.height - STATS_ROWS * g.elem_height) // 2


def mesh_value_at(plane: np.ndarray, g: Geometry, px, py) -> np.ndarray:
    """Bilinear value of a (13, 17) mesh plane at pixel positions; the mesh spans the frame."""
    flat = np.asarray(plane, dtype=np.float64).reshape(-1)
    x = np.minimum(np.maximum(np.asarray(px, np.float64) * (MESH_COLS - 1) / g.width, 0.0), float(MESH_COLS - 1))
    y = np.minimum(np.maximum(np.asarray(py, np.float64) * (MESH_ROWS - 1) / g.height, 0.0), float(MESH_ROWS - 1))
    u = np.minimum(x.astype(np.int64), MESH_COLS - 2)
    t = np.minimum(y.astype(np.int64), MESH_ROWS - 2)
    wx = x - u
    wy = y - t

    def at(tt, uu):
        return flat[tt * MESH_COLS + uu]

    return (1 - wy) * ((1 - wx) * at(t, u) + wx * at(t, u + 1)) + wy * ((1 - wx) * at(t + 1, u) + wx * at(t + 1, u + 1))


def _region_centres(g: Geometry):
    left, top = _window(g)
    rx = np.arange(STATS_COLS, dtype=np.float64)
    ry = np.arange(STATS_ROWS, dtype=np.float64)
    px = left + (rx + 0.5) * g.elem_width
    py = top + (ry + 0.5) * g.elem_height
    return np.broadcast_to(px[None, :], (STATS_ROWS, STATS_COLS)), np.broadcast_to(py[:, None], (STATS_ROWS, STATS_COLS))


def _table(t, name: str) -> np.ndarray:
    return check_table_array(t.gains if isinstance(t, Table) else t, name)


def region_colours(geometry, cnt, sum, applied, replacement=None) -> Tuple[np.ndarray, np.ndarray]:
    """Per region the linear colour (R, mean of the greens, B) of one frame, (48, 64, 3) float64,
    and whether the region is usable, (48, 64) bool; with ``replacement`` re-rendered through
    replacement / applied."""
    g = _geometry(geometry)
    cnt = check_counts(cnt, "cnt", STATS_SHAPE)
    sum_ = check_counts(sum, "sum", STATS_SHAPE)
    applied = _table(applied, "applied")
    need = USABLE_SHARE * ((g.elem_width // 2) * (g.elem_height // 2))
    c = cnt.astype(np.float64)
    with np.errstate(divide="ignore", invalid="ignore"):
        mean = np.where(cnt > 0, sum_.astype(np.float64) / c, 0.0)
    usable = np.all((cnt > 0) & (c >= need), axis=0)
    if replacement is not None:
        rep = _table(replacement, "replacement")
        px, py = _region_centres(g)
        for ch in range(4):
            mean[ch] = mean[ch] * (mesh_value_at(rep[ch], g, px, py) / mesh_value_at(applied[ch], g, px, py))
    rgb = np.stack([mean[R], 0.5 * (mean[GR] + mean[GB]), mean[B]], axis=-1)
    with np.errstate(invalid="ignore"):
        usable &= (rgb[..., 1] > 0) & np.isfinite(rgb[..., 0] + rgb[..., 2])
    return rgb, usable


class Residual(NamedTuple):
    """Residual colour shading, corner against centre, in percent. For one frame: ``rg_pct`` and
    ``bg_pct`` hold the four corners (top-left, top-right, bottom-left, bottom-right), NaN where a
    zone has no usable region; ``rg_worst``/``bg_worst`` the corner of largest magnitude with its
    sign; ``usable_regions`` of 3,072. For a stack of frames, each field gains a leading axis."""

    rg_pct: np.ndarray
    bg_pct: np.ndarray
    rg_worst: np.ndarray
    bg_worst: np.ndarray
    usable_regions: np.ndarray


def _median(v: np.ndarray) -> float:
    if v.size == 0:
        return math.nan
    s = np.sort(v)
    n = s.size
    return float(s[n // 2]) if n % 2 == 1 else 0.5 * (float(s[n // 2]) + float(s[n // 2 - 1]))


def _worst(v) -> float:
    w = math.nan
    for x in v:
        if not math.isnan(x) and (math.isnan(w) or abs(x) > abs(w)):
            w = x
    return w


def _residual_of(rgb: np.ndarray, usable: np.ndarray) -> Residual:
    cx, cy = (STATS_COLS - ZONE_COLS) // 2, (STATS_ROWS - ZONE_ROWS) // 2
    right, bottom = STATS_COLS - ZONE_COLS, STATS_ROWS - ZONE_ROWS
    origins = [(0, 0), (right, 0), (0, bottom), (right, bottom), (cx, cy)]
    rg, bg = [], []
    for x0, y0 in origins:
        zone = (slice(y0, y0 + ZONE_ROWS), slice(x0, x0 + ZONE_COLS))
        ok = usable[zone]
        c = rgb[zone][ok]
        rg.append(_median(c[:, 0] / c[:, 1]))
        bg.append(_median(c[:, 2] / c[:, 1]))
    rg_pct = [(rg[z] / rg[4] - 1.0) * 100.0 for z in range(4)]
    bg_pct = [(bg[z] / bg[4] - 1.0) * 100.0 for z in range(4)]
    return Residual(np.array(rg_pct), np.array(bg_pct), np.float64(_worst(rg_pct)), np.float64(_worst(bg_pct)),
                    np.int64(np.count_nonzero(usable)))


def _nan_residual() -> Residual:
    nan4 = np.full(4, np.nan)
    return Residual(nan4, nan4.copy(), np.float64(np.nan), np.float64(np.nan), np.int64(0))


def _stack(results) -> Residual:
    return Residual(*(np.stack([getattr(r, f) for r in results]) for f in Residual._fields))


def chroma_residual(geometry, cnt, sum, applied, replacement=None) -> Residual:
    """The residual colour shading of a frame's statistics (see the module's description), as
    the workbench's ``residual_before`` (without replacement) and ``residual_after`` (with the
    output table as replacement).

    A stack of frames, cnt and sum (frames, 4, 48, 64) with applied (and replacement) one table
    or (frames, 4, 13, 17), gives a stacked Residual. With a replacement, a frame whose
    replacement or applied table holds a gain that is not finite (a NaN row: a frame that did
    not return VEXNAR_OK) gives NaN figures, one frame alone as in a stack."""
    cnt_a = np.asarray(cnt)
    if cnt_a.ndim != 4:
        if replacement is not None and not _finite_pair(_table(applied, "applied"), _table(replacement, "replacement")):
            region_colours(geometry, cnt, sum, applied)  # the shapes are still checked
            return _nan_residual()
        return _residual_of(*region_colours(geometry, cnt, sum, applied, replacement))
    n = cnt_a.shape[0]
    sums = np.asarray(sum)
    app = _per_frame(applied, n, "applied")
    rep = None if replacement is None else _per_frame(replacement, n, "replacement")
    out = []
    for k in range(n):
        if rep is not None and not _finite_pair(app[k], rep[k]):
            out.append(_nan_residual())
            continue
        out.append(_residual_of(*region_colours(geometry, cnt_a[k], sums[k], app[k], None if rep is None else rep[k])))
    if not out:
        return Residual(np.zeros((0, 4)), np.zeros((0, 4)), np.zeros(0), np.zeros(0), np.zeros(0, np.int64))
    return _stack(out)


def _finite_pair(applied: np.ndarray, replacement: np.ndarray) -> bool:
    """Whether a re-rendering through replacement / applied can be measured: every gain finite."""
    return bool(np.isfinite(applied).all() and np.isfinite(replacement).all())


def _per_frame(t, n: int, name: str) -> np.ndarray:
    if isinstance(t, Table):
        t = t.gains
    a = np.asarray(t, dtype=np.float32)
    if a.shape == TABLE_SHAPE:
        return np.broadcast_to(a, (n,) + TABLE_SHAPE)
    if a.shape != (n,) + TABLE_SHAPE:
        frames = n if n >= 0 else "frames"
        raise ValueError(f"{name}: expected one table of shape {TABLE_SHAPE} or ({frames}, 4, 13, 17), got shape {a.shape}")
    return a


class ResidualSummary(NamedTuple):
    """Over a sequence of frames: the worst-corner residual's magnitude, its mean and maximum over
    the frames, for R/G and B/G apart (frames with NaN figures left out of both; the mean is NaN
    and the maximum 0 when none is left)."""

    frames: int
    rg_mean: float
    rg_max: float
    bg_mean: float
    bg_max: float


def residual_summary(residual: Residual) -> ResidualSummary:
    """The workbench's summary figures ("rg_abs_worst_mean_pct" and the rest) of a stacked Residual."""
    rg = np.atleast_1d(residual.rg_worst).tolist()
    bg = np.atleast_1d(residual.bg_worst).tolist()

    def figures(values):
        total, n, top = 0.0, 0, 0.0
        for v in values:
            if math.isnan(v):
                continue
            total += abs(v)
            top = abs(v) if top < abs(v) else top
            n += 1
        return (total / n if n > 0 else math.nan), top

    rg_mean, rg_max = figures(rg)
    bg_mean, bg_max = figures(bg)
    return ResidualSummary(len(rg), rg_mean, rg_max, bg_mean, bg_max)


class CentreGains(NamedTuple):
    """The colour gains R/G and B/G at the table's centre node."""

    rg: float
    bg: float


def _ratio(a: float, b: float) -> float:
    """a / b in IEEE doubles, as the workbench divides: a zero divisor gives inf or NaN, not an
    exception, so that a table with a zero gain gives NaN figures instead of stopping the run."""
    with np.errstate(divide="ignore", invalid="ignore"):
        return float(np.float64(a) / np.float64(b))


def centre_gains(table) -> CentreGains:
    """R/G and B/G of a table's centre node (row 6, column 8), G the mean of Gr and Gb."""
    t = _table(table, "table").reshape(4, MESH_NODES)
    g = 0.5 * (float(t[GR, CENTRE_NODE]) + float(t[GB, CENTRE_NODE]))
    return CentreGains(_ratio(t[R, CENTRE_NODE], g), _ratio(t[B, CENTRE_NODE], g))


class Stability(NamedTuple):
    """Frame-to-frame change of the output table and the centre drift over a sequence of tables.

    ``inner_mean_pct``/``inner_max_pct``: the change of R/G and B/G per inner node (rows 1-11,
    columns 1-15), mean and maximum over the nodes and pairs; ``edge_*`` the same over the outer
    ring; ``pairs``: the consecutive pairs measured; ``tables``: the tables measured (those of
    frames that failed left out); ``centre_lo``/``centre_hi``: the lowest and
    highest centre colour gains, ``centre_rg_pct``/``centre_bg_pct`` their spread hi / lo - 1 in
    percent (all 0 for fewer than two tables, as the workbench reports them)."""

    inner_mean_pct: float
    inner_max_pct: float
    edge_mean_pct: float
    edge_max_pct: float
    pairs: int
    tables: int
    centre_lo: CentreGains
    centre_hi: CentreGains
    centre_rg_pct: float
    centre_bg_pct: float


_ROWS_OF = np.arange(MESH_NODES) // MESH_COLS
_COLS_OF = np.arange(MESH_NODES) % MESH_COLS
EDGE_NODES = (_ROWS_OF == 0) | (_ROWS_OF == MESH_ROWS - 1) | (_COLS_OF == 0) | (_COLS_OF == MESH_COLS - 1)


def _colour_gains(t: np.ndarray) -> np.ndarray:
    """(221, 2): R/G and B/G per node of a (4, 13, 17) table, in doubles."""
    d = t.reshape(4, MESH_NODES).astype(np.float64)
    g = 0.5 * (d[GR] + d[GB])
    with np.errstate(divide="ignore", invalid="ignore"):
        return np.stack([d[R] / g, d[B] / g], axis=1)


def stability(tables) -> Stability:
    """The frame-to-frame change and centre drift over a sequence of output tables, (frames, 4, 13,
    17), in order; rows holding NaN (frames that did not return VEXNAR_OK) are left out, as the
    workbench measures only the tables that were returned. A zero gain divides as the workbench's
    doubles do: the figures it reaches are inf or NaN."""
    arr = np.asarray(tables.gains if isinstance(tables, Table) else tables, dtype=np.float32)
    stack = arr[None] if arr.shape == TABLE_SHAPE else _per_frame(arr, arr.shape[0] if arr.ndim == 4 else -1, "tables")
    kept = [t for t in stack if not np.isnan(t).any()]
    sums = {True: 0.0, False: 0.0}
    counts = {True: 0, False: 0}
    tops = {True: 0.0, False: 0.0}
    pairs = 0
    lo = hi = None
    prev = None
    edge_of = np.repeat(EDGE_NODES, 2).tolist()  # node-major, R/G then B/G
    for t in kept:
        c = centre_gains(t)
        if lo is None:
            lo = hi = c
        else:
            lo = CentreGains(c.rg if c.rg < lo.rg else lo.rg, c.bg if c.bg < lo.bg else lo.bg)
            hi = CentreGains(c.rg if hi.rg < c.rg else hi.rg, c.bg if hi.bg < c.bg else hi.bg)
        cg = _colour_gains(t)
        if prev is not None:
            with np.errstate(divide="ignore", invalid="ignore"):
                pct = (100.0 * np.abs(cg / prev - 1.0)).reshape(-1).tolist()
            for v, edge in zip(pct, edge_of):
                sums[edge] += v  # in the workbench's order: the sums are compared bit for bit
                counts[edge] += 1
                if tops[edge] < v:
                    tops[edge] = v
            pairs += 1
        prev = cg
    zero = CentreGains(0.0, 0.0)
    if lo is None:
        return Stability(0.0, 0.0, 0.0, 0.0, 0, 0, zero, zero, 0.0, 0.0)

    def mean(edge):
        return sums[edge] / counts[edge] if counts[edge] > 0 else 0.0

    return Stability(
        mean(False), tops[False] if counts[False] else 0.0, mean(True), tops[True] if counts[True] else 0.0, pairs,
        len(kept), lo, hi, 100.0 * (_ratio(hi.rg, lo.rg) - 1.0), 100.0 * (_ratio(hi.bg, lo.bg) - 1.0),
    )


def change(prev, next) -> Stability:
    """The change between two tables alone (the workbench's per-frame "change_from_previous")."""
    return stability(np.stack([_table(prev, "prev"), _table(next, "next")]))


# ---- the grey card ------------------------------------------------------------------------------

# The demo's lens, sensor and noise (tools/kit/synth.cpp), used only for the grey card.
_VIGNETTE_A, _VIGNETTE_B = 0.85, 0.75
_RED_A, _RED_B = -0.20, -0.06
_BLUE_A, _BLUE_B = 0.10, -0.24
_RED_SHIFT = (0.03, -0.02)
_BLUE_SHIFT = (-0.02, 0.015)
_SENSITIVITY = (0.55, 1.003, 0.997, 0.70)
_EXPOSURE = 310.0
_REFLECTANCE = 0.42
_SHOT_NOISE, _READ_NOISE = 0.5, 0.8
_ROWS_PER_BLOCK = 8  # of the 48 region rows rendered at once: bounds the memory for large regions


def _mix64(z: np.ndarray) -> np.ndarray:
    """SplitMix64's mixing step on uint64 arrays (wrapping arithmetic, as in C)."""
    with np.errstate(over="ignore"):
        z = z + np.uint64(0x9E3779B97F4A7C15)
        z = (z ^ (z >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
        z = (z ^ (z >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
    return z ^ (z >> np.uint64(31))


def _radius(g: Geometry, px, py, sx: float, sy: float):
    half_diag = 0.5 * np.hypot(float(g.width), float(g.height))
    return np.hypot(px - (0.5 + sx) * g.width, py - (0.5 + sy) * g.height) / half_diag


def _built_in_lens(g: Geometry, c: int, px, py):
    r = _radius(g, px, py, 0.0, 0.0)
    v = 1.0 / (1.0 + _VIGNETTE_A * r * r + _VIGNETTE_B * r * r * r * r)
    if c == R:
        q = _radius(g, px, py, *_RED_SHIFT)
        return v * (1.0 + 1.0 * (_RED_A * q * q + _RED_B * q * q * q * q))
    if c == B:
        q = _radius(g, px, py, *_BLUE_SHIFT)
        return v * (1.0 + 1.0 * (_BLUE_A * q * q + _BLUE_B * q * q * q * q))
    return v


def lens_falloff(calibration) -> np.ndarray:
    """The fall-off of the lens a calibration table corrects, (4, 13, 17) float32: per plane the
    table's centre gain over each gain (1 at the centre). ValueError for a gain that is not finite
    and positive."""
    cal = _table(calibration, "lens").reshape(4, MESH_NODES)
    _check_gains(cal, "", "a calibration table's gains must be finite and positive")
    d = cal.astype(np.float64)
    centred = d / d[:, CENTRE_NODE : CENTRE_NODE + 1]
    with np.errstate(over="ignore", divide="ignore", invalid="ignore"):
        falloff = (1.0 / centred).astype(np.float32)
    # Finite gains whose ratios a float cannot hold (a subnormal gain, or 1e-20 beside 1e20).
    _check_gains(falloff, "the lens's fall-off (the table's inverse, 1 at the centre) at ",
                 "the calibration table's gains span too wide a range for a lens (ratios beyond what a float holds)")
    return falloff.reshape(TABLE_SHAPE)


def _check_gains(t: np.ndarray, what: str, why: str) -> None:
    bad = ~(np.isfinite(t) & (t > 0))
    if bad.any():
        p, n = (int(i) for i in np.argwhere(bad)[0])
        raise ValueError(
            f"lens: {what}{('R', 'Gr', 'Gb', 'B')[p]} row {n // MESH_COLS} column {n % MESH_COLS} is {t[p, n]}; {why}"
        )


def grey_card_statistics(geometry, applied, lens=None, seed: int = 1, frame: int = 0) -> Tuple[np.ndarray, np.ndarray]:
    """The statistics (cnt, sum), each (4, 48, 64) uint32, of an evenly lit grey card taken with
    ``applied`` programmed, as ``vexnar-workbench demo`` renders its grey card (seed and frame
    index as its ``--seed`` and frame; the demo uses frame 0): through the built-in lens, or with
    ``lens`` a calibration table, through the lens that table corrects. Pixels that reach 255 are
    left out of the counts. Deterministic: the same numbers as the workbench's."""
    g = _geometry(geometry)
    applied = _table(applied, "applied")
    falloff = None if lens is None else lens_falloff(lens)
    if isinstance(seed, bool) or not 0 <= int(seed) < 2**64:
        raise ValueError(f"seed: expected an unsigned 64-bit integer, got {seed!r}")
    left, top = _window(g)
    ew, eh = float(g.elem_width), float(g.elem_height)
    x0 = left + np.arange(STATS_COLS, dtype=np.float64) * g.elem_width  # (64,)
    y0 = top + np.arange(STATS_ROWS, dtype=np.float64) * g.elem_height  # (48,)
    X0 = np.broadcast_to(x0[None, :], (STATS_ROWS, STATS_COLS))
    Y0 = np.broadcast_to(y0[:, None], (STATS_ROWS, STATS_COLS))
    i = np.arange(g.elem_width // 2, dtype=np.float64)
    j = np.arange(g.elem_height // 2, dtype=np.float64)
    frame_bits = np.uint64((int(frame) & 0xFFFFFFFF) << 40)
    seed_bits = np.uint64(int(seed))
    cnt = np.zeros(STATS_SHAPE, np.uint32)
    sums = np.zeros(STATS_SHAPE, np.uint32)
    for c in range(4):

        def signal(px, py):
            lens_c = mesh_value_at(falloff[c], g, px, py) if falloff is not None else _built_in_lens(g, c, px, py)
            return _EXPOSURE * 1.0 * _SENSITIVITY[c] * lens_c * mesh_value_at(applied[c], g, px, py)

        s00, s10 = signal(X0, Y0), signal(X0 + ew, Y0)
        s01, s11 = signal(X0, Y0 + eh), signal(X0 + ew, Y0 + eh)
        dx = 1 if c in (GR, B) else 0
        dy = 1 if c in (GB, B) else 0
        fy = (2.0 * j + dy + 0.5) / eh
        fx = (2.0 * i + dx + 0.5) / ew
        for rows in range(0, STATS_ROWS, _ROWS_PER_BLOCK):  # a block of region rows at a time
            b = slice(rows, rows + _ROWS_PER_BLOCK)
            # Axes: region row, region column, pixel row j, pixel column i.
            py = Y0[b, :, None, None] + 2.0 * j[None, None, :, None] + dy
            px = X0[b, :, None, None] + 2.0 * i[None, None, None, :] + dx
            lft = s00[b, :, None, None] + (s01 - s00)[b, :, None, None] * fy[None, None, :, None]
            rgt = s10[b, :, None, None] + (s11 - s10)[b, :, None, None] * fy[None, None, :, None]
            mean = (lft + (rgt - lft) * fx[None, None, None, :]) * _REFLECTANCE * 1.0
            h = _mix64(
                seed_bits ^ frame_bits ^ (py.astype(np.uint32).astype(np.uint64) << np.uint64(20))
                ^ px.astype(np.uint32).astype(np.uint64)
            )
            mask = np.uint64(0x1FFFFF)
            noise = (
                (h & mask).astype(np.float64) + ((h >> np.uint64(21)) & mask).astype(np.float64)
                + ((h >> np.uint64(42)) & mask).astype(np.float64)
            ) * 2.0**-21 - 1.5
            v = np.floor(mean + 2.0 * noise * np.sqrt(_SHOT_NOISE * mean + _READ_NOISE) + 0.5)
            counted = v < 255.0  # a saturated pixel is not counted
            cnt[c, b] = np.count_nonzero(counted, axis=(2, 3)).astype(np.uint32)
            total = np.where(counted, np.maximum(v, 0.0), 0.0).astype(np.uint64).sum(axis=(2, 3))
            sums[c, b] = (total & np.uint64(0xFFFFFFFF)).astype(np.uint32)  # the sum wraps as a uint32 does
    return cnt, sums


def grey_card_residual(geometry, applied, out=None, lens=None, seed: int = 1) -> Residual:
    """The residual a grey card shows through ``out`` (an output table, or a stack of them; None:
    through ``applied`` as it is), the card rendered with ``applied`` programmed through the
    built-in lens or the one the calibration table ``lens`` corrects: the workbench demo's
    "grey_card" before (out None) and after, and each frame's "grey_card_after"."""
    cnt, sums = grey_card_statistics(geometry, applied, lens, seed)
    if out is None:
        return chroma_residual(geometry, cnt, sums, applied)
    o = np.asarray(out.gains if isinstance(out, Table) else out, dtype=np.float32)
    if o.ndim == 4:
        n = o.shape[0]
        return chroma_residual(geometry, np.broadcast_to(cnt, (n,) + STATS_SHAPE),
                               np.broadcast_to(sums, (n,) + STATS_SHAPE), applied, o)
    return chroma_residual(geometry, cnt, sums, applied, o)
