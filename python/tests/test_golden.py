# SPDX-License-Identifier: BSD-2-Clause
"""The golden frames regenerated in Python give the recorded bits through the library's global
interface: the inputs are the C++ test's, bit for bit, and ctypes passes the records unchanged."""

import numpy as np
import pytest

from synthetic import CASES, GlobalApi, golden_inputs, read_golden


@pytest.fixture(scope="module")
def api():
    g = GlobalApi()
    yield g
    g.deinit()


@pytest.mark.parametrize("case", CASES, ids=lambda c: c.name)
def test_global_api_reproduces_golden_vectors(api, case):
    inp = golden_inputs(case)
    geo = case.geometry
    cfg = (geo.width, geo.height, geo.elem_w, geo.elem_h, case.level)
    assert api.init(*cfg) == 0
    runs = [api.entry(*inp.first, inp.applied, inp.base_a), api.entry(*inp.second, inp.applied, inp.base_b)]
    assert api.init(*cfg) == 0
    runs.append(api.entry(*inp.second, inp.applied, inp.base_b))
    api.deinit()
    expected = read_golden(case)
    assert len(expected) == len(runs)
    for k, ((rc, words), (want_rc, want_words)) in enumerate(zip(runs, expected)):
        assert rc == want_rc, f"estimation {k}"
        diff = np.flatnonzero(words != want_words)
        assert diff.size == 0, f"estimation {k}: first difference at word {diff[0] + 1 if diff.size else 0}"
