# SPDX-License-Identifier: BSD-2-Clause
"""The Estimator: the same bits as the C library, instances side by side and on threads, every
error path. Tests that need the instance API skip while the library lacks vexnar_ctx_create."""

import threading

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
    "speed, word", [(None, 65536), (1, 65536), (1.0, 65536), (0.5, 32768), (0.25, 16384), (1 / 65536, 1),
                    (0.7 / 65536, 1), (3.5 / 65536, 4), (2.5 / 65536, 2)]
)
def test_damping_speed_maps_to_the_q16_word(speed, word):
    assert vexnar.damping_word(speed) == word


@pytest.mark.parametrize("speed", [0, -0.5, 1.5, float("nan"), float("inf"), 0.4 / 65536, "0.5", True])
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
            ("cnt", np.zeros((4, 48, 64), np.int32), "uint32"),
            ("sum", np.zeros((4, 64, 48), np.uint32), r"\(4, 48, 64\)"),
            ("applied", ONES.astype(np.float64), "float32"),
            ("base", ONES[:, :12], r"\(4, 13, 17\)"),
            ("base", ONES.tolist(), "numpy array"),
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
            est.damping = 0.25
            assert est.damping == 0.25
            est.reset_damping()
            est.estimate(*inp.first, inp.applied, inp.base_a)
