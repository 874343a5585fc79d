# SPDX-License-Identifier: BSD-2-Clause
"""vexnar.metrics and the batch calls: the workbench's figures on the workbench's own runs, and
the definitions on small frames made by hand.

The workbench writes its figures rounded (percentages to 3 decimals, colour gains to 6, both
halves away from zero); the package's unrounded figures, rounded the same way, must give exactly
the numbers it wrote. The package computes them with the workbench's operations in its order, so
agreement is exact before the rounding too; the rounding is only what the JSON holds."""

import json
import math
import subprocess

import numpy as np
import pytest

import vexnar
from vexnar import metrics as M

GEO = (640, 480, 10, 10)
GEO_ARGS = ["--frame", "640x480", "--region", "10x10"]


def rounded(v, scale=1000.0):
    """The workbench's rounding: std::round(v * scale) / scale; None for NaN, as its JSON has null."""
    if math.isnan(v):
        return None
    x = v * scale
    t = math.trunc(x)
    if abs(x - t) >= 0.5:
        t += 1 if x > 0 else -1
    return t / scale


def residual_json(r, k=None):
    """A (frame of a) Residual as the workbench writes it."""
    pick = (lambda a: a) if k is None else (lambda a: a[k])
    rg, bg = pick(r.rg_pct), pick(r.bg_pct)
    return {
        "rg_worst_pct": rounded(float(pick(r.rg_worst))),
        "bg_worst_pct": rounded(float(pick(r.bg_worst))),
        "rg_corner_pct": {c: rounded(float(v)) for c, v in zip(M.CORNERS, rg)},
        "bg_corner_pct": {c: rounded(float(v)) for c, v in zip(M.CORNERS, bg)},
        "usable_regions": int(pick(r.usable_regions)),
    }


def stability_json(s):
    return {
        "pairs": s.pairs,
        "tables": s.tables,
        "inner_mean_pct": rounded(s.inner_mean_pct),
        "inner_max_pct": rounded(s.inner_max_pct),
        "edge_mean_pct": rounded(s.edge_mean_pct),
        "edge_max_pct": rounded(s.edge_max_pct),
        "centre_rg": {"lowest": rounded(s.centre_lo.rg, 1e6), "highest": rounded(s.centre_hi.rg, 1e6),
                      "drift_pct": rounded(s.centre_rg_pct)},
        "centre_bg": {"lowest": rounded(s.centre_lo.bg, 1e6), "highest": rounded(s.centre_hi.bg, 1e6),
                      "drift_pct": rounded(s.centre_bg_pct)},
    }


def summary_json(s):
    return {"frames": s.frames, "rg_abs_worst_mean_pct": rounded(s.rg_mean), "rg_abs_worst_max_pct": rounded(s.rg_max),
            "bg_abs_worst_mean_pct": rounded(s.bg_mean), "bg_abs_worst_max_pct": rounded(s.bg_max)}


def run(workbench, *args):
    r = subprocess.run([str(workbench), *map(str, args)], capture_output=True, text=True)
    assert r.returncode == 0, r.stdout + r.stderr
    return r


@pytest.fixture(scope="module", params=["built-in lens", "calibration table", "window off the frame's corner"])
def demo(request, workbench, tmp_path_factory):
    """A closed-loop demo (each frame rendered through the previous output): with the built-in lens,
    with a lens given by a calibration table (the built-in demo's base table serves as one), and
    with odd regions in a window that does not start at the frame's corner (720x500, 11x10
    regions: the window starts at pixel 8, 10)."""
    out = tmp_path_factory.mktemp("demo")
    geo, extra = GEO, []
    if request.param == "calibration table":
        first = tmp_path_factory.mktemp("first")
        run(workbench, "demo", "--out", first, "--frames", 1, *GEO_ARGS)
        extra = ["--lens", first / "base.csv"]
    if request.param == "window off the frame's corner":
        geo = (720, 500, 11, 10)
    geo_args = ["--frame", f"{geo[0]}x{geo[1]}", "--region", f"{geo[2]}x{geo[3]}"]
    run(workbench, "demo", "--out", out, "--frames", 4, *geo_args, "--closed-loop", "--seed", 5, *extra)
    lens = vexnar.read_table(extra[1]) if extra else None
    return out, json.loads((out / "summary.json").read_text()), lens, geo


def test_scene_residuals_before_and_after_are_the_workbenchs(demo):
    out, summary, _, geo = demo
    st = vexnar.Recording(out / "frames").stack()
    before = M.chroma_residual(geo, st.cnt, st.sum, st.applied)
    after = M.chroma_residual(geo, st.cnt, st.sum, st.applied, st.out)
    assert len(summary["frames"]) == 4 and summary["geometry"] == list(geo)
    for k, f in enumerate(summary["frames"]):
        assert residual_json(before, k) == f["scene_before"], k
        assert residual_json(after, k) == f["scene_after"], k
    assert summary_json(M.residual_summary(before)) == summary["scene_every_frame"]["before"]
    assert summary_json(M.residual_summary(after)) == summary["scene_every_frame"]["after"]


def test_grey_card_residuals_for_the_known_lens_are_the_workbenchs(demo):
    out, summary, lens, geo = demo
    applied = vexnar.read_table(out / "applied.csv")  # the table the card was rendered through
    outs = vexnar.Recording(out / "frames").stack().out
    seed = summary["seed"]
    assert residual_json(M.grey_card_residual(geo, applied, lens=lens, seed=seed)) == summary["grey_card"]["before"]
    every = M.grey_card_residual(geo, applied, outs, lens=lens, seed=seed)
    for k, f in enumerate(summary["frames"]):
        assert residual_json(every, k) == f["grey_card_after"], k
    assert residual_json(every, 3) == summary["grey_card"]["after"]
    assert summary_json(M.residual_summary(every)) == summary["grey_card_every_frame_after"]


def test_frame_to_frame_change_and_centre_drift_are_the_workbenchs(demo):
    out, summary, _, _ = demo
    outs = vexnar.Recording(out / "frames").stack().out
    assert stability_json(M.stability(outs)) == summary["stability"]
    for k, f in enumerate(summary["frames"]):
        c = M.centre_gains(outs[k])
        assert {"rg": rounded(c.rg, 1e6), "bg": rounded(c.bg, 1e6)} == f["centre_gains"]
        want = f["change_from_previous"]
        assert (want is None) == (k == 0)
        if k > 0:
            assert stability_json(M.change(outs[k - 1], outs[k])) == want, k


def test_replaying_a_recording_in_one_batch_gives_the_workbenchs_replay(workbench, demo, tmp_path):
    """estimate_recording over the demo's frames: the device's outputs bit for bit, and the
    replay summary's figures from the stacked results."""
    out, _, _, geo = demo
    run(workbench, "replay", out / "frames", "--frame", f"{geo[0]}x{geo[1]}", "--region", f"{geo[2]}x{geo[3]}",
        "--thres", 8, "--out", tmp_path / "replayed")
    lines = [json.loads(x) for x in (tmp_path / "replayed" / "summary.jsonl").read_text().splitlines()]
    rec = vexnar.Recording(out / "frames")
    st = rec.stack()
    with vexnar.Estimator(*geo, thres_level=8) as est:
        batch = est.estimate_recording(rec)
    assert batch.tables.shape == (4, 4, 13, 17) and batch.tables.dtype == np.float32
    assert batch.rc.tolist() == [0] * 4 and batch.indices.tolist() == [0, 1, 2, 3] and batch.ok.all()
    assert np.array_equal(batch.tables.view(np.uint32), st.out.view(np.uint32))
    after = M.chroma_residual(geo, st.cnt, st.sum, st.applied, batch.tables)
    for k, line in enumerate(lines):
        assert line["frame"] == k and line["rc"] == 0
        assert residual_json(after, k) == line["residual_after"]
        if k > 0:
            assert stability_json(M.change(batch.tables[k - 1], batch.tables[k])) == line["change_from_previous"]


# ---- the batch calls on their own ------------------------------------------------------------


def small_recording(tmp_path, bad_frame=None):
    """Four frames of a flat grey scene, frame bad_frame with a base the library refuses."""
    ones = np.ones((4, 13, 17), np.float32)
    rng = np.random.default_rng(3)
    for index in range(4):
        cnt = np.full((4, 48, 64), 25, np.uint32)
        sums = (cnt * rng.integers(90, 110, (4, 48, 64))).astype(np.uint32)
        base = ones.copy()
        if index == bad_frame:
            base[2, 6, 8] = 0.0
        vexnar.write_frame(tmp_path, index, cnt, sums, ones, base)
    return vexnar.Recording(tmp_path)


@pytest.mark.parametrize("damping", [None, 16384])
def test_a_batch_is_the_frames_one_by_one_with_nan_where_a_frame_failed(tmp_path, damping):
    rec = small_recording(tmp_path, bad_frame=2)
    with vexnar.Estimator(*GEO, 8, damping=damping) as est:
        batch = est.estimate_recording(rec)
    assert batch.rc.tolist() == [0, 0, -3, 0] and batch.ok.tolist() == [True, True, False, True]
    assert np.isnan(batch.tables[2]).all() and not np.isnan(batch.tables[[0, 1, 3]]).any()
    with vexnar.Estimator(*GEO, 8, damping=damping) as est:
        one_by_one = []
        for f in rec:
            try:
                one_by_one.append(est.estimate(f.cnt, f.sum, f.applied, f.base))
            except vexnar.BadParamError:
                one_by_one.append(np.full((4, 13, 17), np.nan, np.float32))
    assert np.array_equal(batch.tables.view(np.uint32), np.stack(one_by_one).view(np.uint32))
    st = rec.stack()
    with vexnar.Estimator(*GEO, 8, damping=damping) as est:
        frames = est.estimate_frames(st.cnt, st.sum, np.ones((4, 13, 17)), st.base)  # one applied for all
    assert frames.indices is None and frames.rc.tolist() == batch.rc.tolist()
    assert np.array_equal(frames.tables.view(np.uint32), batch.tables.view(np.uint32))
    # The failed frame is left out of the change, as the workbench leaves it out.
    kept = batch.tables[[0, 1, 3]]
    assert M.stability(batch.tables) == M.stability(kept) and M.stability(kept)[4:6] == (2, 3)
    assert np.isnan(M.chroma_residual(GEO, st.cnt, st.sum, st.applied, batch.tables).rg_worst[2])


def test_a_stack_of_any_layout_gives_the_frames_one_by_one(tmp_path):
    """A C-contiguous uint32 stack is read in place; any other layout or integer type is
    converted first, to the same bits."""
    st = small_recording(tmp_path).stack()
    with vexnar.Estimator(*GEO, 8, damping=16384) as est:
        want = np.stack([est.estimate(st.cnt[k], st.sum[k], st.applied[k], st.base[k]) for k in range(4)])
    wide = np.zeros((8, 4, 48, 64), np.uint32)
    wide[::2] = st.cnt
    layouts = {
        "in place": (st.cnt, st.sum),
        "every other frame of a larger stack": (wide[::2], st.sum),
        "Fortran order": (np.asfortranarray(st.cnt), np.asfortranarray(st.sum)),
        "big-endian": (st.cnt.astype(">u4"), st.sum.astype(">u4")),
        "int64": (st.cnt.astype(np.int64), st.sum.astype(np.int64)),
    }
    for name, (cnt, sums) in layouts.items():
        with vexnar.Estimator(*GEO, 8, damping=16384) as est:
            got = est.estimate_frames(cnt, sums, st.applied, st.base)
        assert np.array_equal(got.tables.view(np.uint32), want.view(np.uint32)), name
        assert got.tables.flags.c_contiguous, name


@pytest.mark.parametrize("mode", ["defined", "temporal"])
def test_sequences_side_by_side_are_each_sequence_on_a_new_instance(tmp_path, mode):
    """Each sequence in order on an instance of its own, whatever the threads: the Batches are those
    of estimate_frames on a new Estimator, in the list's order, and the caller's Estimator is left
    as it was."""
    stacks = []
    for k, bad in enumerate([None, 1, None]):
        (tmp_path / str(k)).mkdir()
        st = small_recording(tmp_path / str(k), bad_frame=bad).stack()
        n = 4 - k  # sequences of different lengths
        stacks.append((st.cnt[:n], st.sum[:n], st.applied[:n], st.base[:n]))
    fresh = []
    for s in stacks:
        with vexnar.Estimator(*GEO, 8, damping=16384, mode=mode) as est:
            fresh.append(est.estimate_frames(*s))
    with vexnar.Estimator(*GEO, 8, damping=16384, mode=mode) as est:
        est.estimate(*(a[0] for a in stacks[2]))
        for threads in (1, 3):
            got = est.estimate_sequences(stacks, threads=threads)
            assert [b.rc.tolist() for b in got] == [b.rc.tolist() for b in fresh], threads
            for b, f in zip(got, fresh):
                assert np.array_equal(b.tables.view(np.uint32), f.tables.view(np.uint32)), threads
        # Its damping filter carried on from its own last frame, untouched by the sequences.
        with vexnar.Estimator(*GEO, 8, damping=16384, mode=mode) as ref:
            ref.estimate(*(a[0] for a in stacks[2]))
            assert np.array_equal(est.estimate(*(a[1] for a in stacks[2])).view(np.uint32),
                                  ref.estimate(*(a[1] for a in stacks[2])).view(np.uint32))
        with pytest.raises(ValueError, match=r"^sequences\[1\]: expected \(cnt, sum, applied, base\)"):
            est.estimate_sequences([stacks[0], stacks[1][:3]])


@pytest.mark.parametrize(
    "args, problem",
    [
        (lambda st: (st.cnt[0], st.sum, st.applied, st.base), r"^cnt: expected statistics of shape \(frames, 4, 48, 64\)"),
        (lambda st: (st.cnt, st.sum[:3], st.applied, st.base), r"^sum: expected .*\(4, 4, 48, 64\), got shape \(3, 4, 48, 64\)"),
        (lambda st: (st.cnt, st.sum, st.applied[:2], st.base), r"^applied: expected one table"),
        (lambda st: (st.cnt, -1 * st.sum.astype(np.int64), st.applied, st.base), r"^sum: expected integers"),
    ],
)
def test_a_batch_of_the_wrong_shape_is_refused_before_any_frame_runs(tmp_path, args, problem):
    st = small_recording(tmp_path).stack()
    with vexnar.Estimator(*GEO, 8, damping=16384) as est:
        with pytest.raises(ValueError, match=problem):
            est.estimate_frames(*args(st))


# ---- the definitions on frames made by hand ----------------------------------------------------


def flat_frame(level=100.0):
    cnt = np.full((4, 48, 64), 25, np.uint32)
    return cnt, (cnt * np.uint32(level)).astype(np.uint32)


def test_a_flat_frame_has_no_residual_and_one_corner_shows_its_own():
    cnt, sums = flat_frame()
    ones = np.ones((4, 13, 17), np.float32)
    r = M.chroma_residual(GEO, cnt, sums, ones)
    assert r.rg_pct.tolist() == [0.0] * 4 and r.bg_worst == 0.0 and r.usable_regions == 3072
    sums[0, :6, :8] *= 2  # R doubled in the top-left zone: R/G there is +100 %
    sums[3, 42:, 56:] //= 2  # B halved in the bottom-right one: B/G -50 %
    r = M.chroma_residual(GEO, cnt, sums, ones)
    assert r.rg_pct.tolist() == [100.0, 0.0, 0.0, 0.0] and r.rg_worst == 100.0
    assert r.bg_pct.tolist() == [0.0, 0.0, 0.0, -50.0] and r.bg_worst == -50.0
    # Programming a table with R halved everywhere in place of the applied one halves R/G
    # everywhere: the corner against the centre is unchanged.
    half = ones.copy()
    half[0] = 0.5
    assert M.chroma_residual(GEO, cnt, sums, ones, half).rg_pct.tolist() == [100.0, 0.0, 0.0, 0.0]


def test_regions_that_lost_pixels_are_left_out_and_an_empty_zone_is_nan():
    cnt, sums = flat_frame()
    ones = np.ones((4, 13, 17), np.float32)
    cnt[1, :6, :8] = 24  # 24 of 25 sites: below 99 %
    r = M.chroma_residual(GEO, cnt, sums, ones)
    assert math.isnan(r.rg_pct[0]) and r.rg_pct[1:].tolist() == [0.0] * 3 and r.rg_worst == 0.0
    assert r.usable_regions == 3072 - 48
    cnt[:, 21:27, 28:36] = 0  # no usable centre: every corner is NaN
    r = M.chroma_residual(GEO, cnt, sums, ones)
    assert np.isnan(r.rg_pct).all() and math.isnan(r.rg_worst)


@pytest.mark.parametrize("counted, usable", [(100, True), (99, True), (98, False), (0, False)])
def test_a_region_is_usable_with_99_percent_of_its_pixels_in_every_channel(counted, usable):
    geo = (1280, 960, 20, 20)  # 10 x 10 sites of each channel per region
    cnt = np.full((4, 48, 64), 100, np.uint32)
    sums = cnt * np.uint32(50)
    cnt[2, 5, 7] = counted
    r = M.chroma_residual(geo, cnt, sums, np.ones((4, 13, 17), np.float32))
    assert r.usable_regions == 3072 - (not usable)


def test_a_zone_takes_the_median_of_its_regions():
    cnt, sums = flat_frame()
    ones = np.ones((4, 13, 17), np.float32)
    sums[0, 0, :8] *= 3  # 8 of 48 regions with R tripled, 40 unchanged: the median is unchanged
    assert M.chroma_residual(GEO, cnt, sums, ones).rg_pct[0] == 0.0
    sums[0, 1:3, :8] *= 3  # 24 of 48: the median is the mean of the middle two, 1 and 3
    assert M.chroma_residual(GEO, cnt, sums, ones).rg_pct[0] == 100.0


def test_an_empty_stack_gives_empty_figures():
    empty = np.zeros((0, 4, 48, 64), np.uint32)
    r = M.chroma_residual(GEO, empty, empty, np.ones((4, 13, 17), np.float32))
    assert r.rg_pct.shape == (0, 4) and r.rg_worst.shape == (0,)
    s = M.residual_summary(r)
    assert s.frames == 0 and math.isnan(s.rg_mean) and s.rg_max == 0.0
    assert M.stability(np.zeros((0, 4, 13, 17), np.float32)).pairs == 0


def test_stability_of_tables_made_by_hand():
    t = np.ones((3, 4, 13, 17), np.float32)
    t[1, 0, 6, 8] = 1.25  # frame 1: R/G +25 % at the centre node (an inner node)
    t[2, 3, 0, 0] = 2.0  # frame 2: back at the centre; B/G doubled at a corner (an edge node)
    s = M.stability(t)
    assert s.pairs == 2 and s.tables == 3 and s.inner_max_pct == 25.0 and s.edge_max_pct == 100.0
    assert s.inner_mean_pct == (25.0 + 20.0) / (165 * 2 * 2) and s.edge_mean_pct == 100.0 / (56 * 2 * 2)
    assert s.centre_lo == (1.0, 1.0) and s.centre_hi == (1.25, 1.0)
    assert s.centre_rg_pct == 25.0 and s.centre_bg_pct == 0.0
    assert M.stability(t[:1]) == M.Stability(0.0, 0.0, 0.0, 0.0, 0, 1, (1.0, 1.0), (1.0, 1.0), 0.0, 0.0)
    assert M.stability(t[1]) == M.stability(t[1:2]) and M.stability(t[1]).centre_hi == (1.25, 1.0)  # one table
    with pytest.raises(ValueError, match="^tables: expected"):
        M.stability(t[0, :2])
    assert M.change(t[0], t[1]).inner_max_pct == 25.0


def test_a_zero_gain_gives_nan_figures_not_an_exception():
    t = np.ones((2, 4, 13, 17), np.float32)
    t[1, 1:3, 6, 8] = 0.0  # both greens zero at the centre node: R/G and B/G there are 1 / 0
    s = M.stability(t)
    assert s.pairs == 1 and s.tables == 2 and math.isinf(s.centre_hi.rg) and math.isinf(s.centre_rg_pct)
    assert math.isinf(s.inner_max_pct) and s.edge_max_pct == 0.0
    t[:, :, 6, 8] = 0.0  # every plane: 0 / 0 in both tables
    s = M.stability(t)
    assert math.isnan(s.centre_lo.rg) and math.isnan(s.centre_rg_pct) and math.isnan(s.inner_mean_pct)


@pytest.mark.parametrize("bad", [np.nan, np.inf, -np.inf])
@pytest.mark.parametrize("which", ["replacement", "applied"])
def test_a_table_with_a_gain_that_is_not_finite_gives_nan_alone_as_in_a_stack(bad, which):
    cnt, sums = flat_frame()
    tables = {"applied": np.ones((4, 13, 17), np.float32), "replacement": np.ones((4, 13, 17), np.float32)}
    tables[which][0, 0, 0] = bad
    alone = M.chroma_residual(GEO, cnt, sums, tables["applied"], tables["replacement"])
    stacked = M.chroma_residual(GEO, cnt[None], sums[None], tables["applied"][None], tables["replacement"][None])
    assert np.isnan(alone.rg_pct).all() and math.isnan(alone.bg_worst) and alone.usable_regions == 0
    for field in M.Residual._fields:
        assert np.array_equal(np.asarray(getattr(alone, field))[None], getattr(stacked, field), equal_nan=True), field
    assert M.chroma_residual(GEO, cnt, sums, tables["applied"]).rg_pct.tolist() == [0.0] * 4  # before: no table


def test_lens_falloff_and_its_refusal():
    cal = np.ones((4, 13, 17), np.float32)
    cal[:, 0, 0] = 4.0
    cal[1] *= 2  # a plane's scale does not matter: each is normalised to its centre
    f = M.lens_falloff(cal)
    assert f[:, 0, 0].tolist() == [0.25] * 4 and f[:, 6, 8].tolist() == [1.0] * 4
    cal[3, 12, 16] = 0
    with pytest.raises(ValueError, match="^lens: B row 12 column 16 is 0.0; a calibration table's gains must be"):
        M.lens_falloff(cal)
    cal[3, 12, 16] = 1e-40  # finite and positive, but its inverse is not
    with pytest.raises(ValueError, match=r"^lens: the lens's fall-off \(the table's inverse, 1 at the centre\) at B row 12 "
                                         "column 16 is inf; the calibration table's gains span too wide"):
        M.lens_falloff(cal)


@pytest.mark.parametrize("geometry", [(640, 480, 11, 10), (640, 480), "640x480", (640, 480, 0, 10)])
def test_a_geometry_the_regions_do_not_fit_is_a_value_error(geometry):
    cnt, sums = flat_frame()
    with pytest.raises(ValueError, match="^geometry: "):
        M.chroma_residual(geometry, cnt, sums, np.ones((4, 13, 17), np.float32))


def test_an_estimators_geometry_serves_the_metrics():
    cnt, sums = flat_frame()
    with vexnar.Estimator(*GEO, 8) as est:
        assert est.geometry == GEO
        assert M.chroma_residual(est, cnt, sums, np.ones((4, 13, 17))).usable_regions == 3072


@pytest.mark.parametrize("module", [vexnar, M], ids=["vexnar", "metrics"])
def test_every_public_name_says_what_it_is(module):
    """help() shows a docstring for every public function and class."""
    missing = [n for n in module.__all__ if not n.startswith("__") and callable(getattr(module, n))
               and not (getattr(module, n).__doc__ or "").strip()]
    assert missing == []


def test_a_batch_is_one_sequence_while_other_threads_use_the_estimator(tmp_path):
    """Calls from other threads on the same Estimator land before or after a batch, never between
    its frames: here a thread restarts the damping filter without pause, which before the batch
    changes nothing (the batch starts from a restarted filter anyway) and between its frames would
    change every frame after."""
    import threading

    rec = small_recording(tmp_path)
    with vexnar.Estimator(*GEO, 8, damping=16384) as est:
        want = est.estimate_recording(rec).tables.view(np.uint32)
    with vexnar.Estimator(*GEO, 8, damping=16384) as est:
        stop = threading.Event()

        def meddle():
            while not stop.is_set():
                est.reset_damping()

        t = threading.Thread(target=meddle)
        t.start()
        try:
            for _ in range(20):
                est.reset_damping()
                assert np.array_equal(est.estimate_recording(rec).tables.view(np.uint32), want)
        finally:
            stop.set()
            t.join()
