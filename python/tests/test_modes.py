# SPDX-License-Identifier: BSD-2-Clause
"""The estimation modes through Python: the constants and names, the refusal of a mode the
library build lacks, reset_history, the recorded mode, and a robust-mode estimate equal bit for
bit to the same through the workbench (which calls the C API)."""

import subprocess

import numpy as np
import pytest

import vexnar

GEO = (4208, 3120, 64, 64)  # the demo's own geometry, on whose scene the robust mode departs from the defined one


def run(workbench, *args):
    return subprocess.run([str(workbench), *map(str, args)], capture_output=True, text=True)


def bits(a):
    return np.ascontiguousarray(a, dtype=np.float32).view(np.uint32)


@pytest.mark.parametrize(
    "mode, word",
    [(None, 0), (vexnar.MODE_DEFINED, 0), (vexnar.MODE_ROBUST, 1), (vexnar.MODE_ROBUST_TEMPORAL, 2),
     ("defined", 0), ("robust", 1), ("temporal", 2), (np.uint8(1), 1)],
)
def test_mode_settings_map_to_the_librarys_number(mode, word):
    assert vexnar.mode_word(mode) == word


@pytest.mark.parametrize("mode", ["fast", "Robust", True, -1, 2**32, 1.0])
def test_a_mode_that_is_no_mode_is_a_value_error(mode):
    with pytest.raises(ValueError, match="mode"):
        vexnar.Estimator(*GEO, 8, mode=mode)


def library_has(mode) -> bool:
    with vexnar.Estimator(*GEO, 8) as est:
        try:
            est.mode = mode
        except vexnar.BadParamError:
            return False
        return True


def test_the_mode_is_set_on_creation_and_can_be_changed():
    with vexnar.Estimator(*GEO, 8, mode="robust") as est:
        assert est.mode == vexnar.MODE_ROBUST
        assert "mode=1" in repr(est)
        est.mode = vexnar.MODE_DEFINED
        assert est.mode == vexnar.MODE_DEFINED
    with vexnar.Estimator(*GEO, 8) as est:
        assert est.mode == vexnar.MODE_DEFINED


def test_a_mode_the_library_lacks_is_refused_with_its_reason():
    for mode in [7] + ([] if library_has(vexnar.MODE_ROBUST_TEMPORAL) else [vexnar.MODE_ROBUST_TEMPORAL]):
        with pytest.raises(vexnar.BadParamError) as e:
            vexnar.Estimator(*GEO, 8, mode=mode)
        assert "vexnar_ctx_set_mode" in str(e.value) and str(e.value).split(":", 1)[1].strip(), str(e.value)
        with vexnar.Estimator(*GEO, 8, mode="robust") as est:
            with pytest.raises(vexnar.BadParamError):
                est.mode = mode
            assert est.mode == vexnar.MODE_ROBUST, "a refused mode changes nothing"


def test_reset_history_is_there_or_says_the_library_lacks_it():
    with vexnar.Estimator(*GEO, 8, mode="robust") as est:
        if hasattr(est._lib, "vexnar_ctx_reset_history"):
            est.reset_history()
        else:
            with pytest.raises(NotImplementedError, match="vexnar_ctx_reset_history: this library lacks it"):
                est.reset_history()


def demo_frames(workbench, tmp_path_factory, mode):
    """A demo in `mode`: its frames, their recorded mode and the outputs of the C API."""
    out = tmp_path_factory.mktemp(mode)
    r = run(workbench, "demo", "--out", out, "--frames", 3, "--mode", mode, "--quiet")
    assert r.returncode == 0, r.stdout + r.stderr
    return out / "frames"


@pytest.fixture(scope="module")
def robust_demo(workbench, tmp_path_factory):
    return demo_frames(workbench, tmp_path_factory, "robust")


def test_a_temporal_sequence_reproduces_and_reset_history_starts_it_afresh(workbench, tmp_path_factory):
    if not library_has(vexnar.MODE_ROBUST_TEMPORAL):
        pytest.skip("this library build has no temporal mode")
    rec = vexnar.Recording(demo_frames(workbench, tmp_path_factory, "temporal"))
    assert rec.mode == vexnar.MODE_ROBUST_TEMPORAL
    with vexnar.Estimator(*GEO, 8, mode="temporal") as est:
        batch = est.estimate_recording(rec)
        for k, frame in enumerate(rec):
            assert np.array_equal(bits(batch.tables[k]), bits(frame.out.gains)), f"frame {frame.index}"
        first = rec[0]
        inputs = (first.cnt, first.sum, first.applied.gains, first.base.gains)
        carried = est.estimate(*inputs)
        est.reset_history()
        afresh = est.estimate(*inputs)
    # The history carried over: frame 0 again is not frame 0 first; after the reset it is.
    assert not np.array_equal(bits(carried), bits(batch.tables[0]))
    assert np.array_equal(bits(afresh), bits(batch.tables[0]))


def test_a_robust_estimate_equals_the_workbenchs_bit_for_bit(workbench, robust_demo, tmp_path):
    rec = vexnar.Recording(robust_demo)
    assert rec.mode == vexnar.MODE_ROBUST
    assert [f.mode for f in rec] == [vexnar.MODE_ROBUST] * len(rec)
    # The whole sequence on one instance, as the demo ran it.
    with vexnar.Estimator(*GEO, 8, mode=rec.mode) as est:
        batch = est.estimate_recording(rec)
    with vexnar.Estimator(*GEO, 8) as est:
        defined = est.estimate_recording(rec)
    assert batch.ok.all()
    for k, frame in enumerate(rec):
        assert np.array_equal(bits(batch.tables[k]), bits(frame.out.gains)), f"frame {frame.index}"
    assert not np.array_equal(bits(batch.tables), bits(defined.tables)), "the robust mode is another estimator"
    # One frame through the workbench's estimate.
    r = run(workbench, "estimate", "--frame", "4208x3120", "--region", "64x64", "--from", robust_demo, "--index", 0,
            "--mode", "robust", "--out", tmp_path / "o.bin")
    assert r.returncode == 0, r.stdout + r.stderr
    assert np.array_equal(bits(vexnar.read_table(tmp_path / "o.bin").gains), bits(batch.tables[0]))


def test_a_recording_python_writes_carries_its_mode(tmp_path, robust_demo):
    src = vexnar.Recording(robust_demo)[0]
    vexnar.write_frame(tmp_path, 0, src.cnt, src.sum, src.applied, src.base, mode=vexnar.MODE_ROBUST)
    assert (tmp_path / "bayer_mode_0.bin").read_bytes() == b"\x01\x00\x00\x00"
    assert vexnar.Recording(tmp_path).mode == vexnar.MODE_ROBUST
    vexnar.write_frame(tmp_path, 1, src.cnt, src.sum, src.applied, src.base, mode=vexnar.MODE_DEFINED)
    with pytest.raises(vexnar.FileError, match="bayer_mode_1.bin: mode 0, but frame 0 was recorded in mode 1"):
        vexnar.Recording(tmp_path)
    (tmp_path / "bayer_mode_1.bin").write_bytes(b"\x00")
    with pytest.raises(vexnar.FileError, match="wrong size"):
        vexnar.Recording(tmp_path)
    (tmp_path / "bayer_mode_1.bin").unlink()
    (tmp_path / "bayer_mode_0.bin").unlink()
    assert vexnar.Recording(tmp_path).mode is None


def test_stats_count_what_the_robust_frames_gave_and_a_reset_clears_them():
    """A grey card is fitted; the issue's clipped card (the top 30 region rows missing a tenth of
    their pixels) is no worse than no correction; a frame given no correction is counted by its
    reason; reset_history clears the counts."""
    flat = np.ones((4, 13, 17), np.float32)
    cnt, sums = vexnar.metrics.grey_card_statistics(GEO, flat)
    clipped_cnt, clipped_sum = cnt.copy(), sums.copy()
    clipped_cnt[:, :30] = clipped_cnt[:, :30] * 9 // 10
    clipped_sum[:, :30] = clipped_sum[:, :30] * 9 // 10
    with vexnar.Estimator(*GEO, 8, mode="robust") as est:
        if not hasattr(est._lib, "vexnar_ctx_get_stats"):
            with pytest.raises(NotImplementedError, match="vexnar_ctx_get_stats: this library lacks it"):
                est.stats
            return
        est.estimate(cnt, sums, flat, flat)
        out = est.estimate(clipped_cnt, clipped_sum, flat, flat)
        # The residual the whole card shows through the table, and through none.
        worst = vexnar.metrics.chroma_residual(GEO, cnt, sums, flat, out)
        none = vexnar.metrics.chroma_residual(GEO, cnt, sums, flat)
        assert max(abs(worst.rg_worst), abs(worst.bg_worst)) <= max(abs(none.rg_worst), abs(none.bg_worst))
        dark = np.zeros_like(cnt)  # nothing counted: too few pairs for any fit
        est.estimate(dark, dark, flat, flat)
        st = est.stats
        assert (st.fitted, st.none, st.held, st.refused) == (2, 1, 0, 0)
        assert st.by_reason["too_few_pairs"] == 1 and st.last_reason == "too_few_pairs"
        est.reset_history()
        assert est.stats == vexnar.Stats(
            0, 0, 0, 0, dict.fromkeys(vexnar.FIT_REASONS, 0), "used", dict.fromkeys(vexnar.PRIOR_REASONS, 0), "off"
        )
