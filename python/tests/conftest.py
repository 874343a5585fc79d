# SPDX-License-Identifier: BSD-2-Clause
"""Tests import the package from this checkout (python/) unless VEXNAR_TEST_INSTALLED is set,
and load the library the package finds (VEXNAR_LIBRARY, or the checkout's build tree)."""

import os
import shutil
import sys
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
if not os.environ.get("VEXNAR_TEST_INSTALLED"):
    sys.path.insert(0, str(HERE.parent))
sys.path.insert(0, str(HERE))


def build_dir() -> Path:
    env = os.environ.get("VEXNAR_BUILD_DIR")
    if env:
        return Path(env) if os.path.isabs(env) else ROOT / env
    return ROOT / "build"


@pytest.fixture(scope="session")
def workbench() -> Path:
    """The vexnar-workbench of the build tree (VEXNAR_WORKBENCH overrides)."""
    env = os.environ.get("VEXNAR_WORKBENCH")
    p = Path(env) if env else build_dir() / "tools" / "vexnar-workbench"
    if not p.is_file():
        pytest.skip(f"no vexnar-workbench at {p} (it builds only when CLI11, nlohmann-json and Cairo are installed)")
    return p


@pytest.fixture(scope="session")
def cmake() -> str:
    c = shutil.which("cmake")
    if c is None:
        pytest.skip("cmake not on PATH")
    return c
