# SPDX-License-Identifier: BSD-2-Clause
"""Estimator: one library instance (vexnar_ctx_t) with numpy arrays in and out."""

from __future__ import annotations

import ctypes
import math
import threading
from typing import Optional

import numpy as np

from . import _library as L
from .errors import BadOutputTableError, Error, error_for
from .formats import Table, check_array, check_table_array
from .recording import STATS_SHAPE

TABLE_SHAPE = (L.MESH_PLANES, L.MESH_ROWS, L.MESH_COLS)


def damping_word(damping: Optional[float]) -> int:
    """The library's Q16 speed for a damping setting: None is off (65536); a speed s in (0, 1] is
    round(s * 65536) (Python's round: to nearest, ties to even), 1.0 meaning no filtering and
    smaller values slower settling. A speed that rounds to 0 is refused."""
    if damping is None:
        return L.DAMPING_OFF
    if isinstance(damping, bool) or not isinstance(damping, (int, float, np.floating, np.integer)):
        raise ValueError(f"damping: expected None or a speed in (0, 1], got {damping!r}")
    s = float(damping)
    if not (0.0 < s <= 1.0):
        raise ValueError(f"damping: expected None or a speed in (0, 1], got {damping!r}")
    word = round(s * 65536)
    if word < 1:
        raise ValueError(f"damping: {damping!r} is below the smallest speed, 1/65536")
    return word


def _u32(value, name: str) -> int:
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)) or not 0 <= value <= 0xFFFFFFFF:
        raise ValueError(f"{name}: expected an unsigned 32-bit integer, got {value!r}")
    return int(value)


def _config(camif_width, camif_height, elem_width, elem_height, thres_level) -> L.Config:
    level = thres_level
    if isinstance(level, bool) or not isinstance(level, (int, np.integer)) or not 0 <= level <= 255:
        raise ValueError(f"thres_level: expected an integer 0 to 255 (levels above 10 act as 10), got {level!r}")
    return L.Config(
        _u32(camif_width, "camif_width"),
        _u32(camif_height, "camif_height"),
        _u32(elem_width, "elem_width"),
        _u32(elem_height, "elem_height"),
        int(level),
    )


class Estimator:
    """One instance of the library: its own configuration, working memory, base reference and
    damping state. Several may exist side by side, in one thread or in several; one Estimator is
    used by one call at a time (calls from several threads on the same Estimator take turns).

        with vexnar.Estimator(4208, 3120, 64, 64, thres_level=8) as est:
            out = est.estimate(cnt, sum, applied, base)

    cnt, sum: (4, 48, 64) uint32 statistics in the channel order R, Gr, Gb, B.
    applied, base: (4, 13, 17) float32 tables in the plane order R, Gr, Gb, B, or Tables.
    damping: None (off, the default) or a speed in (0, 1], see damping_word.

    The result is a new (4, 13, 17) float32 array. The host word stays with the caller's Tables:
    the library never reads or writes it, so the result is gains only.
    """

    def __init__(self, camif_width, camif_height, elem_width, elem_height, thres_level, damping=None):
        cfg = _config(camif_width, camif_height, elem_width, elem_height, thres_level)
        speed = damping_word(damping)
        self._lib, _ = L.load()
        if not hasattr(self._lib, "vexnar_ctx_create"):
            raise Error(f"{L.library_path()} has no instance API (vexnar_ctx_create): it is older than this package")
        self._ctx: Optional[int] = None
        self._lock = threading.Lock()
        # The records the library reads and writes, kept for the instance's lifetime.
        self._cnt = np.zeros(STATS_SHAPE, dtype=np.uint32)
        self._sum = np.zeros(STATS_SHAPE, dtype=np.uint32)
        self._applied = np.zeros(L.MESH_WORDS, dtype=np.uint32)
        self._base = np.zeros(L.MESH_WORDS, dtype=np.uint32)
        self._out = np.zeros(L.MESH_WORDS, dtype=np.uint32)
        self._channels = (L.Channel * 4)()
        for c in range(4):
            self._channels[c].cnt = self._cnt[c].ctypes.data
            self._channels[c].sum = self._sum[c].ctypes.data
        ctx = ctypes.c_void_p()
        self._check(self._lib.vexnar_ctx_create(ctypes.byref(cfg), ctypes.byref(ctx)), "vexnar_ctx_create")
        self._ctx = ctx.value
        self._cfg = cfg
        self._damping = None
        try:
            self._set_damping_word(speed, damping)
        except BaseException:
            self.close()
            raise

    # ---- lifetime -----------------------------------------------------------------------------

    def close(self) -> None:
        """Destroys the instance; further calls raise ValueError. Closing twice is harmless."""
        with self._lock:
            if self._ctx is not None:
                self._lib.vexnar_ctx_destroy(self._ctx)
                self._ctx = None

    def __enter__(self) -> "Estimator":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __del__(self):
        if getattr(self, "_ctx", None) is not None:
            self._lib.vexnar_ctx_destroy(self._ctx)
            self._ctx = None

    @property
    def closed(self) -> bool:
        return self._ctx is None

    def _live(self) -> int:
        if self._ctx is None:
            raise ValueError("the Estimator is closed")
        return self._ctx

    @staticmethod
    def _check(rc: int, what: str) -> None:
        if rc != 0:
            raise error_for(rc, what)

    # ---- configuration ------------------------------------------------------------------------

    @property
    def config(self) -> dict:
        c = self._cfg
        return {
            "camif_width": c.camif_width,
            "camif_height": c.camif_height,
            "elem_width": c.elem_width,
            "elem_height": c.elem_height,
            "thres_level": c.thres_level,
        }

    def configure(self, camif_width, camif_height, elem_width, elem_height, thres_level) -> None:
        """Re-configures the instance (a re-initialisation): forgets the base reference and resets
        the damping filter; the damping speed is kept. A rejected configuration changes nothing."""
        cfg = _config(camif_width, camif_height, elem_width, elem_height, thres_level)
        with self._lock:
            self._check(self._lib.vexnar_ctx_configure(self._live(), ctypes.byref(cfg)), "vexnar_ctx_configure")
            self._cfg = cfg

    @property
    def damping(self) -> Optional[float]:
        """The damping speed as set (None: off)."""
        return self._damping

    @damping.setter
    def damping(self, value: Optional[float]) -> None:
        self._set_damping_word(damping_word(value), value)

    def _set_damping_word(self, word: int, value) -> None:
        with self._lock:
            self._check(self._lib.vexnar_ctx_set_damping(self._live(), word), "vexnar_ctx_set_damping")
            self._damping = None if value is None else float(value)

    def reset_damping(self) -> None:
        """Forgets the damping filter's state: the next estimate starts it afresh."""
        with self._lock:
            self._lib.vexnar_ctx_reset_damping(self._live())

    # ---- estimation ---------------------------------------------------------------------------

    def estimate(self, cnt, sum, applied, base) -> np.ndarray:
        """One frame: returns the corrected table as a new (4, 13, 17) float32 array.
        Raises ValueError for a bad shape or dtype (before the library is called), and an Error
        subclass for a return code; BadOutputTableError carries the table as computed."""
        cnt = check_array(cnt, "cnt", STATS_SHAPE, "u", "uint32")
        sum_ = check_array(sum, "sum", STATS_SHAPE, "u", "uint32")
        applied = check_table_array(applied, "applied")
        base = check_table_array(base, "base")
        with self._lock:
            ctx = self._live()
            np.copyto(self._cnt, cnt, casting="equiv")
            np.copyto(self._sum, sum_, casting="equiv")
            self._applied[1:].view(np.float32)[:] = applied.reshape(-1)
            self._base[1:].view(np.float32)[:] = base.reshape(-1)
            ch = self._channels
            rc = self._lib.vexnar_ctx_estimate(
                ctx,
                ctypes.byref(ch[0]),
                ctypes.byref(ch[1]),
                ctypes.byref(ch[2]),
                ctypes.byref(ch[3]),
                self._applied.ctypes.data,
                self._base.ctypes.data,
                self._out.ctypes.data,
            )
            result = self._out[1:].view(np.float32).reshape(TABLE_SHAPE).copy()
        if rc == BadOutputTableError.code:
            raise BadOutputTableError(
                f"vexnar_ctx_estimate: {BadOutputTableError.name} ({rc}): the computed table failed validation",
                result,
            )
        self._check(rc, "vexnar_ctx_estimate")
        return result

    def __repr__(self):
        c = self._cfg
        state = "closed" if self.closed else f"damping={self._damping}"
        return (
            f"Estimator({c.camif_width}, {c.camif_height}, {c.elem_width}, {c.elem_height}, "
            f"thres_level={c.thres_level}, {state})"
        )
