# SPDX-License-Identifier: BSD-2-Clause
"""Estimator: one library instance (vexnar_ctx_t) with numpy arrays in and out."""

from __future__ import annotations

import ctypes
import logging
import os
import threading
from typing import NamedTuple, Optional

import numpy as np

from . import _library as L
from .errors import BadOutputTableError, BadParamError, BusyError, CalibrationError, Error, error_for
from .formats import Table, _asarray, check_counts, check_table_array, read_calibration
from .recording import STATS_SHAPE, Recording

TABLE_SHAPE = (L.MESH_PLANES, L.MESH_ROWS, L.MESH_COLS)
_GEOMETRY_RULE = (
    "the library refuses this geometry: the 64 x 48 statistics regions, none of zero size, must fit in the "
    "frame, and a cell of 2 x 3 regions must hold fewer than 2^32 pixels"
)


def damping_word(damping) -> int:
    """The library's Q16 damping speed for a damping setting.

    - None: damping off (65536, the default).
    - An integer (int or a numpy integer): the Q16 speed itself, as the C API
      (vexnar_ctx_set_damping) and the workbench's ``--damping`` take it, 1 to 65536:
      16384 moves the correction a quarter of the way toward each frame's estimate, 65536 is
      off, 1 is the slowest (1/65536 of the way).
    - A float (float or a numpy floating) in (0, 1]: the fraction a itself, round(a * 65536)
      (Python's round: to nearest, ties to even); 1.0 is off, 0.25 is 16384. A fraction that
      rounds to 0 is refused.

    So ``damping=1`` is the slowest speed, not "off": write None, 65536 or 1.0 for that.
    Anything else (bool, text, 0, a float above 1) is a ValueError."""
    if damping is None:
        return L.DAMPING_OFF
    if isinstance(damping, (int, np.integer)) and not isinstance(damping, (bool, np.bool_)):
        if not 1 <= damping <= L.DAMPING_OFF:
            raise ValueError(f"damping: an integer is the Q16 speed, 1 to 65536 (65536 is off); got {damping!r}")
        return int(damping)
    if isinstance(damping, (float, np.floating)):
        s = float(damping)
        if not (0.0 < s <= 1.0):
            raise ValueError(
                f"damping: a float is the fraction in (0, 1] (an integer the Q16 speed, 1 to 65536); got {damping!r}"
            )
        word = round(s * 65536)
        if word < 1:
            raise ValueError(f"damping: {damping!r} is below the smallest speed, 1/65536")
        return word
    raise ValueError(f"damping: expected None, a Q16 speed 1 to 65536 or a fraction in (0, 1], got {damping!r}")


MODE_DEFINED, MODE_ROBUST, MODE_ROBUST_TEMPORAL = L.MODE_DEFINED, L.MODE_ROBUST, L.MODE_ROBUST_TEMPORAL
# The reasons of vexnar_ctx_stats_t.by_reason, by the library's number.
FIT_REASONS = ("used", "too_few_pairs", "singular", "too_rough", "unsupported", "below_noise")
# What the calibration did to a robust frame (vexnar_ctx_stats_t.by_prior), by the library's number.
PRIOR_REASONS = ("off", "kept", "replaced", "path_fit", "unsupported")


def _name_of(names: tuple, number: int) -> str:
    """A reason's name; a number this package does not know (a newer library) as itself."""
    return names[number] if number < len(names) else str(number)


class Stats(NamedTuple):
    """What an Estimator's frames gave since its creation or the last forgetting call (configure,
    a mode set, reset_history): frames of a robust mode ``fitted``, ``held`` (the temporal mode
    held its last correction) or given ``none`` (gains 1.0); ``refused`` frames whose table
    failed validation (any mode); ``by_reason``, robust frames by why their fit was or was not
    used (FIT_REASONS: "used" counts the fitted); ``last_reason``, the last robust frame's;
    ``by_prior`` and ``last_prior`` the same for what the calibration did (PRIOR_REASONS: "off"
    without a calibration, or a temporal frame that held)."""

    fitted: int
    held: int
    none: int
    refused: int
    by_reason: dict
    last_reason: str
    by_prior: dict
    last_prior: str
MODE_NAMES = {"defined": MODE_DEFINED, "robust": MODE_ROBUST, "temporal": MODE_ROBUST_TEMPORAL}


def calibration_pairs(calibration) -> list:
    """A calibration setting as (kelvin, (4, 13, 17) float32 gains) pairs, in the order given:

    - None: no calibration (an empty list).
    - A path (str or os.PathLike): the calibration file the workbench's ``mesh --all`` writes,
      ``[{"kelvin": K, "table": TABLE}, ...]`` (read_calibration; FileError, a ValueError, for a
      file that is not one).
    - A list (or tuple) of (kelvin, table) pairs: kelvin an integer 1 to 2^32 - 1, table a Table
      or anything a table argument takes.

    The form is checked here (ValueError); whether the tables make a calibration (how many, in
    what order, their gains) is the library's to say (CalibrationError, with its reason)."""
    if calibration is None:
        return []
    if isinstance(calibration, (str, os.PathLike)):
        calibration = read_calibration(calibration)
    if not isinstance(calibration, (list, tuple)):
        raise ValueError(
            f"calibration: expected a calibration file's path or a list of (kelvin, table) pairs, got {calibration!r}"
        )
    pairs = []
    for i, pair in enumerate(calibration):
        if not isinstance(pair, (list, tuple)) or len(pair) != 2:
            raise ValueError(f"calibration[{i}]: expected a (kelvin, table) pair, got {pair!r}")
        kelvin, table = pair
        pairs.append((_u32(kelvin, f"calibration[{i}] kelvin"), check_table_array(table, f"calibration[{i}] table")))
    return pairs


def mode_word(mode) -> int:
    """The library's mode number for a mode setting: None (the defined mode), one of the
    constants MODE_DEFINED, MODE_ROBUST, MODE_ROBUST_TEMPORAL (0, 1, 2; any unsigned 32-bit
    integer is passed on, for the library to accept or refuse), or the workbench's names
    "defined", "robust", "temporal". Anything else is a ValueError."""
    if mode is None:
        return MODE_DEFINED
    if isinstance(mode, str):
        if mode not in MODE_NAMES:
            raise ValueError(f"mode: expected one of {', '.join(MODE_NAMES)} or a MODE_* constant, got {mode!r}")
        return MODE_NAMES[mode]
    return _u32(mode, "mode")


_LOG = logging.getLogger("vexnar")
# Android log priorities as logging levels: 2 verbose, 3 debug (the configuration lines), 4 info,
# 5 warning (a refusal's reason), 6 error (failure lines), 7 fatal.
_LEVELS = {2: logging.DEBUG, 3: logging.DEBUG, 4: logging.INFO, 5: logging.WARNING, 6: logging.ERROR, 7: logging.CRITICAL}


def _sink_for(heard: dict):
    """An instance's log sink: each line to the logger "vexnar" at its priority's level; the last
    refusal's reason ("<argument>: <why>", the function's name taken off) kept in heard. A sink
    must return normally, so nothing it does may raise into the library."""

    def sink(user, priority, line):
        try:
            text = line.decode("utf-8", "replace") if line else ""
            if priority == L.LOG_WARN:
                heard["refusal"] = text.split("  ", 1)[-1]
            _LOG.log(_LEVELS.get(priority, logging.INFO), "%s", text)
        except BaseException:  # noqa: BLE001 - never into the library
            pass

    return sink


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

    cnt, sum: (4, 48, 64) statistics in the channel order R, Gr, Gb, B: uint32 arrays, or any
        array or nested lists of integers (or integral floats) within 0 to 2^32 - 1.
    applied, base: (4, 13, 17) tables in the plane order R, Gr, Gb, B: Tables, or anything
        numpy.asarray(x, dtype=numpy.float32) takes.
    damping: None (off, the default), an integer Q16 speed 1 to 65536 (as the C API takes it,
        16384 = a quarter) or a float fraction in (0, 1] (0.25); see damping_word.
    mode: None (the defined mode, the default), vexnar.MODE_DEFINED, MODE_ROBUST or
        MODE_ROBUST_TEMPORAL, or "defined", "robust", "temporal"; see mode_word. A mode this
        library build does not have raises BadParamError with the library's reason.
    calibration: None (the default), the module's lens tables at its calibrated colour
        temperatures as a calibration file's path (what the workbench's ``mesh --all`` writes) or
        a list of (kelvin, table) pairs; see calibration_pairs and set_calibration. With it the
        robust modes tell a frame-filling colour gradient of the scene from lens shading, and
        ``estimated_kelvin`` gives where each estimate placed the scene.

    The result is a new (4, 13, 17) float32 array. The host word stays with the caller's Tables:
    the library never reads or writes it, so the result is gains only. estimate_frames and
    estimate_recording run a whole sequence and return stacked arrays.

    Errors: ValueError for an argument of the wrong shape or values (named in the message), before
    the library is called; an Error subclass for a library return code, its message carrying the
    library's reason where the library gives one.
    """

    def __init__(
        self, camif_width, camif_height, elem_width, elem_height, thres_level, damping=None, mode=None, calibration=None
    ):
        cfg = _config(camif_width, camif_height, elem_width, elem_height, thres_level)
        speed = damping_word(damping)
        mode_number = mode_word(mode)
        pairs = calibration_pairs(calibration)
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
        # The instance's log lines go to the logger "vexnar" instead of the process's stderr; a
        # refused creation's reason arrives there too (there is no instance to ask afterwards).
        # A library that gives no reasons predates the options record's size field: plain
        # creation then, and its lines go where the library sends them.
        self._heard = {"refusal": ""}
        if hasattr(self._lib, "vexnar_ctx_last_error") and hasattr(self._lib, "vexnar_ctx_create_ex"):
            self._sink = L.LOG_FN(_sink_for(self._heard))
            opt = L.Options(ctypes.sizeof(L.Options), None, 0, self._sink, None)
            what = "vexnar_ctx_create_ex"
            rc = self._lib.vexnar_ctx_create_ex(ctypes.byref(opt), ctypes.byref(cfg), ctypes.byref(ctx))
        else:
            what = "vexnar_ctx_create"
            rc = self._lib.vexnar_ctx_create(ctypes.byref(cfg), ctypes.byref(ctx))
        if rc != 0:
            why = self._heard["refusal"] or (_GEOMETRY_RULE if rc == -3 else "")
            raise error_for(rc, what, why)
        self._ctx = ctx.value
        self._cfg = cfg
        self._damping = L.DAMPING_OFF
        self._mode = MODE_DEFINED
        self._calibration: list = []
        try:
            if mode_number != MODE_DEFINED:
                self._set_mode_word(mode_number)
            self._set_damping_word(speed, damping)
            if pairs:
                self._set_calibration_pairs(pairs)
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

    def _reason(self, rc: int) -> str:
        """The library's text for the refusal just made on this instance (called under the lock,
        so no other call has replaced it); empty where the library keeps none. A BUSY refusal
        leaves the text of an earlier call, so it is not read then."""
        fn = getattr(self._lib, "vexnar_ctx_last_error", None)
        if fn is None or self._ctx is None or rc == BusyError.code:
            return ""
        text = fn(self._ctx)
        return text.decode("utf-8", "replace").strip() if text else ""

    def _check(self, rc: int, what: str, table: Optional[np.ndarray] = None) -> None:
        if rc != 0:
            reason = self._reason(rc)
            if rc == BadOutputTableError.code and not reason:
                reason = "the computed table failed validation"
            raise error_for(rc, what, reason, table)

    # ---- configuration ------------------------------------------------------------------------

    @property
    def geometry(self) -> "Geometry":
        """The frame and region sizes configured, as vexnar.metrics takes them."""
        c = self._cfg
        return Geometry(c.camif_width, c.camif_height, c.elem_width, c.elem_height)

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
        """Re-configures the instance (a re-initialisation): forgets the base reference and restarts
        the damping filter (the next frame's estimate is taken whole, as by a fresh instance); the
        damping speed is kept. A rejected configuration changes nothing."""
        cfg = _config(camif_width, camif_height, elem_width, elem_height, thres_level)
        with self._lock:
            self._check(self._lib.vexnar_ctx_configure(self._live(), ctypes.byref(cfg)), "vexnar_ctx_configure")
            self._cfg = cfg

    def _query(self, name: str, kept: int) -> int:
        """A setting as the instance reports it (vexnar_ctx_get_*); what this object set where the
        library has no such query."""
        fn = getattr(self._lib, name, None)
        if fn is None:
            return kept
        value = ctypes.c_uint32()
        with self._lock:
            self._check(fn(self._live(), ctypes.byref(value)), name)
        return value.value

    @property
    def damping(self) -> int:
        """The damping speed as the library holds it: the Q16 integer, 65536 when off. Set it as
        the constructor takes it (None, an integer Q16 speed, or a float fraction in (0, 1])."""
        return self._query("vexnar_ctx_get_damping", self._damping)

    @damping.setter
    def damping(self, value) -> None:
        self._set_damping_word(damping_word(value), value)

    def _set_damping_word(self, word: int, value) -> None:
        with self._lock:
            self._check(self._lib.vexnar_ctx_set_damping(self._live(), word), "vexnar_ctx_set_damping")
            self._damping = word

    @property
    def mode(self) -> int:
        """The estimation mode as the library holds it (MODE_DEFINED, MODE_ROBUST,
        MODE_ROBUST_TEMPORAL). Set it as the constructor takes it (a constant or a name); a mode
        the library refuses raises BadParamError with the library's reason and changes nothing."""
        return self._query("vexnar_ctx_get_mode", self._mode)

    @mode.setter
    def mode(self, value) -> None:
        self._set_mode_word(mode_word(value))

    def _set_mode_word(self, word: int) -> None:
        fn = getattr(self._lib, "vexnar_ctx_set_mode", None)
        if fn is None:
            if word == MODE_DEFINED:
                return
            raise NotImplementedError(
                f"{L.library_path()} has no vexnar_ctx_set_mode: this library lacks the estimation modes"
            )
        with self._lock:
            rc = fn(self._live(), word)
            if rc != 0:
                reason = self._reason(rc) or (
                    f"this library does not have mode {word}" if rc == BadParamError.code else ""
                )
                raise error_for(rc, "vexnar_ctx_set_mode", reason)
            self._mode = word

    def set_calibration(self, calibration) -> None:
        """Sets the calibration prior, as the constructor's ``calibration`` takes it; None removes
        it. The library keeps its own copy, across configure, a mode set and reset_history. Tables
        it does not take as a calibration raise CalibrationError (a ValueError) with its reason and
        change nothing. NotImplementedError where the library lacks vexnar_ctx_set_calibration."""
        self._set_calibration_pairs(calibration_pairs(calibration))

    def _set_calibration_pairs(self, pairs: list) -> None:
        fn = getattr(self._lib, "vexnar_ctx_set_calibration", None)
        if fn is None:
            raise NotImplementedError(f"{L.library_path()} has no vexnar_ctx_set_calibration: this library lacks it")
        kelvin = np.array([k for k, _ in pairs], dtype=np.uint32)
        tables = _mesh_records(np.array([t for _, t in pairs], dtype=np.float32).reshape((-1,) + TABLE_SHAPE))
        with self._lock:
            rc = fn(self._live(), tables.ctypes.data, kelvin.ctypes.data_as(ctypes.POINTER(ctypes.c_uint32)),
                    len(pairs))
            if rc == BadParamError.code:
                reason = self._reason(rc)
                raise CalibrationError(f"calibration: {reason or 'the library refuses these tables'}")
            self._check(rc, "vexnar_ctx_set_calibration")
            self._calibration = pairs

    @property
    def estimated_kelvin(self) -> Optional[tuple]:
        """Where the last estimation placed the scene along the calibration: (kelvin, confidence),
        the confidence in [0, 1] (0: no support, the fallback was taken; 1: a fit as consistent as
        on a grey card); None where the library has none (no calibration, no estimate yet, or a
        mode that makes none). A frame that failed keeps the estimate before it."""
        fn = getattr(self._lib, "vexnar_ctx_estimated_kelvin", None)
        if fn is None:
            return None
        kelvin, confidence = ctypes.c_uint32(), ctypes.c_float()
        with self._lock:
            rc = fn(self._live(), ctypes.byref(kelvin), ctypes.byref(confidence))
        return (int(kelvin.value), float(confidence.value)) if rc == 0 else None

    def reset_history(self) -> None:
        """Forgets the evidence the temporal mode has gathered over frames: the next frame starts
        it afresh. NotImplementedError where the library lacks vexnar_ctx_reset_history."""
        fn = getattr(self._lib, "vexnar_ctx_reset_history", None)
        if fn is None:
            raise NotImplementedError(
                f"{L.library_path()} has no vexnar_ctx_reset_history: this library lacks it"
            )
        with self._lock:
            self._check(fn(self._live()), "vexnar_ctx_reset_history")

    @property
    def stats(self) -> Stats:
        """The instance's counts (vexnar_ctx_get_stats), a Stats. NotImplementedError where the
        library lacks vexnar_ctx_get_stats."""
        fn = getattr(self._lib, "vexnar_ctx_get_stats", None)
        if fn is None:
            raise NotImplementedError(f"{L.library_path()} has no vexnar_ctx_get_stats: this library lacks it")
        st = L.CtxStats()
        st.size = ctypes.sizeof(L.CtxStats)
        with self._lock:
            self._check(fn(self._live(), ctypes.byref(st)), "vexnar_ctx_get_stats")
        reasons = {name: int(st.by_reason[k]) for k, name in enumerate(FIT_REASONS)}
        last = _name_of(FIT_REASONS, st.last_reason)
        priors = {name: int(st.by_prior[k]) for k, name in enumerate(PRIOR_REASONS)}
        return Stats(
            int(st.fitted), int(st.held), int(st.none), int(st.refused), reasons, last, priors,
            _name_of(PRIOR_REASONS, st.last_prior),
        )

    def reset_damping(self) -> None:
        """Forgets the damping filter's state: the next estimate starts it afresh."""
        with self._lock:
            self._lib.vexnar_ctx_reset_damping(self._live())

    # ---- estimation ---------------------------------------------------------------------------

    def estimate(self, cnt, sum, applied, base) -> np.ndarray:
        """One frame: returns the corrected table as a new (4, 13, 17) float32 array.

        Raises ValueError for an argument of the wrong shape or values (before the library is
        called), and an Error subclass for a return code; BadOutputTableError carries the table
        as computed."""
        cnt = check_counts(cnt, "cnt", STATS_SHAPE)
        sum_ = check_counts(sum, "sum", STATS_SHAPE)
        applied = check_table_array(applied, "applied")
        base = check_table_array(base, "base")
        with self._lock:
            rc, result = self._run(cnt, sum_, applied, base)
            self._check(rc, "vexnar_ctx_estimate", result)
        return result

    def _run(self, cnt, sum_, applied, base):
        """One library call on checked arrays, under the lock: (return code, table as computed)."""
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
        return rc, self._out[1:].view(np.float32).reshape(TABLE_SHAPE).copy()

    def estimate_frames(self, cnt, sum, applied, base) -> "Batch":
        """A sequence of frames, in order, on this instance (damping carries from frame to frame).

        cnt, sum: (frames, 4, 48, 64) statistics; applied, base: (frames, 4, 13, 17) tables, or
        one (4, 13, 17) table (or Table) used for every frame. Returns a Batch: ``tables``
        (frames, 4, 13, 17) float32, NaN where a frame did not return VEXNAR_OK, and ``rc``, the
        return codes. A frame the library refuses does not stop the sequence; ValueError for
        arrays of the wrong shape or values is raised before the first frame runs."""
        cnt = np.asarray(cnt) if not isinstance(cnt, np.ndarray) else cnt
        n = cnt.shape[0] if cnt.ndim == 4 else -1
        if n < 0:
            raise ValueError(f"cnt: expected statistics of shape (frames, 4, 48, 64), got shape {cnt.shape}")
        stacked = (n,) + STATS_SHAPE
        # A C-contiguous uint32 stack is read where it lies: no copy of its 98 KB a frame.
        cnt = np.ascontiguousarray(check_counts(cnt, "cnt", stacked))
        sum_ = np.ascontiguousarray(check_counts(sum, "sum", stacked))
        applied = _mesh_records(_per_frame_tables(applied, "applied", n))
        base = _mesh_records(_per_frame_tables(base, "base", n))
        with self._lock:
            return self._run_stack(cnt, sum_, applied, base)

    def _run_stack(self, cnt, sum_, applied, base) -> "Batch":
        """The frames of checked C-contiguous stacks in order, under the lock: the channel records
        point into the stacks, and the tables are the library's records already (_mesh_records)."""
        ctx = self._live()
        n = cnt.shape[0]
        out = np.zeros((n, L.MESH_WORDS), np.uint32)
        codes = np.zeros(n, np.int32)
        ch = self._channels
        refs = [ctypes.byref(ch[c]) for c in range(4)]
        estimate = self._lib.vexnar_ctx_estimate
        frame_bytes, grid_bytes = cnt.strides[0], cnt.strides[1]
        mesh_bytes = out.strides[0]
        cnt0, sum0, out0 = cnt.ctypes.data, sum_.ctypes.data, out.ctypes.data
        app0, app_step = applied.ctypes.data, applied.strides[0]
        base0, base_step = base.ctypes.data, base.strides[0]
        for k in range(n):
            at = k * frame_bytes
            for c in range(4):
                ch[c].cnt = cnt0 + at + c * grid_bytes
                ch[c].sum = sum0 + at + c * grid_bytes
            rc = estimate(ctx, refs[0], refs[1], refs[2], refs[3], app0 + k * app_step, base0 + k * base_step,
                          out0 + k * mesh_bytes)
            if rc == BusyError.code:
                self._check(rc, "vexnar_ctx_estimate")
            codes[k] = rc
        tables = np.ascontiguousarray(out[:, 1:].view(np.float32)).reshape((n,) + TABLE_SHAPE)
        tables[codes != 0] = np.nan
        return Batch(tables, codes, None)

    def estimate_sequences(self, sequences, threads=None) -> list:
        """Independent sequences side by side: ``sequences`` is a list of (cnt, sum, applied, base),
        each as estimate_frames takes them. Each runs in order on an instance of this one's
        configuration, damping and mode, from a fresh history (as on a new Estimator), so that its
        Batch does not depend on the threads; returns the Batches in the list's order. ``threads``
        (default: the number of CPUs) sequences run at once, each on its own instance: the library
        call lets go of Python's lock. This Estimator's own state is neither used nor changed."""
        threads = (os.cpu_count() or 1) if threads is None else int(threads)
        if threads < 1:
            raise ValueError(f"threads: expected at least 1, got {threads}")
        items = [tuple(s) for s in sequences]
        for i, s in enumerate(items):
            if len(s) != 4:
                raise ValueError(f"sequences[{i}]: expected (cnt, sum, applied, base), got {len(s)} items")
        c = self._cfg
        results: list = [None] * len(items)
        failed: list = [None] * len(items)
        next_item = iter(range(len(items)))
        pick = threading.Lock()

        # A new instance per sequence, not one reused per thread: a fresh history by construction,
        # whatever state an instance carries, for the cost of one creation against a sequence's frames.
        def worker():
            while True:
                with pick:
                    i = next(next_item, None)
                if i is None:
                    return
                try:
                    with Estimator(c.camif_width, c.camif_height, c.elem_width, c.elem_height, c.thres_level,
                                   damping=self._damping, mode=self._mode,
                                   calibration=self._calibration or None) as est:
                        results[i] = est.estimate_frames(*items[i])
                except BaseException as e:  # re-raised below, in the list's order
                    failed[i] = e

        pool = [threading.Thread(target=worker) for _ in range(min(threads, len(items)))]
        for t in pool:
            t.start()
        for t in pool:
            t.join()
        for e in failed:
            if e is not None:
                raise e
        return results

    def estimate_recording(self, recording) -> "Batch":
        """Every frame of a Recording (or a recording folder), in frame order, as the workbench's
        replay runs it: returns a Batch with ``tables``, ``rc`` and the frame ``indices``. The
        files are read as the frames run; a file that cannot be read raises FileError."""
        rec = recording if isinstance(recording, Recording) else Recording(recording)
        frames = (
            (f.cnt, f.sum, f.applied.gains, f.base.gains) for f in rec
        )
        return self._batch(frames, np.array(rec.indices, dtype=np.int64))

    def _batch(self, frames, indices) -> "Batch":
        tables, codes = [], []
        # One sequence: no other call on this Estimator runs between its frames (the damping
        # filter carries from one to the next).
        with self._lock:
            for cnt, sum_, applied, base in frames:
                rc, out = self._run(cnt, sum_, applied, base)
                if rc == BusyError.code:
                    self._check(rc, "vexnar_ctx_estimate")
                tables.append(out if rc == 0 else np.full(TABLE_SHAPE, np.nan, np.float32))
                codes.append(rc)
        shape = (len(tables),) + TABLE_SHAPE
        return Batch(np.stack(tables) if tables else np.zeros(shape, np.float32), np.array(codes, np.int32), indices)

    def __repr__(self):
        c = self._cfg
        state = "closed" if self.closed else f"damping={self._damping}, mode={self._mode}"  # Q16
        return (
            f"Estimator({c.camif_width}, {c.camif_height}, {c.elem_width}, {c.elem_height}, "
            f"thres_level={c.thres_level}, {state})"
        )


class Geometry(NamedTuple):
    """The frame and statistics-region sizes of a configuration, in pixels."""

    width: int
    height: int
    elem_width: int
    elem_height: int


class Batch(NamedTuple):
    """The results of a sequence of frames: ``tables`` (frames, 4, 13, 17) float32 with NaN where a
    frame did not return VEXNAR_OK, ``rc`` (frames,) int32 return codes, and ``indices``, the
    recording's frame indices (None for estimate_frames)."""

    tables: np.ndarray
    rc: np.ndarray
    indices: Optional[np.ndarray]

    @property
    def ok(self) -> np.ndarray:
        """Per frame, whether it returned VEXNAR_OK."""
        return self.rc == 0


def _mesh_records(tables: np.ndarray) -> np.ndarray:
    """(n, 4, 13, 17) float32 tables as the library's records, one row of MESH_WORDS words each
    (the host word 0); a table broadcast to every frame stays one record, its row step 0."""
    if tables.ndim == 4 and tables.strides[0] == 0:
        one = np.zeros((1, L.MESH_WORDS), np.uint32)
        one[0, 1:].view(np.float32)[:] = tables[0].reshape(-1)
        return np.broadcast_to(one, (tables.shape[0], L.MESH_WORDS))
    rec = np.zeros((tables.shape[0], L.MESH_WORDS), np.uint32)
    rec[:, 1:].view(np.float32)[:] = tables.reshape(tables.shape[0], -1)
    return rec


def _per_frame_tables(t, name: str, n: int) -> np.ndarray:
    """n tables from a stack (n, 4, 13, 17), or one table (or Table) for every frame."""
    if isinstance(t, Table) or np.shape(t) == TABLE_SHAPE:
        return np.broadcast_to(check_table_array(t, name), (n,) + TABLE_SHAPE)
    if isinstance(t, np.ndarray) and t.dtype.kind not in "biuf":
        raise ValueError(f"{name}: expected real gains, got dtype {t.dtype}")
    return _asarray(t, name, (n,) + TABLE_SHAPE, f"one table of shape {TABLE_SHAPE} or tables", np.float32)
