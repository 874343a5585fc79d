# SPDX-License-Identifier: BSD-2-Clause
"""The Estimator: the same bits as the C library, instances side by side and on threads, every
error path. Tests that need the instance API skip while the library lacks vexnar_ctx_create."""

import logging
import os
import subprocess
import sys
import threading
from pathlib import Path

import numpy as np
import pytest

import vexnar
from synthetic import CASES, GlobalApi, golden_inputs, read_golden

ONES = np.ones((4, 13, 17), np.float32)
STATS = np.zeros((4, 48, 64), np.uint32)


def words(a):
    return np.asarray(a, np.float32).reshape(-1).view(np.uint32)


def run_golden(est, case, inp):
    """golden_test.cpp's call sequence on one Estimator."""
    g = case.geometry
    out = [est.estimate(*inp.first, inp.applied, inp.base_a), est.estimate(*inp.second, inp.applied, inp.base_b)]
    est.configure(g.width, g.height, g.elem_w, g.elem_h, case.level)
    out.append(est.estimate(*inp.second, inp.applied, inp.base_b))
    return out


@pytest.mark.parametrize(
    "speed, word",
    [(None, 65536), (1.0, 65536), (0.5, 32768), (0.25, 16384), (1 / 65536, 1), (0.7 / 65536, 1), (3.5 / 65536, 4),
     (2.5 / 65536, 2), (np.float32(0.25), 16384),
     # An integer is the Q16 speed itself, as the C API and the workbench take it: 1 is the slowest.
     (1, 1), (16384, 16384), (65536, 65536), (np.uint32(16384), 16384), (np.int64(1), 1)]
)
def test_damping_speed_maps_to_the_q16_word(speed, word):
    got = vexnar.damping_word(speed)
    assert got == word and type(got) is int


@pytest.mark.parametrize("speed", [0, -0.5, 1.5, 2.0, 16384.0, float("nan"), float("inf"), 0.4 / 65536, "0.5", True,
                                   np.bool_(True), 65537, -1, np.uint64(2**40)])
def test_damping_outside_its_range_is_a_value_error(speed):
    with pytest.raises(ValueError, match="damping"):
        vexnar.damping_word(speed)


@pytest.mark.parametrize(
    "args, name",
    [((-1, 480, 10, 10, 8), "camif_width"), ((640, 2**32, 10, 10, 8), "camif_height"), ((640, 480, 1.5, 10, 8), "elem_width"),
     ((640, 480, 10, None, 8), "elem_height"), ((640, 480, 10, 10, 256), "thres_level"), ((640, 480, 10, 10, -1), "thres_level")],
)
def test_configuration_out_of_its_types_is_a_value_error_before_the_library(args, name):
    with pytest.raises(ValueError, match=name):
        vexnar.Estimator(*args)


class TestWithInstances:
    @pytest.mark.parametrize("case", CASES, ids=lambda c: c.name)
    def test_reproduces_the_golden_vectors(self, case):
        inp = golden_inputs(case)
        g = case.geometry
        with vexnar.Estimator(g.width, g.height, g.elem_w, g.elem_h, case.level) as est:
            outs = run_golden(est, case, inp)
        for k, (out, (rc, want)) in enumerate(zip(outs, read_golden(case))):
            assert rc == 0 and out.dtype == np.float32 and out.shape == (4, 13, 17)
            assert np.array_equal(words(out), want), f"estimation {k}"

    def test_instances_side_by_side_keep_their_own_state(self):
        """Two instances interleaved frame by frame, each giving its own golden bits, while the
        global interface runs a third case in between."""
        cases = [CASES[2], CASES[4]]
        inputs = [golden_inputs(c) for c in cases]
        ests = [vexnar.Estimator(c.geometry.width, c.geometry.height, c.geometry.elem_w, c.geometry.elem_h, c.level)
                for c in cases]
        api = GlobalApi()
        g = CASES[1].geometry
        assert api.init(g.width, g.height, g.elem_w, g.elem_h, CASES[1].level) == 0
        try:
            got = [[], []]
            for step in range(2):
                for k, (est, inp) in enumerate(zip(ests, inputs)):
                    frame, base = (inp.first, inp.base_a) if step == 0 else (inp.second, inp.base_b)
                    got[k].append(est.estimate(*frame, inp.applied, base))
                    other = golden_inputs(CASES[1])
                    api.entry(*other.first, other.applied, other.base_a)
            for k, c in enumerate(cases):
                want = read_golden(c)
                for j in range(2):
                    assert np.array_equal(words(got[k][j]), want[j][1]), (c.name, j)
        finally:
            api.deinit()
            for e in ests:
                e.close()

    def test_threads_give_the_serial_bits(self):
        inputs = {c.name: golden_inputs(c) for c in CASES}
        serial = {c.name: read_golden(c) for c in CASES}
        results, errors = {}, []

        def work(case):
            try:
                g = case.geometry
                with vexnar.Estimator(g.width, g.height, g.elem_w, g.elem_h, case.level) as est:
                    for _ in range(5):
                        results[case.name] = run_golden(est, case, inputs[case.name])
                        est.configure(g.width, g.height, g.elem_w, g.elem_h, case.level)
            except Exception as e:  # reported below
                errors.append(e)

        threads = [threading.Thread(target=work, args=(c,)) for c in CASES]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert errors == []
        for name, outs in results.items():
            for k, out in enumerate(outs):
                assert np.array_equal(words(out), serial[name][k][1]), (name, k)

    def test_bad_arrays_are_value_errors_naming_the_argument(self):
        good = dict(cnt=STATS, sum=STATS, applied=ONES, base=ONES)
        bad = [
            ("cnt", np.full((4, 48, 64), -1, np.int32), r"integers 0 to 4294967295, got -1 at \[0, 0, 0\]"),
            ("sum", np.zeros((4, 64, 48), np.uint32), r"\(4, 48, 64\)"),
            ("applied", ONES.astype(np.complex64), "real gains"),
            ("base", ONES[:, :12], r"\(4, 13, 17\)"),
            ("base", ONES.tolist()[:3], r"\(4, 13, 17\), got shape \(3, 13, 17\)"),
            ("applied", [["x"] * 17] * 13 * 4, "float"),
        ]
        with vexnar.Estimator(640, 480, 10, 10, 8) as est:
            for arg, value, expected in bad:
                with pytest.raises(ValueError, match=f"^{arg}: expected.*{expected}"):
                    est.estimate(**{**good, arg: value})

    def test_return_codes_are_exceptions(self):
        with pytest.raises(vexnar.BadParamError) as e:
            vexnar.Estimator(640, 480, 11, 10, 8)  # 64 regions of 11 do not fit in 640
        assert e.value.code == -3
        with vexnar.Estimator(640, 480, 10, 10, 8) as est:
            bad = ONES.copy()
            bad[1, 3, 4] = 0.0
            with pytest.raises(vexnar.BadParamError):
                est.estimate(STATS + 25, STATS + 25 * 25, bad, ONES)
            with pytest.raises(vexnar.BadParamError):
                est.configure(0, 480, 10, 10, 8)
            assert est.config["camif_width"] == 640  # a rejected configuration changes nothing
            spiky = ONES.copy()
            spiky[0, 6, 8] = 100.0  # the output would hold a gain of 8 or more
            with pytest.raises(vexnar.BadOutputTableError) as e:
                est.estimate(STATS + 25, STATS + 25 * 25, ONES, spiky)
            assert e.value.code == -4 and e.value.table.shape == (4, 13, 17) and np.nanmax(e.value.table) >= 8
        with pytest.raises(ValueError, match="closed"):
            est.estimate(STATS, STATS, ONES, ONES)
        est.close()  # twice is harmless

    def test_damping_speed_one_gives_the_undamped_bits_and_the_setting_can_change(self):
        case = CASES[2]
        inp = golden_inputs(case)
        g = case.geometry
        with vexnar.Estimator(g.width, g.height, g.elem_w, g.elem_h, case.level, damping=1.0) as est:
            assert np.array_equal(words(est.estimate(*inp.first, inp.applied, inp.base_a)), read_golden(case)[0][1])
            assert est.damping == 65536
            est.damping = 0.25
            assert est.damping == 16384
            est.reset_damping()
            est.estimate(*inp.first, inp.applied, inp.base_a)


def damped_pair(case, damping, between=None):
    """Frames A then B of a golden case on one Estimator, both with base A (so that the base
    reference an instance keeps from its first frame plays no part); `between(est)` runs in
    between."""
    inp = golden_inputs(case)
    g = case.geometry
    with vexnar.Estimator(g.width, g.height, g.elem_w, g.elem_h, case.level, damping=damping) as est:
        est.estimate(*inp.first, inp.applied, inp.base_a)
        if between is not None:
            between(est)
        return est.estimate(*inp.second, inp.applied, inp.base_a)


def fresh_b(case):
    inp = golden_inputs(case)
    g = case.geometry
    with vexnar.Estimator(g.width, g.height, g.elem_w, g.elem_h, case.level) as est:
        return est.estimate(*inp.second, inp.applied, inp.base_a)


class TestDamping:
    CASE = CASES[2]

    def test_configure_restarts_the_filter(self):
        """Frame A, configure, frame B: B as a fresh undamped instance gives it, as the docstring
        of configure promises. Damping does act on B without the configure, so the comparison
        can tell."""
        g = self.CASE.geometry
        again = lambda est: est.configure(g.width, g.height, g.elem_w, g.elem_h, self.CASE.level)  # noqa: E731
        assert np.array_equal(words(damped_pair(self.CASE, 16384, again)), words(fresh_b(self.CASE)))
        assert not np.array_equal(words(damped_pair(self.CASE, 16384)), words(damped_pair(self.CASE, None)))

    def test_reset_restarts_the_filter_and_keeps_the_base_reference(self):
        reset = lambda est: est.reset_damping()  # noqa: E731
        assert np.array_equal(words(damped_pair(self.CASE, 16384, reset)), words(damped_pair(self.CASE, None)))

    @pytest.mark.parametrize("q16, fraction", [(16384, 0.25), (32768, 0.5), (1, 1 / 65536), (65536, 1.0), (65536, None)])
    def test_an_integer_is_the_q16_speed_and_a_float_the_fraction(self, q16, fraction):
        assert np.array_equal(words(damped_pair(self.CASE, q16)), words(damped_pair(self.CASE, fraction)))
        with vexnar.Estimator(640, 480, 10, 10, 8, damping=fraction) as est:
            assert est.damping == q16 and type(est.damping) is int
            est.damping = q16
            assert est.damping == q16

    def test_damping_one_is_the_slowest_speed_not_off(self):
        assert not np.array_equal(words(damped_pair(self.CASE, 1)), words(damped_pair(self.CASE, None)))


class TestArrayLikes:
    """Arguments are converted as numpy converts them: tables by numpy.asarray(x, dtype=float32),
    statistics from integers or integral floats within 0 to 2^32 - 1; the bits are those of the
    uint32 / float32 arrays."""

    CASE = CASES[2]

    @pytest.mark.parametrize(
        "convert",
        [
            lambda cnt, sums, applied, base: (cnt.tolist(), sums.tolist(), applied.gains.tolist(), base.gains.tolist()),
            lambda cnt, sums, applied, base: (cnt.astype(np.int64), sums.astype(np.float64),
                                              applied.gains.astype(np.float64), base.gains.astype(">f4")),
            lambda cnt, sums, applied, base: (cnt.astype(np.uint16 if cnt.max() < 2**16 else np.uint64), sums,
                                              applied, np.asfortranarray(base.gains)),
        ],
        ids=["lists", "int64-float64-bigendian", "narrow-and-fortran"],
    )
    def test_array_likes_give_the_same_bits(self, convert):
        inp = golden_inputs(self.CASE)
        g = self.CASE.geometry
        with vexnar.Estimator(g.width, g.height, g.elem_w, g.elem_h, self.CASE.level) as est:
            got = est.estimate(*convert(*inp.first, inp.applied, inp.base_a))
        assert np.array_equal(words(got), read_golden(self.CASE)[0][1])

    @pytest.mark.parametrize(
        "value, shown",
        [(-1, "-1"), (2**32, "4294967296"), (0.5, "0.5"), (float("nan"), "nan"), (float("inf"), "inf"),
         (-0.25, "-0.25"), (2.0**32, "4294967296.0")],
    )
    def test_statistics_out_of_range_or_fractional_are_refused(self, value, shown):
        stats = np.zeros((4, 48, 64))
        stats[1, 2, 3] = value
        with vexnar.Estimator(640, 480, 10, 10, 8) as est:
            with pytest.raises(ValueError, match=rf"^sum: expected integers 0 to 4294967295, got .*{shown}.* at \[1, 2, 3\]"):
                est.estimate(STATS, stats, ONES, ONES)

    @pytest.mark.parametrize("value", [np.ones((4, 48, 64), bool), np.full((4, 48, 64), "1"),
                                       np.array([[[None] * 64] * 48] * 4)])
    def test_statistics_that_are_not_numbers_are_refused(self, value):
        with vexnar.Estimator(640, 480, 10, 10, 8) as est:
            with pytest.raises(ValueError, match=r"^cnt: expected integers 0 to 4294967295 \(an integer or float array\)"):
                est.estimate(value, STATS, ONES, ONES)


def test_errors_carry_the_librarys_reason():
    e = vexnar.errors.error_for(-3, "vexnar_ctx_estimate", "base: gain at node 220 of B is 0")
    assert str(e) == "vexnar_ctx_estimate: VEXNAR_BAD_PARAM (-3): base: gain at node 220 of B is 0"
    assert e.reason == "base: gain at node 220 of B is 0" and e.code == -3


def test_a_refusal_names_the_librarys_reason_where_the_library_gives_one():
    lib, _ = vexnar._library.load()
    if not hasattr(lib, "vexnar_ctx_last_error"):
        pytest.skip("SKIPPED LOUDLY: this libvexnar has no vexnar_ctx_last_error, so refusals carry no reason")
    with vexnar.Estimator(640, 480, 10, 10, 8) as est:
        bad = ONES.copy()
        bad[3, 12, 16] = 0.0
        with pytest.raises(vexnar.BadParamError) as e:
            est.estimate(STATS + 25, STATS + 625, ONES, bad)
        assert e.value.reason and "base" in e.value.reason and str(e.value).endswith(e.value.reason)
        with pytest.raises(vexnar.BadParamError) as e:
            est.configure(640, 480, 11, 10, 8)
        assert e.value.reason and "elem_width" in e.value.reason


def gives_reasons() -> bool:
    return hasattr(vexnar._library.load()[0], "vexnar_ctx_last_error")


def test_a_refused_creation_carries_the_librarys_reason():
    """There is no instance to ask afterwards: the reason comes through the instance's sink, or,
    from a library that gives none, the package names the geometry rule."""
    if gives_reasons():
        want = r"^vexnar_ctx_create_ex: VEXNAR_BAD_PARAM \(-3\): cfg: 64 x elem_width exceeds camif_width \(64 x 11 = 704 > 640\)$"
    else:
        want = r"^vexnar_ctx_create: VEXNAR_BAD_PARAM \(-3\): the library refuses this geometry: the 64 x 48 statistics"
    with pytest.raises(vexnar.BadParamError, match=want) as e:
        vexnar.Estimator(640, 480, 11, 10, 8)
    assert e.value.code == -3


def test_the_librarys_lines_go_to_the_vexnar_logger_not_to_stderr(caplog):
    if not gives_reasons():
        pytest.skip("SKIPPED LOUDLY: this libvexnar writes no refusal lines, so there is no sink to test")
    with caplog.at_level(logging.DEBUG, logger="vexnar"):
        with vexnar.Estimator(640, 480, 10, 10, 8) as est:
            assert any(r.levelno == logging.DEBUG and "cfg: camif 480x640" in r.getMessage() for r in caplog.records)
            caplog.clear()
            bad = ONES.copy()
            bad[3, 12, 16] = 0.0
            with pytest.raises(vexnar.BadParamError) as e:
                est.estimate(STATS + 25, STATS + 625, ONES, bad)
    warnings = [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING]
    assert len(warnings) == 1 and warnings[0].endswith(e.value.reason)
    # Unconfigured, Python's logging shows none of them: the exception says it all.
    code = ("import vexnar, numpy as np\n"
            "e = vexnar.Estimator(640, 480, 10, 10, 8)\n"
            "try: e.configure(640, 480, 11, 10, 8)\n"
            "except vexnar.BadParamError as x: print(x)\n"
            "try: vexnar.Estimator(640, 480, 11, 10, 8)\n"
            "except vexnar.BadParamError as x: print(x)\n")
    env = dict(os.environ, PYTHONPATH=str(Path(vexnar.__file__).resolve().parents[1]))
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env)
    assert r.returncode == 0 and r.stderr == ""
    assert r.stdout.count("64 x elem_width exceeds camif_width") == 2


def test_mode_and_damping_are_the_instances_own():
    """The properties ask the instance (vexnar_ctx_get_mode, vexnar_ctx_get_damping): a setting
    changed through the C API directly shows, where a copy kept by the Estimator would not."""
    lib, _ = vexnar._library.load()
    if not hasattr(lib, "vexnar_ctx_get_damping"):
        pytest.skip("SKIPPED LOUDLY: this libvexnar has no vexnar_ctx_get_damping; the properties give what was set")
    with vexnar.Estimator(640, 480, 10, 10, 8, damping=16384, mode="robust") as est:
        assert (est.damping, est.mode) == (16384, vexnar.MODE_ROBUST)
        assert lib.vexnar_ctx_set_damping(est._ctx, 100) == 0
        assert lib.vexnar_ctx_set_mode(est._ctx, vexnar.MODE_DEFINED) == 0
        assert (est.damping, est.mode) == (100, vexnar.MODE_DEFINED)
