# SPDX-License-Identifier: BSD-2-Clause
"""Each side reads what the other wrote: the Python readers and writers against the built
vexnar-workbench. Bits are compared exactly everywhere: the library's results are defined bit for
bit, and the formats promise exact round trips."""

import subprocess

import numpy as np
import pytest

import vexnar
from synthetic import CASES, GlobalApi, golden_inputs, read_golden

CASE = CASES[2]  # vga_640x480_level10: small and quick
GEO = CASE.geometry
GEO_ARGS = ["--frame", f"{GEO.width}x{GEO.height}", "--region", f"{GEO.elem_w}x{GEO.elem_h}", "--thres", str(CASE.level)]


def run(workbench, *args, cwd=None):
    return subprocess.run([str(workbench), *map(str, args)], capture_output=True, text=True, cwd=cwd)


def test_workbench_replays_a_recording_python_wrote(workbench, tmp_path):
    """Python writes the golden frames with the recorded outputs; the workbench's replay must
    reproduce every one bit for bit, and Python reads its outputs back."""
    inp = golden_inputs(CASE)
    expected = read_golden(CASE)
    rec = tmp_path / "rec"
    rec.mkdir()
    frames = [(inp.first, inp.base_a), (inp.second, inp.base_b)]
    for index, ((cnt, sums), base) in enumerate(frames):
        out = vexnar.Table.from_words(np.concatenate([[7], expected[index][1]]).astype(np.uint32))
        vexnar.write_frame(rec, index, cnt, sums, inp.applied, base, out)
    r = run(workbench, "replay", rec, *GEO_ARGS, "--out", tmp_path / "replayed")
    assert r.returncode == 0, r.stdout + r.stderr
    for index in range(2):
        t = vexnar.read_table(tmp_path / "replayed" / f"bayer_out_{index}.bin")
        assert np.array_equal(t.gains.reshape(-1).view(np.uint32), expected[index][1])


def test_workbench_replays_at_the_damping_speed_python_recorded(workbench, tmp_path):
    """A damped instance's frames written with their speed (bayer_damping_<n>.bin): the replay
    takes the recorded speed and reproduces the outputs, and Python reads the speed back."""
    inp = golden_inputs(CASE)
    rec = tmp_path / "rec"
    rec.mkdir()
    frames = [(inp.first, inp.base_a), (inp.first, inp.base_a), (inp.second, inp.base_a)]
    with vexnar.Estimator(GEO.width, GEO.height, GEO.elem_w, GEO.elem_h, CASE.level, damping=16384) as est:
        for index, ((cnt, sums), base) in enumerate(frames):
            out = vexnar.Table(est.estimate(cnt, sums, inp.applied.gains, base.gains), 7)
            vexnar.write_frame(rec, index, cnt, sums, inp.applied, base, out, damping=est.damping)
    assert (rec / "bayer_damping_1.bin").read_bytes() == (16384).to_bytes(4, "little")
    assert [f.damping for f in vexnar.Recording(rec)] == [16384] * 3
    r = run(workbench, "replay", rec, *GEO_ARGS, "--out", tmp_path / "replayed")
    assert r.returncode == 0, r.stdout + r.stderr
    assert "reproduced bit for bit: 3 of 3" in r.stdout and "as recorded in bayer_damping_<n>.bin" in r.stdout


def test_workbench_estimates_from_text_tables_python_wrote(workbench, tmp_path):
    """The applied table as Python's CSV and the base as Python's JSON give the workbench the
    golden first estimation, so both texts carried every bit."""
    inp = golden_inputs(CASE)
    rec = tmp_path / "rec"
    rec.mkdir()
    vexnar.write_frame(rec, 0, *inp.first, inp.applied, inp.base_a)
    vexnar.write_table(tmp_path / "applied.csv", inp.applied)
    vexnar.write_table(tmp_path / "base.json", inp.base_a)
    r = run(workbench, "estimate", *GEO_ARGS, "--from", rec, "--index", 0, "--applied", tmp_path / "applied.csv",
            "--base", tmp_path / "base.json", "--out", tmp_path / "out.bin")
    assert r.returncode == 0, r.stdout + r.stderr
    got = vexnar.read_table(tmp_path / "out.bin").gains.reshape(-1).view(np.uint32)
    assert np.array_equal(got, read_golden(CASE)[0][1])


@pytest.fixture(scope="module")
def demo(workbench, tmp_path_factory):
    out = tmp_path_factory.mktemp("demo")
    r = run(workbench, "demo", "--out", out, "--frames", 3, "--frame", "640x480", "--region", "10x10")
    assert r.returncode == 0, r.stdout + r.stderr
    return out


def test_python_reads_the_workbench_recording_and_reproduces_it(demo):
    """The demo's frames folder as a Recording; the global interface run over it in frame order
    gives the outputs the workbench recorded."""
    rec = vexnar.Recording(demo / "frames")
    assert len(rec) == 3
    api = GlobalApi()
    assert api.init(640, 480, 10, 10, 8) == 0
    try:
        for f in rec:
            assert f.out is not None
            rc, words = api.entry(f.cnt, f.sum, f.applied, f.base)
            assert rc == 0
            assert np.array_equal(words, f.out.gains.reshape(-1).view(np.uint32)), f"frame {f.index}"
    finally:
        api.deinit()


def test_workbench_text_tables_read_as_their_raw_twins(demo):
    rec = vexnar.Recording(demo / "frames")
    last = rec[-1]
    for name, raw in [("applied", last.applied), ("base", last.base), ("out", last.out)]:
        t = vexnar.read_table(demo / f"{name}.csv")
        assert np.array_equal(t.gains.view(np.uint32), raw.gains.view(np.uint32)), name


def gain_lines(text):
    return [x for x in text.splitlines() if not x.startswith("#")]


def test_python_writes_the_same_text_as_the_workbench(workbench, demo, tmp_path):
    """Python's CSV and JSON of a table are the workbench's, line for line (comments aside)."""
    for ext in ("csv", "json", "bin"):
        r = run(workbench, "estimate", "--frame", "640x480", "--region", "10x10", "--from", demo / "frames",
                "--index", 1, "--out", tmp_path / f"out.{ext}")
        assert r.returncode == 0, r.stderr
    t = vexnar.read_table(tmp_path / "out.bin")
    assert gain_lines(vexnar.table_to_csv(t)) == gain_lines((tmp_path / "out.csv").read_text())
    assert vexnar.table_to_json(t) == (tmp_path / "out.json").read_text()


# Texts a tuner might type into a CSV; both sides must accept or refuse each alike.
GAIN_TEXTS = [
    "1", "+1", "-1", "1.", " .5", "1e5", "1E-5", "1e", "e5", "0x1p3", "inf", "-inf", "+inf", "INF", "Infinity",
    "nan", "NaN", "-nan", "nan(123)", "3.4028235e38", "3.40282356e38", "3.4028236e38", "1e39", "1e-40", "1.4e-45",
    "8e-46", "7e-46", "1e-50", "0e-50", "-0", "00012", "1_0", "1 2", "٣",
]


def test_both_sides_accept_and_refuse_the_same_gain_texts(workbench, tmp_path):
    disagree = []
    for k, text in enumerate(GAIN_TEXTS):
        rows = [",".join([text] + ["1"] * 16)] + [",".join(["1"] * 17)] * 51
        p = tmp_path / f"t{k}.csv"
        p.write_text("\n".join(rows) + "\n")
        wb = run(workbench, "plot", p, "--out", tmp_path / f"t{k}.png").returncode == 0
        try:
            vexnar.read_table(p)
            py = True
        except vexnar.FileError:
            py = False
        if wb != py:
            disagree.append((text, wb, py))
    assert disagree == []


def test_both_sides_refuse_the_same_files(workbench, tmp_path):
    good = vexnar.Table(np.ones((4, 13, 17), np.float32))
    cases = {}
    (tmp_path / "short.bin").write_bytes(vexnar.encode_table_raw(good)[:-4])
    cases["short.bin"] = "wrong size"
    (tmp_path / "key.json").write_text(vexnar.table_to_json(good).replace('"gb"', '"GB"'))
    cases["key.json"] = "unknown key"
    (tmp_path / "rows.csv").write_text("\n".join(vexnar.table_to_csv(good).splitlines()[:-1]))
    cases["rows.csv"] = "rows of gains"
    (tmp_path / "folder.csv").mkdir()
    cases["folder.csv"] = "folder"
    for name, problem in cases.items():
        p = tmp_path / name
        r = run(workbench, "plot", p, "--out", tmp_path / "x.png")
        assert r.returncode == 2 and problem in r.stderr, (name, r.stderr)
        with pytest.raises(vexnar.FileError, match=problem):
            vexnar.read_table(p)


def test_both_sides_read_a_json_table_with_a_byte_order_mark(workbench, tmp_path):
    p = tmp_path / "bom.json"
    p.write_bytes(b"\xef\xbb\xbf" + vexnar.table_to_json(np.full((4, 13, 17), 1.5, np.float32)).encode())
    r = run(workbench, "plot", p, "--out", tmp_path / "x.png")
    assert r.returncode == 0, r.stderr
    assert np.all(vexnar.read_table(p).gains == np.float32(1.5))


@pytest.mark.parametrize("bom", [b"", b"\xef\xbb\xbf"], ids=["plain", "byte-order mark"])
def test_both_sides_read_a_header_row_of_column_names(workbench, tmp_path, bom):
    """What a spreadsheet saves as "CSV UTF-8": a byte-order mark, then column names."""
    rows = [",".join(f"c{k}" for k in range(17))] + [",".join(["1.5"] * 17)] * 52
    p = tmp_path / "header.csv"
    p.write_bytes(bom + ("host_word,3\n" + "\n".join(rows) + "\n").encode())
    r = run(workbench, "plot", p, "--out", tmp_path / "x.png")
    assert r.returncode == 0, r.stderr
    t = vexnar.read_table(p)
    assert t.host_word == 3 and np.all(t.gains == np.float32(1.5))
