# SPDX-License-Identifier: BSD-2-Clause
"""A recording: a folder of frames dumped on a device with vexnar_dump_data2file, read as the
workbench's replay reads it.

Frame N is the files ``bayer_<name>_<N>.bin`` for the names stats_r_cnt, stats_r_sum,
stats_gr_cnt, stats_gr_sum, stats_gb_cnt, stats_gb_sum, stats_b_cnt, stats_b_sum (12,288 bytes
each), applied and base (3,540 bytes each), and optionally out (the device's output) and mode (the
instance's estimation mode, one little-endian uint32, 4 bytes; a frame without it was made in the
defined mode). Other files are ignored; a frame with only an output (or mode) is not a frame.
"""

from __future__ import annotations

import os
import re
from dataclasses import dataclass
from pathlib import Path
from typing import Dict, Iterator, List, NamedTuple, Optional

import numpy as np

from ._library import STATS_COLS, STATS_ROWS
from .errors import FileError
from .formats import (
    STATS_GRID_BYTES,
    TABLE_BYTES,
    PathLike,
    Table,
    check_counts,
    decode_table_raw,
    encode_stats_grid,
    encode_table_raw,
    read_file,
    read_stats_grid,
    write_file_atomic,
)

CHANNELS = ("r", "gr", "gb", "b")
STATS_NAMES = tuple(f"stats_{c}_{k}" for c in CHANNELS for k in ("cnt", "sum"))
BUFFER_NAMES = STATS_NAMES + ("applied", "base")
OUT_NAME = "out"
MODE_NAME = "mode"
MODE_BYTES = 4
# The instance's damping speed (the Q16 word vexnar_ctx_get_damping gives), recorded like the mode.
DAMPING_NAME = "damping"
SETTING_NAMES = (MODE_NAME, DAMPING_NAME)
_DUMP = re.compile(r"bayer_(.+)_(-?[0-9]+)\.bin")
STATS_SHAPE = (4, STATS_ROWS, STATS_COLS)


def dump_file_name(name: str, index: int) -> str:
    """The file vexnar_dump_data2file writes for a buffer name and frame index."""
    return f"bayer_{name}_{index}.bin"


@dataclass
class Frame:
    """One recorded frame: ``cnt`` and ``sum`` are (4, 48, 64) uint32 in the channel order
    R, Gr, Gb, B; ``out`` is the device's output when it was recorded."""

    index: int
    cnt: np.ndarray
    sum: np.ndarray
    applied: Table
    base: Table
    out: Optional[Table] = None
    mode: Optional[int] = None  # as recorded; None where the frame holds none
    damping: Optional[int] = None  # the Q16 speed as recorded; None where the frame holds none


class Recording:
    """The frames of a recording folder in ascending frame order. Opening it checks that every
    frame has all its files at the right sizes (FileError naming the first that is missing or of
    the wrong size); the frames are read when they are iterated or indexed."""

    def __init__(self, folder: PathLike):
        self.folder = Path(folder)
        if not self.folder.is_dir():
            raise FileError(f"{os.fspath(folder)}: no such folder")
        frames: Dict[int, Dict[str, Path]] = {}
        try:
            entries = list(os.scandir(self.folder))
        except OSError as e:
            raise FileError(f"{self.folder}: cannot list folder: {e.strerror}") from None
        for entry in entries:
            m = _DUMP.fullmatch(entry.name)
            if m is None:
                continue
            name = m.group(1)
            if name != OUT_NAME and name not in SETTING_NAMES and name not in BUFFER_NAMES:
                continue
            index = int(m.group(2))
            if not -(2**31) <= index < 2**31:
                continue
            files = frames.setdefault(index, {})
            if name in files:
                # "bayer_base_0.bin" beside "bayer_base_00.bin" (or "_-0"): which one counted would
                # depend on the folder's order, so neither does.
                first, second = sorted((files[name].name, entry.name))
                raise FileError(
                    f"{self.folder}: {first} and {second} both name buffer {name} of frame {index}; keep one"
                )
            files[name] = Path(entry.path)
        self._files: List[Dict[str, Path]] = []
        self.indices: List[int] = []
        for index in sorted(frames):
            files = frames[index]
            if set(files) <= {OUT_NAME, *SETTING_NAMES}:
                continue
            for n in BUFFER_NAMES + tuple(s for s in SETTING_NAMES if s in files):
                p = files.get(n, self.folder / dump_file_name(n, index))
                if n not in files:
                    raise FileError(f"{p}: no such file (frame {index} needs it)")
                want = MODE_BYTES if n in SETTING_NAMES else STATS_GRID_BYTES if n.startswith("stats_") else TABLE_BYTES
                try:
                    size = p.stat().st_size if p.is_file() else None
                except OSError:
                    size = None
                if size != want:
                    got = "not a regular file" if size is None else f"{size} bytes"
                    raise FileError(f"{p}: wrong size: {got}, expected {want}")
            self._files.append(files)
            self.indices.append(index)
        if not self._files:
            raise FileError(f"{self.folder}: no recorded frames (files bayer_stats_r_cnt_<frame>.bin and the rest)")
        self.mode: Optional[int] = None
        """The mode the recording was made in (all frames that record one agree); None where it
        holds none, which means the defined mode."""
        first = None
        for index, files in zip(self.indices, self._files):
            if MODE_NAME not in files:
                continue
            m = _read_mode(files[MODE_NAME])
            if self.mode is not None and m != self.mode:
                raise FileError(
                    f"{files[MODE_NAME]}: mode {m}, but frame {first} was recorded in mode {self.mode}; "
                    "one instance has one mode"
                )
            if self.mode is None:
                first = index
            self.mode = m

    def __len__(self) -> int:
        return len(self._files)

    def __getitem__(self, k: int) -> Frame:
        """The k-th frame in frame order (not frame index k)."""
        files = self._files[k]
        cnt = np.stack([read_stats_grid(files[f"stats_{c}_cnt"]) for c in CHANNELS])
        sums = np.stack([read_stats_grid(files[f"stats_{c}_sum"]) for c in CHANNELS])

        def table(n: str) -> Table:
            return decode_table_raw(read_file(files[n], TABLE_BYTES), os.fspath(files[n]))

        out = table(OUT_NAME) if OUT_NAME in files else None
        mode = _read_mode(files[MODE_NAME]) if MODE_NAME in files else None
        damping = _read_mode(files[DAMPING_NAME]) if DAMPING_NAME in files else None
        index = self.indices[k if k >= 0 else len(self) + k]
        return Frame(index, cnt, sums, table("applied"), table("base"), out, mode, damping)

    def __iter__(self) -> Iterator[Frame]:
        for k in range(len(self)):
            yield self[k]

    def stack(self) -> "FrameStack":
        """Every frame read into stacked arrays, in frame order (see FrameStack)."""
        frames = list(self)
        nan = np.full((4, 13, 17), np.nan, np.float32)
        return FrameStack(
            np.array(self.indices, dtype=np.int64),
            np.stack([f.cnt for f in frames]),
            np.stack([f.sum for f in frames]),
            np.stack([f.applied.gains for f in frames]),
            np.stack([f.base.gains for f in frames]),
            np.stack([f.out.gains if f.out is not None else nan for f in frames]),
        )


class FrameStack(NamedTuple):
    """A recording's frames as stacked arrays: ``indices`` (frames,), ``cnt`` and ``sum``
    (frames, 4, 48, 64) uint32, ``applied``, ``base`` and ``out`` (frames, 4, 13, 17) float32,
    ``out`` NaN where the device's output was not recorded. Host words are left out: iterate the
    Recording for the Tables."""

    indices: np.ndarray
    cnt: np.ndarray
    sum: np.ndarray
    applied: np.ndarray
    base: np.ndarray
    out: np.ndarray


def _read_mode(path: Path) -> int:
    return int.from_bytes(read_file(path, MODE_BYTES), "little")


def read_recording(folder: PathLike) -> Recording:
    """The Recording of a folder (the same as Recording(folder))."""
    return Recording(folder)


def write_frame(folder: PathLike, index: int, cnt, sum, applied, base, out=None, mode=None, damping=None) -> None:
    """Writes one frame under the dump names, as a device would record it (out, the instance's
    mode and its Q16 damping speed, integers, optional)."""
    folder = Path(folder)
    cnt = check_counts(cnt, "cnt", STATS_SHAPE)
    sums = check_counts(sum, "sum", STATS_SHAPE)
    blobs = {}
    for c, ch in enumerate(CHANNELS):
        blobs[f"stats_{ch}_cnt"] = encode_stats_grid(cnt[c])
        blobs[f"stats_{ch}_sum"] = encode_stats_grid(sums[c])
    blobs["applied"] = encode_table_raw(applied)
    blobs["base"] = encode_table_raw(base)
    if out is not None:
        blobs[OUT_NAME] = encode_table_raw(out)
    for name, word in ((MODE_NAME, mode), (DAMPING_NAME, damping)):
        if word is None:
            continue
        if isinstance(word, bool) or not isinstance(word, (int, np.integer)) or not 0 <= word <= 0xFFFFFFFF:
            raise ValueError(f"{name}: expected an unsigned 32-bit integer, got {word!r}")
        blobs[name] = int(word).to_bytes(MODE_BYTES, "little")
    for n, data in blobs.items():
        write_file_atomic(folder / dump_file_name(n, index), data)
