# SPDX-License-Identifier: BSD-2-Clause
"""Finding and loading libvexnar, and the C records and prototypes.

Where the library is looked for, in this order (the first that exists is loaded):

1. the path in the environment variable ``VEXNAR_LIBRARY`` (when set, nothing else is tried; a
   relative path is taken from the working folder at the first load);
2. the package's own folder: the copy ``pip install`` puts there, or the installed library that
   ``cmake --install`` records beside the package;
3. the build tree of a checkout, when the package is imported from ``python/`` of one:
   ``$VEXNAR_BUILD_DIR`` (relative to the checkout unless absolute), then ``build/``;
4. the system's library path, under the SONAME ``libvexnar.so.<major>``.

The library is loaded on first use, so the file readers work without it.
"""

from __future__ import annotations

import ctypes
import os
import re
import threading
from pathlib import Path
from typing import List, Optional, Tuple

from ._version import __version__
from .errors import LibraryNotFoundError

MAJOR = int(__version__.split(".")[0])
SONAME = f"libvexnar.so.{MAJOR}"

STATS_COLS, STATS_ROWS = 64, 48
STATS_SIZE = STATS_COLS * STATS_ROWS
MESH_COLS, MESH_ROWS, MESH_PLANES = 17, 13, 4
MESH_NODES = MESH_COLS * MESH_ROWS
MESH_WORDS = 1 + MESH_PLANES * MESH_NODES
DAMPING_OFF = 65536
# The instance's estimation modes (vexnar_ctx_set_mode).
MODE_DEFINED = 0
MODE_ROBUST = 1
MODE_ROBUST_TEMPORAL = 2
# Priorities of an instance's log lines (vexnar_log_fn): Android's.
LOG_DEBUG, LOG_WARN, LOG_ERROR = 3, 5, 6
# Why a robust frame was not corrected by its own fit (vexnar_ctx_stats_t.by_reason).
FIT_USED = 0
FIT_TOO_FEW_PAIRS = 1
FIT_SINGULAR = 2
FIT_TOO_ROUGH = 3
FIT_UNSUPPORTED = 4
FIT_BELOW_NOISE = 5
FIT_REASON_COUNT = 6
# What the calibration did to a robust frame (vexnar_ctx_stats_t.by_prior).
PRIOR_OFF = 0
PRIOR_KEPT = 1
PRIOR_REPLACED = 2
PRIOR_PATH_FIT = 3
PRIOR_UNSUPPORTED = 4
PRIOR_REASON_COUNT = 5
# The calibration's bounds (vexnar_ctx_set_calibration).
CALIBRATION_MAX = 8
KELVIN_MIN = 1000
KELVIN_MAX = 40000

_PACKAGE_DIR = Path(__file__).resolve().parent


class Config(ctypes.Structure):
    """vexnar_config_t."""

    _fields_ = [
        ("camif_width", ctypes.c_uint32),
        ("camif_height", ctypes.c_uint32),
        ("elem_width", ctypes.c_uint32),
        ("elem_height", ctypes.c_uint32),
        ("thres_level", ctypes.c_uint8),
    ]


class Channel(ctypes.Structure):
    """vexnar_bg_channel_t: two pointers to 64 x 48 uint32 grids."""

    _fields_ = [("cnt", ctypes.c_void_p), ("sum", ctypes.c_void_p)]


# vexnar_log_fn: (user, priority, line).
LOG_FN = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int32, ctypes.c_char_p)


class Options(ctypes.Structure):
    """vexnar_ctx_options_t, opening with its size field."""

    _fields_ = [
        ("size", ctypes.c_size_t),
        ("mem", ctypes.c_void_p),
        ("bytes", ctypes.c_size_t),
        ("log", LOG_FN),
        ("log_user", ctypes.c_void_p),
    ]


class CtxStats(ctypes.Structure):
    """vexnar_ctx_stats_t, opening with its size field."""

    _fields_ = [
        ("size", ctypes.c_size_t),
        ("fitted", ctypes.c_uint32),
        ("held", ctypes.c_uint32),
        ("none", ctypes.c_uint32),
        ("refused", ctypes.c_uint32),
        ("by_reason", ctypes.c_uint32 * FIT_REASON_COUNT),
        ("last_reason", ctypes.c_uint32),
        ("by_prior", ctypes.c_uint32 * PRIOR_REASON_COUNT),
        ("last_prior", ctypes.c_uint32),
    ]


_P = ctypes.c_void_p
_PROTOTYPES = {
    "vexnar_init": (ctypes.c_int32, [ctypes.POINTER(Config)]),
    "vexnar_deinit": (None, []),
    "vexnar_get_version": (None, [ctypes.POINTER(ctypes.c_uint32)]),
    "vexnar_entry": (ctypes.c_int32, [ctypes.POINTER(Channel)] * 4 + [_P, _P, _P]),
}
# The instance API, the refusal texts and the silent version query; an older library lacks
# them, and the package then says so (Estimator) or does without (reasons, version).
_OPTIONAL_PROTOTYPES = {
    "vexnar_ctx_size": (ctypes.c_size_t, []),
    "vexnar_ctx_create": (ctypes.c_int32, [ctypes.POINTER(Config), ctypes.POINTER(_P)]),
    "vexnar_ctx_create_ex": (ctypes.c_int32, [ctypes.POINTER(Options), ctypes.POINTER(Config), ctypes.POINTER(_P)]),
    "vexnar_ctx_configure": (ctypes.c_int32, [_P, ctypes.POINTER(Config)]),
    "vexnar_ctx_estimate": (ctypes.c_int32, [_P] + [ctypes.POINTER(Channel)] * 4 + [_P, _P, _P]),
    "vexnar_ctx_destroy": (None, [_P]),
    "vexnar_ctx_set_damping": (ctypes.c_int32, [_P, ctypes.c_uint32]),
    "vexnar_ctx_reset_damping": (None, [_P]),
    "vexnar_ctx_set_mode": (ctypes.c_int32, [_P, ctypes.c_uint32]),
    "vexnar_ctx_reset_history": (ctypes.c_int32, [_P]),
    "vexnar_ctx_get_mode": (ctypes.c_int32, [_P, ctypes.POINTER(ctypes.c_uint32)]),
    "vexnar_ctx_get_damping": (ctypes.c_int32, [_P, ctypes.POINTER(ctypes.c_uint32)]),
    "vexnar_ctx_last_error": (ctypes.c_char_p, [_P]),
    "vexnar_ctx_get_stats": (ctypes.c_int32, [_P, ctypes.POINTER(CtxStats)]),
    "vexnar_ctx_set_calibration": (ctypes.c_int32, [_P, _P, ctypes.POINTER(ctypes.c_uint32), ctypes.c_uint32]),
    "vexnar_ctx_estimated_kelvin": (ctypes.c_int32, [_P, ctypes.POINTER(ctypes.c_uint32),
                                                      ctypes.POINTER(ctypes.c_float)]),
    "vexnar_version_string": (ctypes.c_char_p, []),
}

_lock = threading.Lock()
_loaded: Optional[Tuple[ctypes.CDLL, str]] = None
_word: Optional[int] = None
_text: Optional[str] = None


def _checkout_root() -> Optional[Path]:
    root = _PACKAGE_DIR.parent.parent
    if (root / "include" / "vexnar.h").is_file() and (root / "CMakeLists.txt").is_file():
        return root
    return None


def _package_candidates() -> List[Path]:
    found = sorted(_PACKAGE_DIR.glob("libvexnar.so*"))
    try:
        from . import _installed  # written by cmake --install

        found.append(Path(os.path.normpath(_PACKAGE_DIR / _installed.LIBRARY)))
    except ImportError:
        pass
    return found or [_PACKAGE_DIR / "libvexnar.so"]


def _build_tree_candidates() -> List[Path]:
    root = _checkout_root()
    if root is None:
        return []
    dirs = []
    env = os.environ.get("VEXNAR_BUILD_DIR")
    if env:
        dirs.append(Path(env) if os.path.isabs(env) else root / env)
    dirs.append(root / "build")
    return [d / "libvexnar.so" for d in dirs]


def _open(path: str) -> ctypes.CDLL:
    lib = ctypes.CDLL(path)
    for name, (res, args) in _PROTOTYPES.items():
        fn = getattr(lib, name)
        fn.restype, fn.argtypes = res, args
    for name, (res, args) in _OPTIONAL_PROTOTYPES.items():
        fn = getattr(lib, name, None)
        if fn is not None:
            fn.restype, fn.argtypes = res, args
    return lib


def _where(lib: ctypes.CDLL, fallback: str) -> str:
    """The file the loader actually mapped for lib (found through /proc/self/maps)."""
    handle_path = fallback
    try:
        addr = ctypes.cast(lib.vexnar_get_version, ctypes.c_void_p).value or 0
        with open("/proc/self/maps", encoding="utf-8", errors="replace") as maps:
            for line in maps:
                parts = line.split(None, 5)
                lo, hi = (int(x, 16) for x in parts[0].split("-"))
                if lo <= addr < hi and len(parts) == 6:
                    handle_path = parts[5].strip()
                    break
    except (OSError, ValueError):
        pass
    return handle_path


def _version_of(lib: ctypes.CDLL, where: str) -> Tuple[int, str]:
    """The version word and text of a library. vexnar_version_string ("53.2.1") writes no log
    line; a library without it is asked with vexnar_get_version, which writes its trace line
    (at error priority), and its text is then "major.minor"."""
    fn = getattr(lib, "vexnar_version_string", None)
    if fn is not None:
        raw = fn()
        text = raw.decode("ascii", "replace") if raw else ""
        m = re.fullmatch(r"([0-9]+)\.([0-9]+)\.([0-9]+)", text)
        if m is None or int(m.group(1)) > 0xFFFF or int(m.group(2)) > 0xFFFF:
            raise LibraryNotFoundError(f"{where} reports version {text!r}, not major.minor.patch")
        return int(m.group(1)) << 16 | int(m.group(2)), text
    word = ctypes.c_uint32()
    lib.vexnar_get_version(ctypes.byref(word))
    return word.value, f"{word.value >> 16}.{word.value & 0xFFFF}"


def _check_version(lib: ctypes.CDLL, where: str) -> None:
    global _word, _text
    word, text = _version_of(lib, where)
    if word >> 16 != MAJOR:
        raise LibraryNotFoundError(
            f"{where} is libvexnar {word >> 16}.{word & 0xFFFF}; this package (vexnar {__version__}) "
            f"needs version {MAJOR}.x"
        )
    _word, _text = word, text


def load() -> Tuple[ctypes.CDLL, str]:
    """The loaded library and the path it came from; loads it on the first call."""
    global _loaded
    with _lock:
        if _loaded is not None:
            return _loaded
        tried: List[str] = []
        explicit = os.environ.get("VEXNAR_LIBRARY")
        if explicit:
            # Absolute before loading: the loader resolves a bare name on its search path, not in
            # the working folder where the file was found, and library_path() must name the file
            # that was loaded. ".." is left to the kernel: a lexical fold could name another file.
            candidates = [("VEXNAR_LIBRARY", Path.cwd() / explicit)]
        else:
            candidates = [("package folder", p) for p in _package_candidates()]
            candidates += [("build tree", p) for p in _build_tree_candidates()]
        for origin, path in candidates:
            if not path.exists():
                tried.append(f"  {path} ({origin}): not there")
                continue
            try:
                lib = _open(str(path))
            except (OSError, AttributeError) as e:
                tried.append(f"  {path} ({origin}): cannot load: {e}")
                continue
            _check_version(lib, str(path))
            _loaded = (lib, str(path))
            return _loaded
        if not explicit:
            try:
                lib = _open(SONAME)
            except (OSError, AttributeError) as e:
                tried.append(f"  {SONAME} (system library path): {e}")
            else:
                where = _where(lib, SONAME)
                _check_version(lib, where)
                _loaded = (lib, where)
                return _loaded
        raise LibraryNotFoundError(
            "libvexnar not found; looked in:\n"
            + "\n".join(tried)
            + "\nBuild it (cmake -S . -B build && cmake --build build), install it, or set VEXNAR_LIBRARY "
            "to the path of libvexnar.so."
        )


def library_path() -> str:
    """The file libvexnar was loaded from (loading it if needed)."""
    return load()[1]


def library_version_word() -> int:
    """The version word of the loaded library (major << 16 | minor), as vexnar_get_version
    reports it; read without a log line where the library has vexnar_version_string."""
    load()
    assert _word is not None
    return _word


def library_version() -> str:
    """The loaded library's version: its package version "major.minor.patch" from
    vexnar_version_string, which logs nothing; from a library older than that call, "major.minor"
    from its version word (asking for which writes the library's trace line once, at loading)."""
    load()
    assert _text is not None
    return _text
