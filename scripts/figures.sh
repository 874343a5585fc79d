#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The figures the README and the docs quote that a command measures, printed
# again so that they can be re-checked after a change: the instance's size,
# the instructions per estimation (callgrind, x86-64) and, with "all", the
# modes' costs per ABI (scripts/insncount.sh) and the stack per ABI
# (scripts/stack-usage.sh), which cross-build and take minutes.
#   scripts/figures.sh [all]
# VEXNAR_BUILD_DIR names the build (default build); it is built if missing.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${VEXNAR_BUILD_DIR:-build}
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target vexnar >/dev/null
size=$(VEXNAR_LIBRARY="$build/libvexnar.so" PYTHONPATH=python /usr/bin/python3 -c \
    'from vexnar import _library as L; print(L.load()[0].vexnar_ctx_size())')
echo "vexnar_ctx_size(): $size bytes ($(uname -m))"
echo "global interface (vexnar_entry), callgrind:"
VEXNAR_BUILD_DIR=$build scripts/callgrind.sh 0 20 | grep 'instructions per'
echo "an instance (vexnar_ctx_estimate), callgrind:"
VEXNAR_BUILD_DIR=$build scripts/callgrind.sh 0 20 instance | grep 'instructions per'
if [ "${1:-}" = all ]; then
    echo "per mode (0 defined on the global interface, 1 robust, 2 temporal) and ABI:"
    MODES="0 1 2" TOP=0 scripts/insncount.sh x86_64 aarch64 armv7 | grep -E '^==|per estimation'
    echo "stack per ABI:"
    scripts/stack-usage.sh | grep -E '^==|deepest public|^vexnar_entry'
fi
