# SPDX-License-Identifier: BSD-2-Clause
"""Exceptions: one class per library return code, and the file errors of the readers."""

from __future__ import annotations

from typing import Optional

import numpy as np


class Error(Exception):
    """A call into libvexnar returned an error code; ``code`` holds it and ``name`` its C name."""

    code: Optional[int] = None
    name: str = "VEXNAR_ERROR"
    reason: str = ""  # the library's own text for the refusal, where it gives one

    def __init__(self, message: str, code: Optional[int] = None):
        super().__init__(message)
        if code is not None:
            self.code = code


class NoMemoryError(Error):
    """VEXNAR_NO_MEMORY (-1): the instance's memory could not be allocated."""

    code = -1
    name = "VEXNAR_NO_MEMORY"


class NotInitialisedError(Error):
    """VEXNAR_NOT_INITIALISED (-2): no successful configuration."""

    code = -2
    name = "VEXNAR_NOT_INITIALISED"


class BadParamError(Error):
    """VEXNAR_BAD_PARAM (-3): an unusable geometry, or a table gain that is not finite and positive."""

    code = -3
    name = "VEXNAR_BAD_PARAM"


class CalibrationError(BadParamError, ValueError):
    """VEXNAR_BAD_PARAM (-3) from vexnar_ctx_set_calibration: tables and colour temperatures the
    library does not take as a calibration, its reason in the message. Catch it as ValueError too."""


class BadOutputTableError(Error):
    """VEXNAR_BAD_OUTPUT_TABLE (-4): the table was computed but failed validation.

    ``table`` holds it as computed, a (4, 13, 17) float32 array.
    """

    code = -4
    name = "VEXNAR_BAD_OUTPUT_TABLE"

    def __init__(self, message: str, table: Optional[np.ndarray] = None):
        super().__init__(message)
        self.table = table


class BusyError(Error):
    """VEXNAR_BUSY (-5): the instance is in use by another call."""

    code = -5
    name = "VEXNAR_BUSY"


_BY_CODE = {c.code: c for c in (NoMemoryError, NotInitialisedError, BadParamError, BadOutputTableError, BusyError)}


def error_for(code: int, what: str, reason: str = "", table: Optional[np.ndarray] = None) -> Error:
    """The exception for a return code, its message "what: NAME (code)" followed by the library's
    reason where there is one; unknown codes give a plain Error carrying the code."""
    cls = _BY_CODE.get(code)
    tail = f": {reason}" if reason else ""
    if cls is None:
        e = Error(f"{what}: unknown return code {code}{tail}", code)
    elif cls is BadOutputTableError:
        e = cls(f"{what}: {cls.name} ({code}){tail}", table)
    else:
        e = cls(f"{what}: {cls.name} ({code}){tail}")
    e.reason = reason
    return e


class LibraryNotFoundError(OSError):
    """libvexnar could not be found or loaded; the message lists every place tried."""


class FileError(OSError, ValueError):
    """A workbench file that cannot be read or written: missing, not a regular file, wrong size,
    text that is not a table. The message names the file and the problem, as the workbench's do.
    Catch it as OSError or as ValueError."""
