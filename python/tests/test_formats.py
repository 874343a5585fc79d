# SPDX-License-Identifier: BSD-2-Clause
"""The file formats on the Python side: exact round trips, the texts written, and every refusal."""

import os
import struct
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import vexnar
from vexnar import formats as F
from vexnar.recording import BUFFER_NAMES


def bits(a):
    return np.asarray(a, dtype=np.float32).view(np.uint32)


def special_table() -> vexnar.Table:
    """Every kind of float32 at least once: normal, subnormal, signed zeros, extremes, non-finite."""
    rng = np.random.default_rng(7)
    g = (rng.random((4, 13, 17)) * 3 + 0.5).astype(np.float32)
    odd = [0.0, -0.0, 1e-45, -1e-45, 1.1754942e-38, 1.17549435e-38, 3.4028235e38, -3.4028235e38, 0.1, 1 / 3,
           123456790.0, 1e-5, 7.0, np.inf, -np.inf, np.nan]
    g.reshape(-1)[: len(odd)] = np.array(odd, dtype=np.float32)
    return vexnar.Table(g, 0xDEADBEEF)


@pytest.mark.parametrize("ext", [".bin", ".csv", ".json"])
def test_tables_round_trip_bit_for_bit(tmp_path, ext):
    t = special_table()
    p = tmp_path / f"t{ext}"
    vexnar.write_table(p, t)
    back = vexnar.read_table(p)
    assert back.host_word == t.host_word
    nan = np.isnan(t.gains)
    assert np.array_equal(np.isnan(back.gains), nan)
    assert np.array_equal(bits(back.gains)[~nan], bits(t.gains)[~nan])
    if ext == ".bin":  # raw words keep a NaN's payload too
        assert np.array_equal(bits(back.gains), bits(t.gains))


def test_raw_table_is_the_record_as_the_device_holds_it():
    t = special_table()
    data = vexnar.encode_table_raw(t)
    assert len(data) == 3540
    assert struct.unpack_from("<I", data, 0)[0] == 0xDEADBEEF
    # Word 664 is the first B gain.
    assert struct.unpack_from("<I", data, 664 * 4)[0] == bits(t.b)[0, 0]
    assert vexnar.encode_table_raw(t, host_word=5)[:4] == b"\x05\0\0\0"


def test_stats_grid_round_trip_and_layout(tmp_path):
    g = np.arange(3072, dtype=np.uint32).reshape(48, 64) * np.uint32(1_398_101)
    p = tmp_path / "g.bin"
    vexnar.write_stats_grid(p, g)
    data = p.read_bytes()
    assert len(data) == 12288
    assert struct.unpack_from("<I", data, 4 * 65)[0] == g[1, 1]  # row-major, 64 a row
    assert np.array_equal(vexnar.read_stats_grid(p), g)


@pytest.mark.parametrize(
    "value, text",
    [(1.0, "1"), (0.1, "0.1"), (1 / 3, "0.33333334"), (1e-45, "1e-45"), (3.4028235e38, "3.4028235e+38"),
     (1e-5, "1e-05"), (123456790.0, "123456790"), (-0.0, "-0"), (2.5e-3, "0.0025"), (np.nan, "nan"),
     (-np.inf, "-inf")],
)
def test_float_text_is_the_shortest_that_reads_back(value, text):
    assert F.float_text(value) == text


def test_csv_text_shape():
    t = vexnar.Table(np.ones((4, 13, 17), np.float32), 42)
    lines = vexnar.table_to_csv(t).splitlines()
    assert lines[1] == "host_word,42"
    assert lines[2] == "# R" and lines[3] == ",".join(["1"] * 17)
    assert len([x for x in lines if not x.startswith("#")]) == 53


def test_csv_reader_accepts_what_tuners_type():
    rows = [",".join(["1.5"] * 17)] * 52
    text = "\n".join(["# a comment", "", " host_word , 0x10 "] + rows[:13] + ["", "# Gr"] + rows[13:]) + "\r\n"
    t = vexnar.parse_table_csv(text)
    assert t.host_word == 16 and np.all(t.gains == np.float32(1.5))
    assert vexnar.parse_table_csv("\n".join(rows)).host_word == 0  # host_word optional


ROW = ",".join(["1"] * 17)
HEADER = ",".join(f"col{c}" for c in range(17))


@pytest.mark.parametrize(
    "lines, host_word",
    [
        ([HEADER] + [ROW] * 52, 0),
        (["# a comment", "", "host_word,7", HEADER] + [ROW] * 52, 7),
        ([HEADER, "host_word,7"] + [ROW] * 52, 7),
        (["A,B"] + [ROW] * 52, 0),  # a header need not have 17 cells
    ],
)
@pytest.mark.parametrize("bom", [False, True])
def test_csv_reader_takes_a_header_row_and_a_byte_order_mark(tmp_path, lines, host_word, bom):
    """Spreadsheets write column names above the gains and save "CSV UTF-8" with a byte-order mark."""
    text = "\n".join(lines) + "\n"
    p = tmp_path / "t.csv"
    p.write_bytes((b"\xef\xbb\xbf" if bom else b"") + text.encode())
    for t in (vexnar.read_table(p), vexnar.parse_table_csv(("\ufeff" if bom else "") + text)):
        assert t.host_word == host_word and np.all(t.gains == 1)


@pytest.mark.parametrize(
    "lines, problem",
    [
        ([HEADER, HEADER] + [ROW] * 52, "line 2, value 1: 'col0' is not a single-precision number"),
        (["r,1"] + [ROW] * 52, "line 1: 2 values, expected 17"),  # words and numbers: no header
        ([ROW, HEADER] + [ROW] * 51, "line 2, value 1: 'col0' is not a single-precision number"),
        ([",".join(["a"] * 16 + [""])] + [ROW] * 52, "line 1, value 1: 'a'"),  # an empty cell: no header
    ],
)
def test_csv_reader_takes_one_header_row_before_the_gains_only(lines, problem):
    with pytest.raises(vexnar.FileError, match=problem):
        vexnar.parse_table_csv("\n".join(lines), "t.csv")


@pytest.mark.parametrize(
    "text, problem",
    [
        ("\n".join([ROW] * 51), "51 rows of gains, expected 52"),
        ("\n".join([ROW] * 53), "line 53: more than 52 rows"),
        ("\n".join([ROW] * 51 + [",".join(["1"] * 16)]), "line 52: 16 values, expected 17"),
        ("\n".join([ROW] * 51 + [ROW.replace("1", "x", 1)]), "line 52, value 1: 'x' is not a single-precision number"),
        ("\n".join([ROW] * 51 + [ROW[:-1] + "1e39"]), "line 52, value 17: '1e39' is not a single-precision number"),
        ("\n".join([ROW, "host_word,1"] + [ROW] * 51), "line 2: host_word must come once, before the gains"),
        ("\n".join(["host_word,1", "host_word,1"] + [ROW] * 52), "line 2: host_word must come once"),
        ("\n".join(["host_word,4294967296"] + [ROW] * 52), "host_word needs one unsigned 32-bit value"),
        ("\n".join(["host_word,-1"] + [ROW] * 52), "host_word needs one unsigned 32-bit value"),
        ("\n".join(["host_word,1,2"] + [ROW] * 52), "host_word needs one unsigned 32-bit value"),
    ],
)
def test_csv_reader_refuses(text, problem):
    with pytest.raises(vexnar.FileError, match="^t.csv: .*" + problem.replace("(", r"\(").replace("+", r"\+")):
        vexnar.parse_table_csv(text, "t.csv")


def json_table(**planes):
    base = {k: [[1.0] * 17 for _ in range(13)] for k in F.PLANE_KEYS}
    base.update(planes)
    import json

    return json.dumps(base)


def test_json_reader_skips_a_byte_order_mark(tmp_path):
    p = tmp_path / "t.json"
    p.write_bytes(b"\xef\xbb\xbf" + json_table(r=[2] * 221).encode())
    assert np.all(vexnar.read_table(p).r == 2)
    assert np.all(vexnar.parse_table_json("\ufeff" + json_table(r=[2] * 221)).r == 2)


def test_json_reader_takes_rows_or_flat_planes_and_strings_for_non_finite():
    t = vexnar.parse_table_json(json_table(r=[2] * 221, b=[["inf"] + [1] * 16] + [[1] * 17] * 12))
    assert np.all(t.r == 2) and t.b[0, 0] == np.inf and t.host_word == 0


@pytest.mark.parametrize(
    "text, problem",
    [
        ("[1]", "expected a JSON object"),
        ("{", "not valid JSON"),
        (json_table(R=[1] * 221), "unknown key 'R'"),
        ('{"r": []}', "plane 'r' has 0 entries"),
        (json_table(gb=None).replace('"gb": null, ', "").replace(', "gb": null', ""), "plane 'gb' is missing"),
        (json_table(r=5), "plane 'r' must be an array"),
        (json_table(r=[[1] * 17] * 12 + [[1] * 16]), "plane 'r' row 13: expected 17 values"),
        (json_table(b=[1] * 220 + ["1.5"]), "plane 'b' value 221: \"1.5\" is not a number"),
        (json_table(b=[1] * 220 + [True]), "plane 'b' value 221: true is not a number"),
        (json_table(b=[1] * 220 + [1e39]), "out of single-precision range"),
        (json_table(b=[1] * 220 + [10**400]), "out of single-precision range"),
        (json_table(r=[1] * 221).replace("1, 1", "NaN, 1", 1), "not valid JSON"),
        (json_table()[:-1] + ', "host_word": -1}', "host_word must be an unsigned 32-bit integer"),
        (json_table()[:-1] + ', "host_word": 4294967296}', "host_word must be an unsigned"),
        (json_table()[:-1] + ', "host_word": 1.0}', "host_word must be an unsigned"),
        (json_table()[:-1] + ', "host_word": true}', "host_word must be an unsigned"),
        ('{"r": ' + "[" * 100000 + "]" * 100000 + "}", "nested more than 64 deep"),
    ],
)
def test_json_reader_refuses(text, problem):
    with pytest.raises(vexnar.FileError, match=problem.replace("(", r"\(")):
        vexnar.parse_table_json(text, "t.json")


def test_raw_and_grid_sizes_are_exact(tmp_path):
    for name, size, reader in [("t.bin", 3540, vexnar.read_table), ("g.bin", 12288, vexnar.read_stats_grid)]:
        for n in (0, size - 1, size + 1):
            p = tmp_path / name
            p.write_bytes(b"\0" * n)
            with pytest.raises(vexnar.FileError, match=f"wrong size: {n} bytes, expected {size}"
                               if n <= size else "too large"):
                reader(p)


def test_files_that_are_not_tables_are_refused(tmp_path):
    fifo = tmp_path / "fifo.csv"
    os.mkfifo(fifo)
    folder = tmp_path / "folder.json"
    folder.mkdir()
    big = tmp_path / "big.csv"
    big.write_bytes(b"#" * (F.TEXT_TABLE_MAX_BYTES + 1))
    cases = [
        (tmp_path / "missing.bin", "no such file"),
        (fifo, "not a regular file"),
        (folder, "is a folder"),
        (big, "too large"),
        (tmp_path / "t.txt", "unknown table format '.txt'"),
    ]
    for path, problem in cases:
        with pytest.raises(vexnar.FileError, match=problem) as e:
            vexnar.read_table(path)
        assert str(e.value).startswith(str(path))
    with pytest.raises(vexnar.FileError, match="not a regular file"):
        F.read_file("/dev/zero", 10)
    bad = tmp_path / "bad.json"
    bad.write_bytes(b'{"r": "\xff"}')
    with pytest.raises(vexnar.FileError, match="not UTF-8"):
        vexnar.read_table(bad)


def test_failed_writes_leave_nothing(tmp_path):
    t = special_table()
    with pytest.raises(vexnar.FileError, match="folder .* does not exist"):
        vexnar.write_table(tmp_path / "no" / "t.csv", t)
    (tmp_path / "t.json").mkdir()  # the rename cannot replace a folder
    with pytest.raises(vexnar.FileError, match="cannot write"):
        vexnar.write_table(tmp_path / "t.json", t)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["t.json"]
    assert list((tmp_path / "t.json").iterdir()) == []


@pytest.mark.parametrize(
    "make, problem",
    [
        (lambda: vexnar.Table(np.ones((4, 13, 17), np.complex128)), r"gains: expected real gains"),
        (lambda: vexnar.Table(np.ones((4, 221), np.float32)), r"gains: expected .*\(4, 13, 17\), got shape \(4, 221\)"),
        (lambda: vexnar.Table([[1.0]]), r"got shape \(1, 1\)"),
        (lambda: vexnar.Table([[1.0], [1.0, 2.0]]), "gains: expected"),
        (lambda: vexnar.Table(np.ones((4, 13, 17), np.float32), -1), "host_word"),
        (lambda: vexnar.write_stats_grid("g.bin", np.ones((48, 64), np.complex64)), "grid: expected integers .* dtype"),
        (lambda: vexnar.write_stats_grid("g.bin", np.full((48, 64), 0.5)), r"grid: expected integers .* got 0.5 at \[0, 0\]"),
        (lambda: vexnar.write_stats_grid("g.bin", np.full((48, 64), 2**32)), "grid: expected integers 0 to 4294967295"),
    ],
)
def test_arrays_of_the_wrong_shape_or_dtype_are_value_errors(make, problem):
    with pytest.raises(ValueError, match=problem):
        make()


def frame_arrays(seed=1):
    rng = np.random.default_rng(seed)
    cnt = rng.integers(0, 2**32, (4, 48, 64), dtype=np.uint32)
    sums = rng.integers(0, 2**32, (4, 48, 64), dtype=np.uint32)
    return cnt, sums


def test_recording_round_trip_in_frame_order(tmp_path):
    t = special_table()
    written = {}
    for index in (10, -2, 3):
        cnt, sums = frame_arrays(index + 5)
        out = t if index == 3 else None
        vexnar.write_frame(tmp_path, index, cnt, sums, t, vexnar.Table(t.gains, index & 0xFFFFFFFF), out)
        written[index] = (cnt, sums)
    (tmp_path / "bayer_out_99.bin").write_bytes(vexnar.encode_table_raw(t))  # an output alone: not a frame
    (tmp_path / "bayer_other_1.bin").write_bytes(b"x")  # not a buffer name: ignored
    (tmp_path / "notes.txt").write_text("ignored")
    rec = vexnar.Recording(tmp_path)
    assert rec.indices == [-2, 3, 10] and len(rec) == 3
    for f in rec:
        cnt, sums = written[f.index]
        assert np.array_equal(f.cnt, cnt) and np.array_equal(f.sum, sums)
        assert f.applied == t and f.base.host_word == f.index & 0xFFFFFFFF
        assert (f.out is not None) == (f.index == 3)
    assert rec[-1].index == 10


def test_recording_names_the_first_missing_or_wrong_file(tmp_path):
    t = special_table()
    cnt, sums = frame_arrays()
    with pytest.raises(vexnar.FileError, match="no such folder"):
        vexnar.Recording(tmp_path / "none")
    with pytest.raises(vexnar.FileError, match="no recorded frames"):
        vexnar.Recording(tmp_path)
    for i in (0, 1):
        vexnar.write_frame(tmp_path, i, cnt, sums, t, t)
    for name in BUFFER_NAMES:
        p = tmp_path / f"bayer_{name}_1.bin"
        keep = p.read_bytes()
        p.unlink()
        with pytest.raises(vexnar.FileError, match=f"^{p}: no such file \\(frame 1 needs it\\)"):
            vexnar.Recording(tmp_path)
        p.write_bytes(keep[:-1])
        with pytest.raises(vexnar.FileError, match=f"^{p}: wrong size: {len(keep) - 1} bytes, expected {len(keep)}"):
            vexnar.Recording(tmp_path)
        p.write_bytes(keep)
    assert len(vexnar.Recording(tmp_path)) == 2


def test_writers_follow_no_link_planted_at_a_temporary_name(tmp_path):
    """A link at the name a writer used to pick (.NAME.tmp<pid>) must not lead the write elsewhere."""
    victim = tmp_path / "victim"
    victim.write_text("precious")
    os.symlink(victim, tmp_path / f".out.csv.tmp{os.getpid()}")
    vexnar.write_table(tmp_path / "out.csv", special_table())
    assert victim.read_text() == "precious"
    assert not (tmp_path / "out.csv").is_symlink() and vexnar.read_table(tmp_path / "out.csv") == special_table()
    assert sorted(p.name for p in tmp_path.iterdir()) == [f".out.csv.tmp{os.getpid()}", "out.csv", "victim"]


@pytest.mark.parametrize("umask", [0o022, 0o027, 0o077, 0o002])
def test_written_files_get_the_mode_of_a_new_file_and_the_umask_is_only_read(tmp_path, umask):
    """0666 less the umask, as the workbench gives; the umask is read, never set (setting it to
    learn it races with other threads), so a writer that touched it would fail here."""
    code = (
        "import os, sys, numpy; os.umask(%d)\n"
        "import vexnar\n"
        "def no(*a): raise AssertionError('os.umask called')\n"
        "os.umask = no\n"
        "vexnar.write_table(sys.argv[1], numpy.ones((4, 13, 17), numpy.float32))\n"
        "print(oct(os.stat(sys.argv[1]).st_mode & 0o777))\n" % umask
    )
    env = dict(os.environ, PYTHONPATH=str(Path(F.__file__).resolve().parents[1]))
    r = subprocess.run([sys.executable, "-c", code, str(tmp_path / "t.bin")], capture_output=True, text=True, env=env)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == oct(0o666 & ~umask)


def test_a_table_that_cannot_be_written_leaves_no_temporary(tmp_path, monkeypatch):
    def fail(fd, data):
        raise OSError(28, "No space left on device")

    monkeypatch.setattr(F.os, "write", fail)
    with pytest.raises(vexnar.FileError, match="t.bin: cannot write: No space left on device"):
        vexnar.write_table(tmp_path / "t.bin", special_table())
    assert list(tmp_path.iterdir()) == []


def test_a_write_interrupted_by_ctrl_c_leaves_no_temporary(tmp_path, monkeypatch):
    def interrupt(fd, data):
        raise KeyboardInterrupt

    monkeypatch.setattr(F.os, "write", interrupt)
    with pytest.raises(KeyboardInterrupt):
        vexnar.write_table(tmp_path / "t.bin", special_table())
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("host_word", [0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF])
def test_every_host_word_survives_the_csv_text(host_word):
    t = vexnar.Table(np.ones((4, 13, 17), np.float32), host_word)
    assert vexnar.parse_table_csv(vexnar.table_to_csv(t)).host_word == host_word
    assert vexnar.parse_table_json(vexnar.table_to_json(t)).host_word == host_word


# The largest float32 is 0x1.fffffep+127; the double half an ulp above it, 2^128 - 2^103, rounds
# (to even) to infinity, and the double just below that rounds down to the largest float32.
_TIE = float.fromhex("0x1.ffffffp+127")
_BELOW_TIE = float.fromhex("0x1.fffffefffffffp+127")


@pytest.mark.parametrize("sign", [1, -1])
@pytest.mark.parametrize("fmt", ["csv", "json"])
def test_a_gain_that_rounds_to_infinity_in_single_precision_is_refused(fmt, sign):
    assert repr(_TIE) == "3.4028235677973366e+38"

    def parse_with_first_gain(value):
        if fmt == "csv":
            return vexnar.parse_table_csv("\n".join([ROW.replace("1", repr(value), 1)] + [ROW] * 51), "t")
        return vexnar.parse_table_json(json_table(r=[value] + [1] * 220), "t")

    with pytest.raises(vexnar.FileError, match="single-precision"):
        parse_with_first_gain(sign * _TIE)
    got = parse_with_first_gain(sign * _BELOW_TIE).gains[0, 0, 0]
    assert bits(got) == bits(np.float32(sign * 3.4028234663852886e38))


def test_recording_refuses_two_spellings_of_one_frame(tmp_path):
    """bayer_base_0.bin beside bayer_base_00.bin (or _-0 beside _0) name one buffer twice; the
    workbench refuses that, and so does the package, naming both files."""
    t = special_table()
    cnt, sums = frame_arrays()
    vexnar.write_frame(tmp_path, 0, cnt, sums, t, t)
    vexnar.write_frame(tmp_path, 1, cnt, sums, t, t)
    blob = vexnar.encode_table_raw(t)
    for spelling, name, first, second in [
        ("bayer_base_00.bin", "base", "bayer_base_0.bin", "bayer_base_00.bin"),
        ("bayer_applied_-0.bin", "applied", "bayer_applied_-0.bin", "bayer_applied_0.bin"),
        ("bayer_out_01.bin", "out", "bayer_out_01.bin", "bayer_out_1.bin"),
    ]:
        (tmp_path / spelling).write_bytes(blob)
        if name == "out":
            (tmp_path / "bayer_out_1.bin").write_bytes(blob)
        index = 1 if name == "out" else 0
        with pytest.raises(vexnar.FileError) as e:
            vexnar.Recording(tmp_path)
        assert str(e.value) == f"{tmp_path}: {first} and {second} both name buffer {name} of frame {index}; keep one"
        (tmp_path / spelling).unlink()
    assert vexnar.Recording(tmp_path).indices == [0, 1]


def test_recording_frames_come_in_frame_order_whatever_the_listing_order(tmp_path, monkeypatch):
    """A folder's own order cannot be relied on: the listing is forced to 10, 2, 0, 1."""
    t = special_table()
    for index in (0, 1, 2, 10):
        cnt, sums = frame_arrays(index)
        vexnar.write_frame(tmp_path, index, cnt, sums, t, vexnar.Table(t.gains, index))
    real = os.scandir
    forced = {10: 0, 2: 1, 0: 2, 1: 3}

    def scandir(path):
        entries = list(real(path))
        return iter(sorted(entries, key=lambda e: forced[int(e.name.rsplit("_", 1)[1][:-4])]))

    monkeypatch.setattr(os, "scandir", scandir)
    assert [int(e.name.rsplit("_", 1)[1][:-4]) for e in os.scandir(tmp_path)][::10] == [10, 2, 0, 1]
    rec = vexnar.Recording(tmp_path)
    assert rec.indices == [0, 1, 2, 10]
    assert [f.base.host_word for f in rec] == [0, 1, 2, 10]
    assert np.array_equal(rec[3].cnt, frame_arrays(10)[0])
