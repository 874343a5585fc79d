# SPDX-License-Identifier: BSD-2-Clause
"""The workbench's file formats, read and written bit for bit as vexnar-workbench does.

- Statistics grid: 3,072 little-endian uint32, 64 per row, 48 rows, no header (12,288 bytes);
  read as a (48, 64) uint32 array.
- Mesh table, raw (``.bin``): 885 little-endian 32-bit words, the ``vexnar_mesh_t`` record as the
  device holds it: the host word, then the R, Gr, Gb and B planes of 13 rows of 17 floats.
- Mesh table, CSV (``.csv``): an optional line ``host_word,N`` (decimal or 0x hex) and an optional
  header row of column names before the gains, then 52 rows of 17 comma-separated gains (13 rows
  each of R, Gr, Gb, B); blank lines and lines starting with ``#`` are ignored; ``nan``, ``inf``,
  ``-inf`` for non-finite gains.
- Mesh table, JSON (``.json``): ``{"host_word": N, "r": ..., "gr": ..., "gb": ..., "b": ...}``, each
  plane 13 arrays of 17 numbers or one array of 221; non-finite gains as the strings "nan", "inf",
  "-inf"; any other key is refused.

A text table may start with a UTF-8 byte-order mark (what editors and spreadsheets write as
"UTF-8 with BOM"); it is skipped.

Gains are written as the shortest decimal that reads back as the same float32, so a table survives
a round trip through any of the formats bit for bit (a NaN's payload only through raw files).
Every failure raises FileError naming the file and the problem; every write goes to a temporary
file in the same folder that is renamed into place, so a failed write leaves nothing half-written.
"""

from __future__ import annotations

import json
import math
import os
import re
import stat
import tempfile
from pathlib import Path
from typing import Optional, Union

import numpy as np

from ._library import MESH_COLS, MESH_NODES, MESH_PLANES, MESH_ROWS, MESH_WORDS, STATS_COLS, STATS_ROWS
from .errors import FileError

PathLike = Union[str, "os.PathLike[str]"]

STATS_GRID_BYTES = STATS_COLS * STATS_ROWS * 4  # 12,288
TABLE_BYTES = MESH_WORDS * 4  # 3,540
# Text tables are a few kilobytes; anything this large is not one.
TEXT_TABLE_MAX_BYTES = 1 << 20
# A table nests three deep (object, plane, row); this is far past any table.
JSON_MAX_DEPTH = 64

PLANE_KEYS = ("r", "gr", "gb", "b")
_PLANE_TITLES = ("R", "Gr", "Gb", "B")
_CSV_ROWS = MESH_PLANES * MESH_ROWS  # 52
_FLOAT_MAX_EXCL = float.fromhex("0x1.ffffffp+127")  # doubles below this round to a finite float


class Table:
    """A mesh table: ``gains``, a (4, 13, 17) float32 array in the plane order R, Gr, Gb, B, and
    ``host_word``, the record's word 0, which belongs to the camera stack (the library never reads
    or writes it). Readers return a Table so that the word a device recorded is kept; writers take
    a Table or a bare gains array (host word 0 unless given). ``numpy.asarray(table)`` is the gains.
    """

    __slots__ = ("gains", "host_word")

    def __init__(self, gains, host_word: int = 0):
        self.gains = check_table_array(gains, "gains").copy()
        if isinstance(host_word, bool) or not isinstance(host_word, (int, np.integer)) or not 0 <= host_word <= 0xFFFFFFFF:
            raise ValueError(f"host_word: expected an unsigned 32-bit integer, got {host_word!r}")
        self.host_word = int(host_word)

    def __array__(self, dtype=None, copy=None):
        return self.gains if dtype is None else self.gains.astype(dtype)

    r = property(lambda self: self.gains[0], doc="The R plane, (13, 17).")
    gr = property(lambda self: self.gains[1], doc="The Gr plane, (13, 17).")
    gb = property(lambda self: self.gains[2], doc="The Gb plane, (13, 17).")
    b = property(lambda self: self.gains[3], doc="The B plane, (13, 17).")

    def to_words(self) -> np.ndarray:
        """The 885 words of the vexnar_mesh_t record, as uint32."""
        words = np.empty(MESH_WORDS, dtype=np.uint32)
        words[0] = self.host_word
        words[1:] = self.gains.reshape(-1).view(np.uint32)
        return words

    @classmethod
    def from_words(cls, words: np.ndarray) -> "Table":
        words = np.asarray(words, dtype=np.uint32)
        return cls(words[1:].view(np.float32).reshape(MESH_PLANES, MESH_ROWS, MESH_COLS), int(words[0]))

    def same_bits(self, other: "Table") -> bool:
        """Whether host word and every gain's bits agree (a NaN equals only the same NaN)."""
        return self.host_word == other.host_word and bool(
            np.array_equal(self.gains.view(np.uint32), other.gains.view(np.uint32))
        )

    def __eq__(self, other):
        return isinstance(other, Table) and self.same_bits(other)

    __hash__ = None

    def __repr__(self):
        return f"Table(host_word={self.host_word:#010x}, gains={self.gains.shape} float32)"


TABLE_SHAPE = (MESH_PLANES, MESH_ROWS, MESH_COLS)
_U32_MAX = 0xFFFFFFFF


def _asarray(a, name: str, shape: tuple, what: str, dtype=None) -> np.ndarray:
    try:
        arr = np.asarray(a, dtype=dtype)
    except (TypeError, ValueError, OverflowError) as e:
        raise ValueError(f"{name}: expected {what} of shape {shape}: {e}") from None
    if arr.shape != shape:
        raise ValueError(f"{name}: expected {what} of shape {shape}, got shape {arr.shape}")
    return arr


def check_counts(a, name: str, shape: tuple) -> np.ndarray:
    """a (an array or nested lists) as a uint32 array of the given shape: integers, or floats with
    integral values, within 0 to 2^32 - 1. Anything else (negative, too large, fractional, NaN,
    bool, text) is refused with ValueError naming the argument and the first bad element; no value
    is wrapped or truncated."""
    what = "integers 0 to 4294967295"
    arr = _asarray(a, name, shape, what)
    kind = arr.dtype.kind
    if kind == "u" and arr.dtype.itemsize <= 4:
        return arr.astype(np.uint32, copy=False)
    if kind in "iuf":
        with np.errstate(invalid="ignore"):
            ok = (arr >= 0) & (arr <= _U32_MAX)
            if kind == "f":
                ok &= np.floor(arr) == arr  # False for NaN too
        if not ok.all():
            where = tuple(int(i) for i in np.argwhere(~ok)[0])
            raise ValueError(f"{name}: expected {what}, got {arr[where]!r} at {list(where)}")
        return arr.astype(np.uint32)
    raise ValueError(f"{name}: expected {what} (an integer or float array), got dtype {arr.dtype}")


def check_table_array(a, name: str) -> np.ndarray:
    """A (4, 13, 17) float32 array in native byte order from a Table (its gains), an array or
    nested lists, converted as numpy.asarray(a, dtype=numpy.float32) does (a double rounds to
    the nearest float32); a complex array, text or a wrong shape is a ValueError naming the
    argument."""
    if isinstance(a, Table):
        return a.gains
    if isinstance(a, np.ndarray) and a.dtype.kind not in "biuf":
        raise ValueError(f"{name}: expected real gains of shape {TABLE_SHAPE}, got dtype {a.dtype}")
    return _asarray(a, name, TABLE_SHAPE, "gains convertible to float32", np.float32)


def _as_table(t, name: str, host_word: Optional[int]) -> Table:
    if isinstance(t, Table):
        return t if host_word is None else Table(t.gains, host_word)
    return Table(check_table_array(t, name), 0 if host_word is None else host_word)


# ---- files -------------------------------------------------------------------------------------


def read_file(path: PathLike, max_bytes: int) -> bytes:
    """The bytes of a regular file of at most max_bytes; FileError otherwise. A FIFO or device is
    refused before it is read, so reading never blocks on one."""
    name = os.fspath(path)
    try:
        fd = os.open(name, os.O_RDONLY | os.O_NONBLOCK | getattr(os, "O_CLOEXEC", 0))
    except FileNotFoundError:
        raise FileError(f"{name}: no such file") from None
    except IsADirectoryError:
        raise FileError(f"{name}: is a folder, expected a file") from None
    except OSError as e:
        raise FileError(f"{name}: cannot open: {e.strerror}") from None
    try:
        st = os.fstat(fd)
        if stat.S_ISDIR(st.st_mode):
            raise FileError(f"{name}: is a folder, expected a file")
        if not stat.S_ISREG(st.st_mode):
            raise FileError(f"{name}: not a regular file")
        if st.st_size > max_bytes:
            raise FileError(f"{name}: too large: {st.st_size} bytes, at most {max_bytes} expected")
        chunks = []
        total = 0
        while True:
            chunk = os.read(fd, max_bytes + 1 - total)
            if not chunk:
                break
            chunks.append(chunk)
            total += len(chunk)
            if total > max_bytes:
                raise FileError(f"{name}: too large: more than {max_bytes} bytes")
        return b"".join(chunks)
    except OSError as e:
        if isinstance(e, FileError):
            raise
        raise FileError(f"{name}: read error: {e.strerror}") from None
    finally:
        os.close(fd)


def current_umask() -> Optional[int]:
    """The process's umask as the kernel reports it in /proc/self/status (Linux 4.7 and later);
    None where it is not reported. It is only read: setting it to learn it and restoring it
    would race with any other thread that creates a file in between."""
    try:
        with open("/proc/self/status", encoding="ascii", errors="replace") as f:
            for line in f:
                if line.startswith("Umask:"):
                    return int(line.split(":", 1)[1].strip(), 8)
    except (OSError, ValueError):
        pass
    return None


def write_file_atomic(path: PathLike, data: bytes) -> None:
    """Writes data to a new temporary file beside path and renames it into place.

    The temporary is created exclusively under an unguessable name (tempfile.mkstemp in the
    target's folder), so nothing planted in the folder, a link least of all, is followed or
    reused. The finished file gets the mode of any new file, 0666 less the umask, as the
    workbench gives it; where the umask cannot be read it keeps mkstemp's owner-only 0600."""
    p = Path(path)
    folder = p.parent
    if not folder.is_dir():
        raise FileError(f"{p}: cannot write: folder {folder} does not exist")
    try:
        fd, tmp = tempfile.mkstemp(dir=folder, prefix=f".{p.name}.")
    except OSError as e:
        raise FileError(f"{p}: cannot write: {e.strerror or e}") from None
    try:
        try:
            umask = current_umask()
            if umask is not None:
                os.fchmod(fd, 0o666 & ~umask)
            view = memoryview(data)
            while view:
                view = view[os.write(fd, view):]
        finally:
            os.close(fd)
        os.replace(tmp, p)
    except BaseException as e:
        # Any way out (an OSError, a KeyboardInterrupt between two writes) leaves no temporary.
        try:
            os.unlink(tmp)
        except OSError:
            pass
        if isinstance(e, OSError):
            raise FileError(f"{p}: cannot write: {e.strerror or e}") from None
        raise


def _check_size(data: bytes, want: int, name: str, what: str) -> None:
    if len(data) != want:
        raise FileError(f"{name}: wrong size: {len(data)} bytes, expected {want} ({what})")


# ---- statistics grids --------------------------------------------------------------------------


def decode_stats_grid(data: bytes, name: str = "<bytes>") -> np.ndarray:
    """A statistics grid file's 12,288 bytes as a (48, 64) uint32 array; FileError naming ``name``
    for any other size."""
    _check_size(data, STATS_GRID_BYTES, name, "a statistics grid is 3072 little-endian uint32")
    return np.frombuffer(data, dtype="<u4").astype(np.uint32).reshape(STATS_ROWS, STATS_COLS)


def encode_stats_grid(grid) -> bytes:
    """A (48, 64) grid of counts (see check_counts) as the 12,288 bytes of a grid file."""
    g = check_counts(grid, "grid", (STATS_ROWS, STATS_COLS))
    return g.astype("<u4").tobytes()


def read_stats_grid(path: PathLike) -> np.ndarray:
    """A statistics grid file as a (48, 64) uint32 array."""
    return decode_stats_grid(read_file(path, STATS_GRID_BYTES), os.fspath(path))


def write_stats_grid(path: PathLike, grid) -> None:
    """Writes a (48, 64) grid of counts as a statistics grid file (atomically, see write_file_atomic)."""
    write_file_atomic(path, encode_stats_grid(grid))


# ---- tables: raw -------------------------------------------------------------------------------


def decode_table_raw(data: bytes, name: str = "<bytes>") -> Table:
    """A raw table's 3,540 bytes (the vexnar_mesh_t record, little-endian) as a Table; FileError
    naming ``name`` for any other size."""
    _check_size(data, TABLE_BYTES, name, "a mesh table is 885 little-endian 32-bit words")
    return Table.from_words(np.frombuffer(data, dtype="<u4").astype(np.uint32))


def encode_table_raw(table, host_word: Optional[int] = None) -> bytes:
    """A Table (or gains) as the 3,540 bytes of a raw table; host_word, when given, replaces the
    table's."""
    return _as_table(table, "table", host_word).to_words().astype("<u4").tobytes()


# ---- tables: text ------------------------------------------------------------------------------


def float_text(v) -> str:
    """The shortest text that reads back as the same float32, in the style of C++ std::to_chars:
    fixed or scientific notation, whichever is shorter (fixed on a tie); nan, inf, -inf."""
    f = np.float32(v)
    if np.isnan(f):
        return "nan"
    if np.isinf(f):
        return "inf" if f > 0 else "-inf"
    fixed = np.format_float_positional(f, unique=True, trim="-")
    sci = np.format_float_scientific(f, unique=True, trim="-", exp_digits=2)
    return fixed if len(fixed) <= len(sci) else sci


_NUMBER = re.compile(r"-?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?")
_SPECIAL = re.compile(r"-?(?:inf|infinity|nan(?:\([0-9A-Za-z_]*\))?)", re.IGNORECASE)


def parse_float(s: str) -> Optional[float]:
    """A decimal number (one optional leading '+' or '-'), inf, infinity or nan in any case, as a
    float32 value; None for anything else or a finite number outside float32's range (overflow to
    infinity, or a non-zero value that rounds to zero)."""
    if s.startswith("+"):
        s = s[1:]
    if _SPECIAL.fullmatch(s):
        low = s.lower()
        if "nan" in low:
            return float("nan")
        return float("-inf") if low.startswith("-") else float("inf")
    if not _NUMBER.fullmatch(s):
        return None
    d = float(s)
    with np.errstate(over="ignore", under="ignore"):
        f = np.float32(d)
    if np.isinf(f):
        return None
    if f == 0 and _nonzero_digits(s):
        return None
    return float(f)


def _nonzero_digits(s: str) -> bool:
    mantissa = re.split(r"[eE]", s)[0]
    return any(c in "123456789" for c in mantissa)


def _parse_u32(s: str) -> Optional[int]:
    base = 10
    if len(s) > 2 and s[0] == "0" and s[1] in "xX":
        s, base = s[2:], 16
    if not s or not re.fullmatch(r"[0-9a-fA-F]+" if base == 16 else r"[0-9]+", s):
        return None
    v = int(s, base)
    return v if v <= 0xFFFFFFFF else None


def _trim(s: str) -> str:
    return s.lstrip(" \t").rstrip(" \t\r")


def _text(data: bytes, name: str) -> str:
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError as e:
        raise FileError(f"{name}: not UTF-8 text: {e.reason} at byte {e.start}") from None


_BOM = "\ufeff"  # spreadsheets' "CSV UTF-8" starts with it
_BOM_BYTES = _BOM.encode("utf-8")


def parse_table_csv(text: str, name: str = "<text>") -> Table:
    """A table from CSV text: an optional ``host_word,N`` line and an optional header row (every
    cell a word, not a number: the column names spreadsheets write) before 52 rows of 17 gains.
    A leading UTF-8 byte-order mark is skipped. A row with some numbers and some words is no
    header and is refused: which cells were meant cannot be told."""
    if text.startswith(_BOM):
        text = text[len(_BOM):]
    words_host = 0
    gains = np.zeros((_CSV_ROWS, MESH_COLS), dtype=np.float32)
    row = 0
    host_seen = False
    first = True  # no line but host_word's seen yet: a header row may come
    for line_no, raw in enumerate(text.split("\n"), start=1):
        line = _trim(raw)
        where = f"line {line_no}"
        if not line or line.startswith("#"):
            continue
        cells = [_trim(c) for c in line.split(",")]
        if cells[0] == "host_word":
            if host_seen or row > 0:
                raise FileError(f"{name}: {where}: host_word must come once, before the gains")
            v = _parse_u32(cells[1]) if len(cells) == 2 else None
            if v is None:
                raise FileError(f"{name}: {where}: host_word needs one unsigned 32-bit value")
            words_host, host_seen = v, True
            continue
        was_first, first = first, False
        if was_first and all(c and parse_float(c) is None for c in cells):
            continue  # a header row
        if row == _CSV_ROWS:
            raise FileError(f"{name}: {where}: more than {_CSV_ROWS} rows of gains")
        if len(cells) != MESH_COLS:
            raise FileError(f"{name}: {where}: {len(cells)} values, expected {MESH_COLS}")
        for c, cell in enumerate(cells):
            v = parse_float(cell)
            if v is None:
                raise FileError(f"{name}: {where}, value {c + 1}: '{cell}' is not a single-precision number")
            gains[row, c] = v
        row += 1
    if row != _CSV_ROWS:
        raise FileError(f"{name}: {row} rows of gains, expected {_CSV_ROWS} (planes R, Gr, Gb, B of 13 rows of 17)")
    return Table(gains.reshape(MESH_PLANES, MESH_ROWS, MESH_COLS), words_host)


def table_to_csv(table, host_word: Optional[int] = None) -> str:
    """A Table (or gains) as the workbench's CSV text: a comment line, ``host_word,N``, then the
    planes R, Gr, Gb, B of 13 rows of 17 gains, each the shortest text that reads back as the
    same float32."""
    t = _as_table(table, "table", host_word)
    out = ["# vexnar mesh table: planes R, Gr, Gb, B, each 13 rows of 17 gains\n", f"host_word,{t.host_word}\n"]
    for p in range(MESH_PLANES):
        out.append(f"# {_PLANE_TITLES[p]}\n")
        for r in range(MESH_ROWS):
            out.append(",".join(float_text(v) for v in t.gains[p, r]) + "\n")
    return "".join(out)


def _json_depth(text: str) -> int:
    depth = deepest = 0
    in_string = escaped = False
    for ch in text:
        if in_string:
            if escaped:
                escaped = False
            elif ch == "\\":
                escaped = True
            elif ch == '"':
                in_string = False
        elif ch == '"':
            in_string = True
        elif ch in "[{":
            depth += 1
            deepest = max(deepest, depth)
        elif ch in "]}":
            depth -= 1
    return deepest


def _reject_constant(token: str):
    raise ValueError(f"{token} is not JSON")


def parse_table_json(text: str, name: str = "<text>") -> Table:
    """A table from the workbench's JSON text (see the module's description); FileError naming
    ``name`` and the problem otherwise."""
    return _table_of_json(_json_document(text, name), name)


def _json_document(text: str, name: str):
    """JSON text parsed, refused (FileError naming ``name``) where it is not valid JSON or is
    nested deeper than any of the workbench's documents."""
    if text.startswith(_BOM):
        text = text[len(_BOM):]
    if _json_depth(text) > JSON_MAX_DEPTH:
        raise FileError(f"{name}: not valid JSON: nested more than {JSON_MAX_DEPTH} deep")
    try:
        return json.loads(text, parse_constant=_reject_constant)
    except (ValueError, RecursionError) as e:
        raise FileError(f"{name}: not valid JSON: {e}") from None


def _table_of_json(j, name: str) -> Table:
    """A table from its parsed JSON value, as parse_table_json reads it."""
    if not isinstance(j, dict):
        raise FileError(f"{name}: expected a JSON object with keys host_word, r, gr, gb, b")
    for key in j:
        if key not in ("host_word",) + PLANE_KEYS:
            raise FileError(f"{name}: unknown key '{key}' (keys are host_word, r, gr, gb, b)")
    host_word = 0
    if "host_word" in j:
        h = j["host_word"]
        if isinstance(h, bool) or not isinstance(h, int) or not 0 <= h <= 0xFFFFFFFF:
            raise FileError(f"{name}: host_word must be an unsigned 32-bit integer")
        host_word = h
    gains = np.zeros((MESH_PLANES, MESH_NODES), dtype=np.float32)
    for p, key in enumerate(PLANE_KEYS):
        if key not in j:
            raise FileError(f"{name}: plane '{key}' is missing")
        plane = j[key]
        if not isinstance(plane, list):
            raise FileError(f"{name}: plane '{key}' must be an array")
        if len(plane) == MESH_ROWS and isinstance(plane[0], list):
            values = []
            for r, row in enumerate(plane):
                if not isinstance(row, list) or len(row) != MESH_COLS:
                    raise FileError(f"{name}: plane '{key}' row {r + 1}: expected 17 values")
                values.extend(row)
        elif len(plane) == MESH_NODES:
            values = plane
        else:
            raise FileError(
                f"{name}: plane '{key}' has {len(plane)} entries, expected 13 rows of 17 or 221 values"
            )
        for n, v in enumerate(values):
            dump = json.dumps(v)
            if isinstance(v, (int, float)) and not isinstance(v, bool):
                try:
                    d = float(v)
                except OverflowError:
                    d = math.inf
                if not abs(d) < _FLOAT_MAX_EXCL:
                    raise FileError(f"{name}: plane '{key}' value {n + 1}: {dump} is out of single-precision range")
                gains[p, n] = np.float32(d)
            else:
                f = parse_float(v) if isinstance(v, str) else None
                if f is None or math.isfinite(f):
                    raise FileError(f"{name}: plane '{key}' value {n + 1}: {dump} is not a number")
                gains[p, n] = f
    return Table(gains.reshape(MESH_PLANES, MESH_ROWS, MESH_COLS), host_word)


def table_to_json(table, host_word: Optional[int] = None) -> str:
    """A Table (or gains) as the workbench's JSON text, byte for byte as it writes it."""
    t = _as_table(table, "table", host_word)
    out = [f'{{\n  "host_word": {t.host_word}']
    for p, key in enumerate(PLANE_KEYS):
        out.append(f',\n  "{key}": [')
        for r in range(MESH_ROWS):
            out.append("\n    [" if r == 0 else ",\n    [")
            cells = []
            for v in t.gains[p, r]:
                if not np.isfinite(v):
                    cells.append(f'"{float_text(v)}"')
                elif v == 0 and np.signbit(v):
                    cells.append("-0.0")  # "-0" would read back as the integer 0
                else:
                    cells.append(float_text(v))
            out.append(", ".join(cells) + "]")
        out.append("\n  ]")
    out.append("\n}\n")
    return "".join(out)


# ---- the calibration file ----------------------------------------------------------------------

_CALIBRATION_FORM = 'a list of {"kelvin": K, "table": TABLE}, as the workbench\'s mesh --all writes it'


def _kelvin_of(v, where: str) -> int:
    """A colour temperature as the library takes it: a whole number of kelvin (2960 or 2960.0),
    1 to 2^32 - 1."""
    ok = isinstance(v, (int, float)) and not isinstance(v, bool) and math.isfinite(v) and v == int(v)
    if not ok or not 1 <= v <= 0xFFFFFFFF:
        raise FileError(f'{where}: "kelvin" must be a whole number of kelvin, 1 to 4294967295')
    return int(v)


def parse_calibration_json(text: str, name: str = "<text>") -> list:
    """A calibration file's text, the module's lens tables at its calibrated colour temperatures
    (``[{"kelvin": K, "table": TABLE}, ...]``, each TABLE in the JSON table form), as a list of
    (kelvin, Table) pairs in the file's order; FileError naming ``name``, the entry and the
    problem otherwise. Whether the tables make a calibration (their number and order, their
    gains) is the library's to say (Estimator's ``calibration``)."""
    j = _json_document(text, name)
    if not isinstance(j, list):
        raise FileError(f"{name}: a calibration is {_CALIBRATION_FORM}")
    if not j:
        raise FileError(f"{name}: the list is empty; a calibration is {_CALIBRATION_FORM}")
    pairs = []
    for k, e in enumerate(j):
        where = f"{name}: entry {k + 1}"
        if not isinstance(e, dict) or set(e) != {"kelvin", "table"}:
            raise FileError(f'{where}: expected {{"kelvin": K, "table": TABLE}} and nothing else')
        pairs.append((_kelvin_of(e["kelvin"], where), _table_of_json(e["table"], f'{where} "table"')))
    return pairs


def read_calibration(path: PathLike) -> list:
    """The calibration file at ``path`` (see parse_calibration_json), read as the workbench reads it."""
    data = read_file(path, TEXT_TABLE_MAX_BYTES)
    name = os.fspath(path)
    return parse_calibration_json(_text(data, name), name)


# ---- tables: by extension ----------------------------------------------------------------------


def table_format(path: PathLike) -> str:
    """"raw", "csv" or "json" from the extension (.bin, .csv, .json); FileError for others."""
    ext = Path(path).suffix
    formats = {".bin": "raw", ".csv": "csv", ".json": "json"}
    if ext not in formats:
        raise FileError(f"{os.fspath(path)}: unknown table format '{ext}' (use .bin for raw words, .csv or .json)")
    return formats[ext]


def read_table(path: PathLike) -> Table:
    """A table file in the format its extension names."""
    fmt = table_format(path)
    name = os.fspath(path)
    if fmt == "raw":
        return decode_table_raw(read_file(path, TABLE_BYTES), name)
    data = read_file(path, TEXT_TABLE_MAX_BYTES)
    if data.startswith(_BOM_BYTES):  # editors' and spreadsheets' "UTF-8 with BOM"
        data = data[len(_BOM_BYTES):]
    if fmt == "csv":
        return parse_table_csv(data.decode("latin-1"), name)  # bytes as they are: numbers are ASCII
    return parse_table_json(_text(data, name), name)


def write_table(path: PathLike, table, host_word: Optional[int] = None) -> None:
    """Writes a Table (or a (4, 13, 17) float32 array) in the format the extension names;
    host_word, when given, replaces the table's."""
    fmt = table_format(path)
    if fmt == "raw":
        data = encode_table_raw(table, host_word)
    elif fmt == "csv":
        data = table_to_csv(table, host_word).encode()
    else:
        data = table_to_json(table, host_word).encode()
    write_file_atomic(path, data)
