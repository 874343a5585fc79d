# SPDX-License-Identifier: BSD-2-Clause
"""vexnar: residual colour-shading estimation for camera lens-shading tables, from Python.

A pure-Python package over libvexnar.so (ctypes) with numpy arrays:

    import vexnar
    rec = vexnar.Recording("out/demo/frames")
    with vexnar.Estimator(4208, 3120, 64, 64, thres_level=8) as est:
        for f in rec:
            out = est.estimate(f.cnt, f.sum, f.applied, f.base)   # (4, 13, 17) float32

Statistics are (4, 48, 64) uint32 in the channel order R, Gr, Gb, B; tables (4, 13, 17) float32 in
the plane order R, Gr, Gb, B, or Tables (gains plus the host word) as the readers return them.
"""

from ._library import library_path, library_version, library_version_word
from ._version import __version__
from .errors import (
    BadOutputTableError,
    BadParamError,
    BusyError,
    Error,
    FileError,
    LibraryNotFoundError,
    NoMemoryError,
    NotInitialisedError,
)
from .estimator import Batch, Estimator, Geometry, damping_word
from .formats import (
    Table,
    decode_stats_grid,
    decode_table_raw,
    encode_stats_grid,
    encode_table_raw,
    parse_table_csv,
    parse_table_json,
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
    "Error",
    "NoMemoryError",
    "NotInitialisedError",
    "BadParamError",
    "BadOutputTableError",
    "BusyError",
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
    "Frame",
    "Recording",
    "read_recording",
    "write_frame",
    "dump_file_name",
    "metrics",
]
