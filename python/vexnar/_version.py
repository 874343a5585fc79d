# SPDX-License-Identifier: BSD-2-Clause
"""The package's version: the library's version number (CMakeLists.txt's project())."""

__version__ = "53.2.1"
