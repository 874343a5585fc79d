# SPDX-License-Identifier: BSD-2-Clause
"""The examples in python/examples run as the README shows them, on a recording Python writes;
their pictures are checked where matplotlib is installed, and otherwise they must say why there
is none."""

import subprocess
import sys
from pathlib import Path

import pytest

import vexnar
from synthetic import CASES, golden_inputs

EXAMPLES = Path(__file__).resolve().parents[1] / "examples"
CASE = CASES[2]
G = CASE.geometry
try:
    import matplotlib  # noqa: F401  (the examples draw their pictures only where it is installed)

    HAVE_MATPLOTLIB = True
except ImportError:
    HAVE_MATPLOTLIB = False


@pytest.fixture(scope="module")
def recording(tmp_path_factory):
    rec = tmp_path_factory.mktemp("rec")
    inp = golden_inputs(CASE)
    for index, ((cnt, sums), base) in enumerate([(inp.first, inp.base_a), (inp.second, inp.base_b), (inp.first, inp.base_a)]):
        vexnar.write_frame(rec, index, cnt, sums, inp.applied, base)
    return rec


@pytest.mark.parametrize(
    "script, args, expect",
    [
        ("threshold_sweep.py", ["--levels", "2", "5", "8"], ["3 frames from", "thres_level 8: R/G correction"]),
        ("damping_study.py", ["--thres", "8", "--speeds", "65536", "16384"],
         ["3 frames from", "inner change %", " 16384    3 "]),
    ],
)
def test_example_runs(recording, tmp_path, script, args, expect):
    picture = tmp_path / "picture.png"
    r = subprocess.run(
        [sys.executable, str(EXAMPLES / script), str(recording), "--frame", f"{G.width}x{G.height}",
         "--region", f"{G.elem_w}x{G.elem_h}", *args, "--out", str(picture)],
        capture_output=True, text=True, cwd=tmp_path,
    )
    assert r.returncode == 0, r.stdout + r.stderr
    for text in expect:
        assert text in r.stdout, r.stdout
    if HAVE_MATPLOTLIB:
        assert picture.stat().st_size > 0 and f"wrote {picture}" in r.stdout
    else:
        assert "matplotlib not installed (python3-matplotlib): no picture" in r.stdout
        assert not picture.exists()


@pytest.mark.parametrize("script", ["threshold_sweep.py", "damping_study.py"])
def test_an_example_without_out_writes_under_out_only(recording, tmp_path, script):
    r = subprocess.run(
        [sys.executable, str(EXAMPLES / script), str(recording), "--frame", f"{G.width}x{G.height}",
         "--region", f"{G.elem_w}x{G.elem_h}"], capture_output=True, text=True, cwd=tmp_path,
    )
    assert r.returncode == 0, r.stdout + r.stderr
    left = sorted(p.relative_to(tmp_path).as_posix() for p in tmp_path.rglob("*"))
    assert left == (["out", f"out/{Path(script).stem}.png"] if HAVE_MATPLOTLIB else []), left
