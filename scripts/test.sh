#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Installs what is missing, builds everything with warnings as errors and
# runs the whole test suite, then the Python package's tests.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/need-packages.sh
need_packages cmake ninja-build g++ libgtest-dev libgmock-dev android-liblog-dev \
    libcli11-dev nlohmann-json3-dev libcairo2-dev fonts-dejavu-core libbenchmark-dev chromium libmpfr-dev \
    python3 python3-numpy python3-pytest python3-setuptools python3-wheel python3-venv groff-base man-db \
    python3-skimage python3-matplotlib
build=${VEXNAR_BUILD_DIR:-build}
# The build's settings are the "default" presets' (CMakePresets.json), in $build.
cmake --preset default -B "$build"
cmake --build "$build" -j "$(nproc)"
# The browser test of the HTML report must run here, not be skipped.
# Not through the default test preset: ctest --preset tests the preset's own
# folder whatever --test-dir says, and VEXNAR_BUILD_DIR may name another one.
# That preset sets nothing else but the output on failure.
VEXNAR_REQUIRE_BROWSER=1 ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
# Debian's interpreter, by its path: the first python3 on the PATH may be another
# installation that does not see Debian's numpy and pytest.
export VEXNAR_BUILD_DIR=$build
rc=0
/usr/bin/python3 -m pytest -q -rs -p no:cacheprovider python/tests || rc=$?
if [ "$rc" -eq 5 ]; then
    echo "python/tests: pytest collected no tests" >&2
fi
exit "$rc"
