# SPDX-License-Identifier: BSD-2-Clause
"""Builds the vexnar package with the built libvexnar.so copied in as package data.

The library is taken from VEXNAR_LIBRARY when set, else from the checkout's build tree
($VEXNAR_BUILD_DIR, then build/). With none there the build stops and says to build first.
The package holds no compiled extension; the wheel is still tagged for this platform, since the
library inside it is a binary for it.
"""

import os
import shutil
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

HERE = Path(__file__).resolve().parent
CHECKOUT = HERE.parent


def built_library() -> Path:
    explicit = os.environ.get("VEXNAR_LIBRARY")
    if explicit:
        candidates = [Path(explicit)]
    else:
        dirs = []
        env = os.environ.get("VEXNAR_BUILD_DIR")
        if env:
            dirs.append(Path(env) if os.path.isabs(env) else CHECKOUT / env)
        dirs.append(CHECKOUT / "build")
        candidates = [d / "libvexnar.so" for d in dirs]
    for c in candidates:
        if c.is_file():
            return c
    raise SystemExit(
        "vexnar: no built libvexnar.so (looked for "
        + ", ".join(str(c) for c in candidates)
        + "). Build the library first:\n"
        "    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo && cmake --build build\n"
        "or set VEXNAR_LIBRARY to a built libvexnar.so."
    )


class BuildWithLibrary(build_py):
    def run(self):
        super().run()
        lib = built_library()
        dest = Path(self.build_lib) / "vexnar" / "libvexnar.so"
        dest.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(lib.resolve(), dest)
        self.announce(f"vexnar: packaged {lib}", level=2)


class PlatformDistribution(Distribution):
    def has_ext_modules(self):
        return True


setup(cmdclass={"build_py": BuildWithLibrary}, distclass=PlatformDistribution)
