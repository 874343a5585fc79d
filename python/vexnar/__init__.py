# SPDX-License-Identifier: BSD-2-Clause
"""vexnar: residual colour-shading estimation for camera lens-shading tables, from Python.

A pure-Python package over libvexnar.so (ctypes) with numpy arrays:

    import vexnar
    from vexnar import metrics

    rec = vexnar.Recording("out/demo/frames")                    # a folder of device dumps
    with vexnar.Estimator(4208, 3120, 64, 64, thres_level=8) as est:
        for f in rec:
            out = est.estimate(f.cnt, f.sum, f.applied, f.base)  # (4, 13, 17) float32
        batch = est.estimate_recording(rec)                      # every frame, stacked
    print(metrics.stability(batch.tables))                       # the workbench's figures

Statistics are (4, 48, 64) counts in the channel order R, Gr, Gb, B (uint32 arrays, or any
integers or integral floats within 0..2^32-1); tables (4, 13, 17) gains in the plane order R, Gr,
Gb, B (anything numpy.asarray(x, dtype=float32) takes), or Tables (gains plus the host word) as
the readers return them. Damping is one unit with the C API: an integer is the Q16 speed
(16384 = a quarter of the way per frame), a float in (0, 1] the fraction.

What is where:
    Estimator, Batch, Geometry, damping_word   one library instance; batches over recordings
    Recording, Frame, write_frame              recording folders, as the workbench's replay reads them
    read_table, write_table, Table, ...        the workbench's file formats (raw, CSV, JSON, grids)
    metrics                                    residual, grey card, frame-to-frame change, centre drift
    Error and its subclasses, FileError        one exception per return code; file problems
    library_path, library_version              which libvexnar was loaded, and its version
"""

import logging as _logging

# The library's log lines come to the logger "vexnar" (see Estimator); as a library, the package
# leaves their display to the application's logging configuration.
_logging.getLogger("vexnar").addHandler(_logging.NullHandler())

from ._library import library_path, library_version, library_version_word  # noqa: E402
from ._version import __version__
from .errors import (
    BadOutputTableError,
    BadParamError,
    BusyError,
    CalibrationError,
    Error,
    FileError,
    LibraryNotFoundError,
    NoMemoryError,
    NotInitialisedError,
)
from .estimator import (
    FIT_REASONS,
    MODE_DEFINED,
    MODE_ROBUST,
    MODE_ROBUST_TEMPORAL,
    PRIOR_REASONS,
    Batch,
    Estimator,
    Geometry,
    Stats,
    calibration_pairs,
    damping_word,
    mode_word,
)
from .formats import (
    Table,
    decode_stats_grid,
    decode_table_raw,
    encode_stats_grid,
    encode_table_raw,
    parse_calibration_json,
    parse_table_csv,
    parse_table_json,
    read_calibration,
    read_stats_grid,
    read_table,
    table_to_csv,
    table_to_json,
    write_stats_grid,
    write_table,
)
from .recording import Frame, Recording, dump_file_name, read_recording, write_frame
from . import metrics  # noqa: E402  (the workbench's figures of merit)

__all__ = [
    "__version__",
    "library_path",
    "library_version",
    "library_version_word",
    "Estimator",
    "Batch",
    "Geometry",
    "damping_word",
    "mode_word",
    "calibration_pairs",
    "MODE_DEFINED",
    "MODE_ROBUST",
    "MODE_ROBUST_TEMPORAL",
    "Stats",
    "FIT_REASONS",
    "PRIOR_REASONS",
    "Error",
    "NoMemoryError",
    "NotInitialisedError",
    "BadParamError",
    "BadOutputTableError",
    "BusyError",
    "CalibrationError",
    "LibraryNotFoundError",
    "FileError",
    "Table",
    "read_table",
    "write_table",
    "read_stats_grid",
    "write_stats_grid",
    "decode_stats_grid",
    "encode_stats_grid",
    "decode_table_raw",
    "encode_table_raw",
    "parse_table_csv",
    "table_to_csv",
    "parse_table_json",
    "table_to_json",
    "read_calibration",
    "parse_calibration_json",
    "Frame",
    "Recording",
    "read_recording",
    "write_frame",
    "dump_file_name",
    "metrics",
]
