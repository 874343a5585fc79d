# SPDX-License-Identifier: BSD-2-Clause
"""Estimator(calibration=...): the calibration file the workbench's mesh --all writes or a list of
(kelvin, table) pairs reach the library alike; a value of the wrong form is a ValueError before the
library, tables the library refuses a CalibrationError (a ValueError) with its reason; the colour
temperature comes back exactly where the library gives one."""

import ctypes
import json
import subprocess

import numpy as np
import pytest

import vexnar
from vexnar import _library as L

GEOMETRY = (640, 480, 10, 10, 8)
KELVIN = (3000, 4500, 6500)


def lens_table(k: int) -> np.ndarray:
    """A module's lens at colour temperature k: a radial colour fall-off that grows in R and
    shrinks in B as the light warms, as calibrated tables do."""
    y, x = np.mgrid[0:13, 0:17]
    r2 = ((x - 8) / 8.0) ** 2 / 2 + ((y - 6) / 6.0) ** 2 / 2
    t = np.ones((4, 13, 17), np.float32)
    t[0] = np.exp((0.30 - 0.02 * k / 1000) * r2)
    t[3] = np.exp((0.10 + 0.02 * k / 1000) * r2)
    return t


PAIRS = [(k, lens_table(k)) for k in KELVIN]


def calibration_file(path, pairs=PAIRS) -> str:
    entries = [f'{{"kelvin": {k}, "table": {vexnar.table_to_json(t)}}}' for k, t in pairs]
    path.write_text("[\n" + ",\n".join(entries) + "\n]\n")
    return str(path)


def grey_card():
    """A grey card through the lens at 4500 K behind no correction: each region's channel mean."""
    t = lens_table(4500)
    cnt = np.full((4, 48, 64), 25, np.uint32)
    rows = np.clip((np.arange(48) + 0.5) * 12 / 48, 0, 12).astype(int)
    cols = np.clip((np.arange(64) + 0.5) * 16 / 64, 0, 16).astype(int)
    means = 100.0 / t[:, rows][:, :, cols]
    return cnt, (np.round(means * 25)).astype(np.uint32)


ONES = np.ones((4, 13, 17), np.float32)


@pytest.fixture
def needs_calibration():
    if not hasattr(L.load()[0], "vexnar_ctx_set_calibration"):
        pytest.skip("SKIPPED LOUDLY: this libvexnar has no vexnar_ctx_set_calibration")


def test_a_file_and_its_pairs_give_the_same_bits(tmp_path, needs_calibration):
    cnt, sums = grey_card()
    path = calibration_file(tmp_path / "cal.json")
    read = vexnar.read_calibration(path)
    assert [k for k, _ in read] == list(KELVIN)
    for (_, got), (_, want) in zip(read, PAIRS):
        assert np.array_equal(got.gains.view(np.uint32), want.view(np.uint32))
    with vexnar.Estimator(*GEOMETRY, mode="robust", calibration=path) as a, \
            vexnar.Estimator(*GEOMETRY, mode="robust", calibration=PAIRS) as b:
        out_a, out_b = a.estimate(cnt, sums, ONES, ONES), b.estimate(cnt, sums, ONES, ONES)
        assert np.array_equal(out_a.view(np.uint32), out_b.view(np.uint32))
        assert a.estimated_kelvin == b.estimated_kelvin


@pytest.mark.parametrize(
    "calibration, named",
    [(42, "calibration: expected a calibration file's path"),
     ([(3000,)], r"calibration\[0\]: expected a \(kelvin, table\) pair"),
     ([(3000, ONES), ("4500", ONES)], r"calibration\[1\] kelvin"),
     ([(-1, ONES), (4500, ONES)], r"calibration\[0\] kelvin"),
     ([(3000, ONES), (4500, np.ones((4, 13, 16)))], r"calibration\[1\] table")],
)
def test_a_calibration_of_the_wrong_form_is_a_value_error_before_the_library(calibration, named):
    with pytest.raises(ValueError, match=named):
        vexnar.Estimator(*GEOMETRY, calibration=calibration)


@pytest.mark.parametrize(
    "text, said",
    [('{"kelvin": 3000}', "a calibration is a list"),
     ("[]", "the list is empty"),
     ('[{"kelvin": 3000}]', 'entry 1: expected {"kelvin": K, "table": TABLE}'),
     ('[{"kelvin": 2999.5, "table": {}}]', 'entry 1: "kelvin" must be a whole number'),
     ('[{"kelvin": true, "table": {}}]', 'entry 1: "kelvin" must be a whole number'),
     ('[{"kelvin": 3000, "table": {"r": []}}]', 'entry 1 "table": '),
     ('[{"kelvin": 3000,', "not valid JSON")],
)
def test_a_file_that_is_not_a_calibration_is_refused_by_entry(tmp_path, text, said):
    p = tmp_path / "cal.json"
    p.write_text(text)
    with pytest.raises(vexnar.FileError) as e:
        vexnar.Estimator(*GEOMETRY, calibration=p)
    assert str(e.value).startswith(f"{p}: ") and said in str(e.value)
    assert isinstance(e.value, ValueError)


@pytest.mark.parametrize(
    "pairs", [[PAIRS[1], PAIRS[0], PAIRS[2]], [PAIRS[0]]], ids=["kelvin out of order", "a single table"]
)
def test_tables_the_library_refuses_raise_its_reason_and_change_nothing(pairs, needs_calibration):
    with pytest.raises(vexnar.CalibrationError) as e:
        vexnar.Estimator(*GEOMETRY, mode="robust", calibration=pairs)
    assert isinstance(e.value, ValueError) and isinstance(e.value, vexnar.BadParamError)
    assert str(e.value).startswith("calibration: ") and len(str(e.value)) > len("calibration: ") + 2
    cnt, sums = grey_card()
    with vexnar.Estimator(*GEOMETRY, mode="robust", calibration=PAIRS) as est, \
            vexnar.Estimator(*GEOMETRY, mode="robust", calibration=PAIRS) as same:
        with pytest.raises(ValueError):
            est.set_calibration(pairs)
        # The refused tables left the accepted ones in place: the same bits as an untouched instance.
        assert np.array_equal(est.estimate(cnt, sums, ONES, ONES).view(np.uint32),
                              same.estimate(cnt, sums, ONES, ONES).view(np.uint32))


def test_the_colour_temperature_comes_back_where_the_library_gives_it(needs_calibration):
    cnt, sums = grey_card()
    with vexnar.Estimator(*GEOMETRY, mode="robust") as without:
        without.estimate(cnt, sums, ONES, ONES)
        assert without.estimated_kelvin is None
        assert without.stats.by_prior["off"] == 1 and without.stats.last_prior == "off"
    with vexnar.Estimator(*GEOMETRY, mode="robust", calibration=PAIRS) as est:
        assert est.estimated_kelvin is None  # no estimate yet
        est.estimate(cnt, sums, ONES, ONES)
        got = est.estimated_kelvin
        # The frame is counted by what the calibration did with it, the same in both fields.
        st = est.stats
        assert sum(st.by_prior.values()) == 1 and st.by_prior["off"] == 0 and st.by_prior[st.last_prior] == 1
        lib = L.load()[0]
        k, c = ctypes.c_uint32(), ctypes.c_float()
        rc = lib.vexnar_ctx_estimated_kelvin(est._ctx, ctypes.byref(k), ctypes.byref(c))
        assert (got is not None) == (rc == 0)
        if got is not None:
            assert got == (k.value, c.value)
            # On the path: the calibrated range and 20 % of it beyond either end, in mired (1e6 / K).
            hot, cold = 1e6 / KELVIN[-1], 1e6 / KELVIN[0]
            beyond = 0.2 * (cold - hot)
            assert 1e6 / (cold + beyond) - 1 <= got[0] <= 1e6 / (hot - beyond) + 1 and 0.0 <= got[1] <= 1.0


def test_the_workbench_calibration_file_reads_as_its_tables(workbench, tmp_path):
    """mesh --all's file holds, entry by entry, what mesh --kelvin writes alone."""
    alsc = L._checkout_root() / "data" / "alsc_tables.json"
    base = [str(workbench), "mesh", str(alsc), "--sensor", "ov5647", "--grid", "vc4"]
    subprocess.run(base + ["--all", "--out", str(tmp_path / "cal.json")], check=True, capture_output=True)
    read = vexnar.read_calibration(tmp_path / "cal.json")
    kelvins = [e["kelvin"] for e in json.loads((tmp_path / "cal.json").read_text())]
    assert [k for k, _ in read] == kelvins
    for k, table in read:
        one = tmp_path / f"t{k}.json"
        subprocess.run(base + ["--kelvin", str(k), "--out", str(one)], check=True, capture_output=True)
        assert np.array_equal(table.gains.view(np.uint32), vexnar.read_table(one).gains.view(np.uint32))
